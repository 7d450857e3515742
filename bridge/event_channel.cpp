#include "bridge/event_channel.h"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "bridge/bridge_error.h"
#include "bridge/page_scripts.h"
#include "platform/random.h"

namespace korvel::bridge {

bool isValidEventName(std::string_view name) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    auto type = u_charType(c);
    bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
  }
  return true;
}

namespace {

base::ReadResult<std::string> readEventName(const base::Json& v) {
  auto s = base::readString(v);
  if (!s) return s;
  if (!isValidEventName(*s)) return std::unexpected(std::string(kEventNameRule));
  return s;
}

base::ReadResult<std::string> readWindowLabel(const base::Json& v) {
  auto s = base::readString(v);
  if (!s) return s;
  if (!isValidEventName(*s)) return std::unexpected(std::string(kWindowLabelRule));
  return s;
}

// Names that pass the rule hold no quote, backslash or line break, so they can
// stand in single-quoted script literals as they are.
std::string singleQuoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

EventChannel::EventChannel(platform::MainThread& mainThread, std::string dispatchName, std::string registryName)
    : mainThread_(mainThread), dispatchName_(std::move(dispatchName)), registryName_(std::move(registryName)) {}

void EventChannel::addWindow(const std::shared_ptr<platform::WebView>& view) {
  std::lock_guard lock(windowsMutex_);
  windows_[view->label()] = Window{view, std::make_shared<ListenerRecord>(), view->maxScriptLength()};
}

std::size_t EventChannel::removeWindow(const std::string& label) {
  std::size_t remaining;
  {
    std::lock_guard lock(windowsMutex_);
    windows_.erase(label);
    remaining = windows_.size();
  }
  raise(label, "destroyed", "null");
  std::vector<Window> views;
  {
    std::lock_guard lock(windowsMutex_);
    for (const auto& [_, w] : windows_) views.push_back(w);
  }
  for (const auto& v : views) evaluate(v, metadataRemovalScript(label));
  return remaining;
}

std::vector<std::string> EventChannel::windowLabels() const {
  std::lock_guard lock(windowsMutex_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

std::optional<EventChannel::Window> EventChannel::find(const std::string& label) const {
  std::lock_guard lock(windowsMutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

bool EventChannel::evaluate(const Window& window, std::string script) const {
  if (window.view.expired()) return false;
  ReplyChannel{window.view, &mainThread_, window.maxScript}.evaluate(std::move(script));
  return true;
}

std::string EventChannel::deliveryScript(std::string_view event, std::optional<std::string_view> source,
                                         std::string_view payload) const {
  return "(function () {\n  var dispatch = window['" + dispatchName_ + "'];\n  if (dispatch) {\n    dispatch({event: " +
         base::jsonStringLiteral(event) + ", windowLabel: " + (source ? base::jsonStringLiteral(*source) : "null") +
         ", payload: " + std::string(payload) + "});\n  }\n})();";
}

void EventChannel::raise(const std::string& source, std::string_view suffix, std::string_view payload) {
  const std::string name = std::string(kEventPrefix) + std::string(suffix);
  std::vector<Window> windows;
  {
    std::lock_guard lock(windowsMutex_);
    for (const auto& [_, w] : windows_) windows.push_back(w);
  }
  const std::string script = deliveryScript(name, source, payload);
  for (const auto& w : windows) {
    bool target;
    {
      std::lock_guard lock(w.listeners->mutex);
      target = w.listeners->keys.contains({std::nullopt, name}) || w.listeners->keys.contains({source, name});
    }
    if (target && !evaluate(w, script)) return;
  }
}

bool EventChannel::closeCancelled(const std::string& label) const {
  auto w = find(label);
  if (!w) return false;
  std::lock_guard lock(w->listeners->mutex);
  return w->listeners->keys.contains({label, std::string(kEventPrefix) + "close-requested"});
}

class EventChannel::Module final : public ModuleHandler {
 public:
  explicit Module(EventChannel& channel) : channel_(channel) {}

  base::ReadResult<CommandTask> read(base::Json& message, const CallContext& context) override {
    static constexpr std::array<std::string_view, 3> kCommands = {"listen", "unlisten", "emit"};
    auto tag = base::readTag(message, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    auto event = base::requiredField(message, "event", readEventName);
    if (!event) return std::unexpected(event.error());

    switch (*tag) {
      case 0: {
        auto label = base::optionalField(message, "windowLabel", readWindowLabel);
        if (!label) return std::unexpected(label.error());
        auto handler = base::requiredField(message, "handler", base::readU64);
        if (!handler) return std::unexpected(handler.error());
        return [this, context = context.kept(), event = *event, label = *label, handler = *handler]() -> CommandOutcome {
          return listen(context, event, label, handler);
        };
      }
      case 1: {
        auto id = base::requiredField(message, "eventId", base::readU32);
        if (!id) return std::unexpected(id.error());
        return [this, context = context.kept(), event = *event, id = *id]() -> CommandOutcome { return unlisten(context, event, id); };
      }
      default: {
        auto label = base::optionalField(message, "windowLabel", readWindowLabel);
        if (!label) return std::unexpected(label.error());
        // The payload goes to listeners as the page wrote it, members in its order.
        static constexpr std::string_view kPayloadPath[] = {"message", "payload"};
        std::string payload(kNullJson);
        if (base::member(message, "payload")) {
          auto text = base::compactValueAt(context.messageText, kPayloadPath);
          if (!text) return std::unexpected(std::string("the message's payload could not be read"));
          payload = std::move(*text);
        }
        return [this, context = context.kept(), event = *event, label = *label,
                payload = std::move(payload)]() -> CommandOutcome { return emit(context, event, label, payload); };
      }
    }
  }

 private:
  CommandOutcome listen(const CallContext& context, const std::string& event, const std::optional<std::string>& label,
                        std::uint64_t handler) {
    auto window = channel_.find(context.windowLabel);
    if (!window) return base::fail(std::string(kWebviewNotFound));
    const auto id = static_cast<std::uint32_t>(platform::randomU64());
    const std::string registry = "window['" + channel_.registryName_ + "']";
    std::string script = "(function () {\n  if (" + registry +
                         " === undefined) {\n    Object.defineProperty(window, '" + channel_.registryName_ +
                         "', { value: Object.create(null) });\n  }\n  if (" + registry + "[" + singleQuoted(event) +
                         "] === undefined) {\n    Object.defineProperty(" + registry + ", " + singleQuoted(event) +
                         ", { value: [] });\n  }\n  " + registry + "[" + singleQuoted(event) + "].push({id: " +
                         std::to_string(id) + ", windowLabel: " + (label ? singleQuoted(*label) : "null") +
                         ", handler: window['_" + std::to_string(handler) + "']});\n})();";
    if (!channel_.evaluate(*window, std::move(script))) return base::fail(std::string(kWebviewNotFound));
    {
      std::lock_guard lock(window->listeners->mutex);
      window->listeners->keys[{label, event}].insert(id);
    }
    return std::to_string(id);
  }

  CommandOutcome unlisten(const CallContext& context, const std::string& event, std::uint32_t id) {
    auto window = channel_.find(context.windowLabel);
    if (!window) return base::fail(std::string(kWebviewNotFound));
    std::string script = "(function () {\n  var registry = window['" + channel_.registryName_ +
                         "'];\n  var listeners = registry && registry[" + singleQuoted(event) +
                         "];\n  if (listeners) {\n    var i = listeners.findIndex(function (l) { return l.id === " +
                         std::to_string(id) + "; });\n    if (i !== -1) listeners.splice(i, 1);\n  }\n})();";
    if (!channel_.evaluate(*window, std::move(script))) return base::fail(std::string(kWebviewNotFound));
    std::lock_guard lock(window->listeners->mutex);
    auto& keys = window->listeners->keys;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (it->second.erase(id)) {
        if (it->second.empty()) keys.erase(it);
        break;
      }
    }
    return std::string(kNullJson);
  }

  CommandOutcome emit(const CallContext& context, const std::string& event, const std::optional<std::string>& target,
                      const std::string& payload) {
    // No native listeners are registered by this program.
    std::vector<Window> views;
    if (target) {
      auto window = channel_.find(*target);
      if (!window) return std::string(kNullJson);
      views.push_back(*window);
    } else {
      std::lock_guard lock(channel_.windowsMutex_);
      for (const auto& [_, w] : channel_.windows_) views.push_back(w);
    }
    const std::string script = channel_.deliveryScript(event, context.windowLabel, payload);
    // An event some window's engine cannot hold goes to none of them.
    for (const auto& v : views)
      if (script.size() > v.maxScript) return base::fail(resultTooLarge(script.size(), v.maxScript));
    for (const auto& v : views)
      if (!channel_.evaluate(v, script)) return base::fail(std::string(kWebviewNotFound));
    return std::string(kNullJson);
  }

  EventChannel& channel_;
};

std::shared_ptr<ModuleHandler> EventChannel::module() { return std::make_shared<Module>(*this); }

}  // namespace korvel::bridge
