/*
 * Answers the page's questions about a window with JSON text. A request is checked and parsed
 * where it arrives and reduced to a target label and a query index. The lookup of the window and
 * the query itself then run on the UI thread, and the answer goes back through the completion. The
 * index ties the parsing to the switch that answers, so both depend on the order of
 * kWindowQueries.
 */
#include "commands/window.h"

#include "base/json.h"
#include "bridge/bridge_error.h"
#include "commands/app_os.h"
#include "commands/ui_call.h"

namespace korvel::commands {

std::string positionJson(const platform::PhysicalPosition& p) {
  return "{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) + "}";
}

std::string sizeJson(const platform::PhysicalSize& s) {
  return "{\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) + "}";
}

// No monitor gives null, and a monitor without a name gives an object whose name is null.
std::string monitorJson(const std::optional<platform::MonitorInfo>& m) {
  if (!m) return "null";
  return "{\"name\":" + (m->name ? base::jsonStringLiteral(*m->name) : std::string("null")) +
         ",\"size\":" + sizeJson(m->size) + ",\"position\":" + positionJson(m->position) +
         ",\"scaleFactor\":" + *base::writeJson(base::Json(m->scaleFactor)) + "}";
}

namespace {

std::string boolJson(bool b) { return b ? "true" : "false"; }

// The answer to query `index` of kWindowQueries.
std::string answer(std::size_t index, const platform::NativeWindow& w, platform::WindowSystem& system) {
  // The case numbers are positions in kWindowQueries, so the two must change together: "title" is
  // at 15, and "theme" at 19 falls to the default. A query appended to the list without a case
  // would be answered with the theme.
  switch (index) {
    case 0: return *base::writeJson(base::Json(w.scaleFactor()));
    case 1: return positionJson(w.innerPosition());
    case 2: return positionJson(w.outerPosition());
    case 3: return sizeJson(w.innerSize());
    case 4: return sizeJson(w.outerSize());
    case 5: return boolJson(w.flags().fullscreen);
    case 6: return boolJson(w.flags().minimized);
    case 7: return boolJson(w.flags().maximized);
    case 8: return boolJson(w.flags().focused);
    case 9: return boolJson(w.flags().decorated);
    case 10: return boolJson(w.flags().resizable);
    case 11: return boolJson(w.flags().maximizable);
    case 12: return boolJson(w.flags().minimizable);
    case 13: return boolJson(w.flags().closable);
    case 14: return boolJson(w.flags().visible);
    case 15: return base::jsonStringLiteral(w.title());
    case 16: return monitorJson(w.currentMonitor());
    case 17: return monitorJson(system.primaryMonitor());
    case 18: {
      std::string out = "[";
      for (const auto& m : system.monitors()) {
        // The opening bracket alone has length 1, so a longer text means a monitor was already
        // written and needs a comma. With no monitors the result is "[]".
        if (out.size() > 1) out += ',';
        out += monitorJson(m);
      }
      return out + "]";
    }
    default: return w.isDark() ? "\"dark\"" : "\"light\"";
  }
}

class WindowModule final : public bridge::ModuleHandler {
 public:
  WindowModule(const descriptor::AppDescriptor& d, const ModuleServices& s)
      : descriptor_(d), ui_(s.mainThread), system_(s.windowSystem), findWindow_(s.findWindow) {}

  base::ReadResult<bridge::CommandTask> read(base::Json& message, const bridge::CallContext& context) override {
    static constexpr std::array<std::string_view, 2> kCommands = {"createWebview", "manage"};
    auto tag = base::readTag(message, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Window", kCommands[*tag])) return std::unexpected(*refusal);

    // Yields a pointer into the message instead of a copy, so it is good only while the message
    // lives; nothing below carries it into the task.
    auto data = base::requiredField(message, "data", [](const base::Json& v) -> base::ReadResult<const base::Json*> {
      if (auto ok = base::expectObject(v, "struct WindowManagerData"); !ok) return std::unexpected(ok.error());
      return &v;
    });
    if (!data) return std::unexpected(data.error());
    // The result is the index of the name in kWindowQueries; a name not in the list fails here,
    // which is how changing operations are refused.
    auto operation = base::requiredField(**data, "cmd", [](const base::Json& v) {
      return base::readTag(v, "type", kWindowQueries);
    });
    if (!operation) return std::unexpected(operation.error());
    auto label = base::optionalField(**data, "label", base::readString);
    if (!label) return std::unexpected(label.error());

    // Tested after parsing, so a malformed request gets its reading error even without these
    // services.
    if (!ui_ || !system_ || !findWindow_)
      return [] { return bridge::CommandOutcome(base::fail(std::string(bridge::kNotImplemented))); };
    // No label, or an empty one, asks about the window that sent the request.
    std::string target = (*label && !(*label)->empty()) ? std::move(**label) : context.windowLabel;
    // The window is looked up when the work runs, not when the request is read, as it may close in
    // between. The work captures `this`, so the module must outlive it.
    return onUiThread(*ui_, [this, target = std::move(target), query = *operation](bridge::Completion done) {
      auto window = findWindow_(target);
      if (!window) return done(base::fail(std::string(bridge::kWebviewNotFound)));
      done(bridge::JsonText(answer(query, *window, *system_)));
    });
  }

 private:
  // The descriptor and the two pointers below are not owned and must outlive the module.
  const descriptor::AppDescriptor& descriptor_;
  platform::MainThread* ui_;
  platform::WindowSystem* system_;
  std::function<std::shared_ptr<platform::NativeWindow>(std::string_view)> findWindow_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeWindowModule(const descriptor::AppDescriptor& d, const ModuleServices& s) {
  return std::make_shared<WindowModule>(d, s);
}

}  // namespace korvel::commands
