#pragma once
// The built-in command modules and the interface each one implements.

#include <array>
#include <concepts>
#include <type_traits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reader.h"
#include "base/task.h"
#include "bridge/reply_script.h"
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
  // The page's message as it sent it, for values passed on as written. Valid
  // only while the module reads the message.
  std::string_view messageText;
  // The origin of the window's top-level document as the web serialises one
  // ("https://app.korvel.com"), "null" for an opaque one: whom the request
  // comes from, for what records it (a file's mark of where it came from).
  std::string pageOrigin = "null";

  // A copy for a command to keep: without the message text.
  CallContext kept() const { return {windowLabel, channel, {}, pageOrigin}; }
};

// A command's result: compact JSON text ("null" for none), or an error whose
// text() the page receives.
using CommandOutcome = base::Result<JsonText>;

// Receives a command's outcome exactly once, from any thread.
using Completion = base::UniqueFunction<void(CommandOutcome)>;

// A read command, ready to run on the worker pool. Most commands answer before
// they return; one that waits on something else (the network) answers later
// through its completion, so no worker waits with it.
class CommandTask {
 public:
  using Deferred = base::UniqueFunction<void(Completion)>;

  CommandTask() = default;
  template <class F>
    requires(!std::same_as<std::decay_t<F>, CommandTask> && std::is_invocable_r_v<CommandOutcome, std::decay_t<F>&>)
  CommandTask(F&& f)  // NOLINT: implicit, so a read returns a plain callable
      : run_([f = std::forward<F>(f)](Completion done) mutable { done(f()); }) {}

  static CommandTask deferred(Deferred run) {
    CommandTask task;
    task.run_ = std::move(run);
    return task;
  }

  // Runs the command; `done` is called exactly once, now or later. A command
  // that runs out of memory (an allocation the page's input made too large)
  // before it has answered is answered with kOutOfMemory: thrown on a pool
  // thread, the exception would end the program.
  void operator()(Completion done) &&;

 private:
  Deferred run_;
};

class ModuleHandler {
 public:
  virtual ~ModuleHandler() = default;
  // Reads the module's `message` object into a command (on the UI thread).
  // The error is the reader's message, which the dispatcher routes as it says.
  // The message is the reader's to take large values from (file contents)
  // instead of copying them; it is not looked at afterwards.
  virtual base::ReadResult<CommandTask> read(base::Json& message, const CallContext& context) = 0;
};

// One handler per module; a module without a handler answers "not implemented".
using ModuleTable = std::array<std::shared_ptr<ModuleHandler>, kModuleNames.size()>;

// "null", the reply of a command without a value.
inline constexpr std::string_view kNullJson = "null";

}  // namespace korvel::bridge
