#pragma once
// "GlobalShortcut": system-wide hot keys that call back into the page that
// registered them, whichever program has the focus.

#include <memory>
#include <string>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/accelerator.h"
#include "platform/hot_keys.h"
#include "platform/main_thread.h"

namespace korvel::commands {

inline constexpr std::string_view kUnknownVkCode = "Unable to register accelerator (unknown VKCode for this char).";
inline constexpr std::string_view kHotKeyRefused = "Unable to register accelerator with `RegisterHotKey`.";

// Each registration holds a system resource (a hot key, several key grabs) for
// as long as the process runs: a window may hold this many at once.
inline constexpr std::size_t kMaxShortcutsPerWindow = 64;
inline constexpr std::string_view kTooManyShortcuts = "too many shortcuts: a window may register 64";

// The refusal of a combination the system keeps for something else, naming `text`.
std::string conflictText(const platform::HotKeyConflict& conflict, std::string_view text);

// "hotkey already registered: Accelerator { ... }"
std::string alreadyRegistered(const Accelerator& accelerator);

// The hot key an accelerator registers: its modifiers as MOD_* bits, always
// with MOD_NOREPEAT, and its key's virtual-key code; none for a key without
// one (or a text of modifiers only).
std::optional<platform::HotKey> hotKeyFor(const Accelerator& accelerator);

// Every system call runs on `ui`, which must outlive the module; so do the
// registrations, which live until unregistered or the process ends.
std::shared_ptr<bridge::ModuleHandler> makeGlobalShortcutModule(const descriptor::AppDescriptor& descriptor,
                                                                platform::MainThread& ui,
                                                                std::shared_ptr<platform::HotKeys> hotKeys);

}  // namespace korvel::commands
