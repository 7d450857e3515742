#include "commands/global_shortcut.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "bridge/reply_script.h"
#include "commands/app_os.h"
#include "commands/ui_call.h"

namespace korvel::commands {

namespace {

using bridge::CommandOutcome;
using bridge::CommandTask;

// Runs the page callback of one registration.
struct PressAction {
  bridge::ReplyChannel channel;  // the window that registered it
  std::string script;            // calls the page callback with the text as registered
};

// A registration as `ShortcutTable` keeps it.
struct Registration {
  Accelerator accelerator;
  platform::HotKey hotKey;
  std::string window;  // the label of the window that registered it
};

// The registrations of the whole process, shared by every window.
class ShortcutState {
 public:
  explicit ShortcutState(std::shared_ptr<platform::HotKeys> hotKeys) : hotKeys_(std::move(hotKeys)) {}

  // Steps of "register" for one text (UI thread).
  base::Result<void> registerOne(const std::string& text, std::uint64_t handler, const bridge::CallContext& context) {
    auto parsed = parseAccelerator(text);
    if (!parsed) return base::fail(std::string(kAcceleratorParseErrorPrefix) + parsed.error());
    const Accelerator& accelerator = *parsed;
    if (auto allowed = checkSystemWide(accelerator, text); !allowed)
      return base::fail(std::string(kAcceleratorParseErrorPrefix) + allowed.error());
    if (isRegistered(accelerator)) return base::fail(alreadyRegistered(accelerator));
    auto hotKey = hotKeyFor(accelerator);
    if (!hotKey) return base::fail(std::string(kUnknownVkCode));
    if (perWindow_[context.windowLabel] >= kMaxShortcutsPerWindow) return base::fail(std::string(kTooManyShortcuts));
    if (auto conflict = hotKeys_->conflict(*hotKey)) return base::fail(conflictText(*conflict, text));
    // Presses are told apart by id alone, so a second combination whose text
    // happens to hash to an id in use would take over the first one's callback
    // (and its unregistering would silence both): it is refused like a
    // combination the system holds.
    if (std::any_of(registered_.begin(), registered_.end(),
                    [&](const Accelerator& a) { return a.id == accelerator.id; }))
      return base::fail(std::string(kHotKeyRefused));
    if (!hotKeys_->registerHotKey(accelerator.id, *hotKey)) return base::fail(std::string(kHotKeyRefused));

    registered_.push_back(accelerator);
    ++perWindow_[context.windowLabel];
    auto action = std::make_shared<const PressAction>(
        PressAction{context.channel, bridge::replyScript(handler, base::jsonStringLiteral(text))});
    {
      std::lock_guard lock(handlersMutex_);
      handlers_[accelerator.id] = std::move(action);
    }
    {
      std::lock_guard lock(tableMutex_);
      table_.insert_or_assign(text, Registration{accelerator, *hotKey, context.windowLabel});
    }
    return {};
  }

  // "unregister": the text exactly as registered; any other text does nothing (UI thread).
  void unregister(const std::string& text) {
    std::lock_guard tableLock(tableMutex_);
    auto it = table_.find(text);
    if (it == table_.end()) return;
    const Accelerator accelerator = it->second.accelerator;
    if (auto count = perWindow_.find(it->second.window); count != perWindow_.end() && --count->second == 0)
      perWindow_.erase(count);
    table_.erase(it);
    hotKeys_->unregisterHotKey(accelerator.id);
    std::erase(registered_, accelerator);
    std::lock_guard handlersLock(handlersMutex_);
    handlers_.erase(accelerator.id);
  }

  // "unregisterAll" (UI thread).
  void unregisterAll() {
    for (const auto& a : registered_) hotKeys_->unregisterHotKey(a.id);
    registered_.clear();
    perWindow_.clear();
    {
      std::lock_guard lock(handlersMutex_);
      handlers_.clear();
    }
    std::lock_guard lock(tableMutex_);
    table_.clear();
  }

  bool isRegistered(const Accelerator& accelerator) const {
    return std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end();
  }

  // A registered hot key was pressed (UI thread).
  void pressed(std::uint16_t id) {
    std::shared_ptr<const PressAction> action;
    {
      std::lock_guard lock(handlersMutex_);
      auto it = handlers_.find(id);
      if (it == handlers_.end()) return;
      action = it->second;
    }
    action->channel.evaluate(action->script);
  }

 private:
  std::shared_ptr<platform::HotKeys> hotKeys_;
  // The registered accelerators, and how many each window holds; UI thread only.
  std::vector<Accelerator> registered_;
  std::map<std::string, std::size_t, std::less<>> perWindow_;
  // When both locks are held, tableMutex_ is taken first.
  std::mutex tableMutex_;  // guards table_ (ShortcutTable)
  std::map<std::string, Registration> table_;
  std::mutex handlersMutex_;  // guards handlers_ (ShortcutHandlers)
  std::map<std::uint16_t, std::shared_ptr<const PressAction>> handlers_;
};

base::ReadResult<std::string> readShortcut(const base::Json& message) {
  return base::requiredField(message, "shortcut", base::readString);
}

class GlobalShortcutModule final : public bridge::ModuleHandler {
 public:
  GlobalShortcutModule(const descriptor::AppDescriptor& d, platform::MainThread& ui, std::shared_ptr<platform::HotKeys> hotKeys)
      : descriptor_(d), ui_(ui), state_(std::make_shared<ShortcutState>(hotKeys)) {
    hotKeys->setPressHandler([weak = std::weak_ptr<ShortcutState>(state_)](std::uint16_t id) {
      if (auto state = weak.lock()) state->pressed(id);
    });
  }

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext& context) override {
    static constexpr std::array<std::string_view, 5> kCommands = {"register", "registerAll", "unregister",
                                                                  "unregisterAll", "isRegistered"};
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "GlobalShortcut", kCommands[*tag])) return std::unexpected(*refusal);

    switch (*tag) {
      case 0:
      case 1: {
        std::vector<std::string> texts;
        if (*tag == 0) {
          auto shortcut = readShortcut(m);
          if (!shortcut) return std::unexpected(shortcut.error());
          texts.push_back(std::move(*shortcut));
        } else {
          auto shortcuts = base::requiredField(m, "shortcuts", base::readStringList);
          if (!shortcuts) return std::unexpected(shortcuts.error());
          texts = std::move(*shortcuts);
        }
        auto handler = base::requiredField(m, "handler", base::readU64);
        if (!handler) return std::unexpected(handler.error());
        return onUi([texts = std::move(texts), handler = *handler, context = context.kept()](ShortcutState& s) {
          // The first failure ends the request; the texts before it stay registered.
          for (const auto& text : texts)
            if (auto ok = s.registerOne(text, handler, context); !ok) return CommandOutcome(std::unexpected(ok.error()));
          return CommandOutcome(std::string(bridge::kNullJson));
        });
      }
      case 2: {
        auto shortcut = readShortcut(m);
        if (!shortcut) return std::unexpected(shortcut.error());
        return onUi([text = std::move(*shortcut)](ShortcutState& s) {
          s.unregister(text);
          return CommandOutcome(std::string(bridge::kNullJson));
        });
      }
      case 3:
        return onUi([](ShortcutState& s) {
          s.unregisterAll();
          return CommandOutcome(std::string(bridge::kNullJson));
        });
      default: {
        auto shortcut = readShortcut(m);
        if (!shortcut) return std::unexpected(shortcut.error());
        return onUi([text = std::move(*shortcut)](ShortcutState& s) -> CommandOutcome {
          auto parsed = parseAccelerator(text);
          if (!parsed) return base::fail(std::string(kAcceleratorParseErrorPrefix) + parsed.error());
          return std::string(s.isRegistered(*parsed) ? "true" : "false");
        });
      }
    }
  }

 private:
  // A command whose whole work runs on the UI thread, which owns the hot keys.
  template <class F>
  CommandTask onUi(F work) {
    return onUiThread(ui_, [state = state_, work = std::move(work)](bridge::Completion done) mutable {
      done(work(*state));
    });
  }

  const descriptor::AppDescriptor& descriptor_;
  platform::MainThread& ui_;
  std::shared_ptr<ShortcutState> state_;
};

}  // namespace

std::string conflictText(const platform::HotKeyConflict& conflict, std::string_view text) {
  switch (conflict.kind) {
    case platform::HotKeyConflict::Kind::TypesText:
      return "\"" + std::string(text) + "\" types \"" + conflict.text +
             "\" on the current keyboard layout: as a shortcut it would take that text from every program";
    case platform::HotKeyConflict::Kind::ReservedKey:
      break;
  }
  return "\"" + std::string(text) + "\" uses a key the system keeps for itself (on Windows F12, for the debugger)";
}

std::string alreadyRegistered(const Accelerator& accelerator) {
  return "hotkey already registered: " + describe(accelerator);
}

std::optional<platform::HotKey> hotKeyFor(const Accelerator& a) {
  if (!a.key) return std::nullopt;
  auto key = virtualKey(*a.key);
  if (!key) return std::nullopt;
  std::uint32_t modifiers = platform::kModNoRepeat;
  if (a.modifiers & kShift) modifiers |= platform::kModShift;
  if (a.modifiers & kControl) modifiers |= platform::kModControl;
  if (a.modifiers & kAlt) modifiers |= platform::kModAlt;
  if (a.modifiers & kSuper) modifiers |= platform::kModWin;
  return platform::HotKey{modifiers, *key};
}

std::shared_ptr<bridge::ModuleHandler> makeGlobalShortcutModule(const descriptor::AppDescriptor& descriptor,
                                                                platform::MainThread& ui,
                                                                std::shared_ptr<platform::HotKeys> hotKeys) {
  return std::make_shared<GlobalShortcutModule>(descriptor, ui, std::move(hotKeys));
}

}  // namespace korvel::commands
