#pragma once
// The built-in command modules and the interface each one implements.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reader.h"
#include "bridge/responder.h"

namespace korvel::bridge {

enum class CommandModule {
  App, Process, Fs, Os, Path, Window, Shell, Event, Dialog, Notification, Http, GlobalShortcut, Clipboard
};

// Wire names in declaration order; the module reader lists them in this order.
inline constexpr std::array<std::string_view, 13> kModuleNames = {
    "App", "Process", "Fs", "Os", "Path", "Window", "Shell", "Event", "Dialog", "Notification", "Http",
    "GlobalShortcut", "Clipboard"};

std::optional<CommandModule> moduleByName(std::string_view name);

// What a command knows about the request that started it.
struct CallContext {
  std::string windowLabel;
  ReplyChannel channel;  // for commands that call page callbacks later
};

// A command's result: compact JSON text ("null" for none), or an error whose
// text() the page receives.
using CommandOutcome = base::Result<std::string>;

// A read command, ready to run on the worker pool.
using CommandTask = std::function<CommandOutcome()>;

class ModuleHandler {
 public:
  virtual ~ModuleHandler() = default;
  // Reads the module's `message` object into a command (on the UI thread).
  // The error is the reader's message, which the dispatcher routes as it says.
  virtual base::ReadResult<CommandTask> read(const base::Json& message, const CallContext& context) = 0;
};

// One handler per module; a module without a handler answers "not implemented".
using ModuleTable = std::array<std::shared_ptr<ModuleHandler>, kModuleNames.size()>;

// "null", the reply of a command without a value.
inline constexpr std::string_view kNullJson = "null";

}  // namespace korvel::bridge
