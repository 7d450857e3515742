/*
 * Turns page messages into tasks that open a path, start a child program, feed its input or kill
 * it, and into tasks that end or relaunch this program. Reading a message settles refusals and
 * parses the fields; the work itself waits until the returned task runs. A new child passes the
 * scope, takes one of its window's places, is spawned and entered in the child table, and only
 * then started. That table is the shared state: writing and killing look a child up there by
 * process id, and the relay removes it once its end is handed over.
 */
#include "commands/shell.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/text_encoding.h"
#include "base/utf.h"
#include "base/windows_path.h"
#include "bridge/bridge_error.h"
#include "commands/app_os.h"

namespace korvel::commands {

using bridge::CommandOutcome;
using bridge::CommandTask;
using bridge::Completion;

// The match ignores ASCII case: "Google Chrome" is lower-cased to "google chrome" and gives
// "google-chrome". The error shows the value as it was passed in.
base::Result<std::string> openWithProgram(std::string_view with) {
  const std::string lower = base::asciiLowercase(with);
  for (const auto& p : kOpenWithPrograms)
    if (p.name == lower) return std::string(p.program);
  return base::fail("unknown program name: " + std::string(with));
}

bool isBatchFile(std::string_view program) {
  auto name = base::winpath::fileName(program);
  // A path without a file name counts as no batch file.
  if (!name) return false;
  std::string_view n = *name;
  // Without a colon, find gives npos and the whole name stays. The cut has to come before the
  // trimming: "run.BAT. :x" becomes "run.BAT. ", which the loop strips to "run.BAT", and its
  // lower-case copy ends with ".bat".
  n = n.substr(0, n.find(':'));
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.remove_suffix(1);
  const std::string lower = base::asciiLowercase(n);
  return lower.ends_with(".bat") || lower.ends_with(".cmd");
}

std::string sidecarNotConfigured(std::string_view program) {
  return "sidecar not configured under `" + std::string(kSidecarListName) + "`: " + std::string(program);
}

namespace {

// Scope refusals and opener errors both get this prefix; for the latter the caller has already put
// kShellIoError before the reason.
std::string openFailure(std::string_view reason) {
  return std::string(kShellError) + std::string(kFailedToOpen) + std::string(reason);
}

// ---- Reading ------------------------------------------------------------------

base::ReadResult<scope::ShellArguments> readExecuteArgs(const base::Json& v) {
  if (v.is_null()) return scope::ShellArguments{};
  if (v.is_string()) return scope::ShellArguments{v.get<std::string>()};
  if (v.is_array()) {
    std::vector<std::string> list;
    // Stopping at the first item that is no string leaves the list shorter than the array: ["a",
    // 1, "b"] gives 1 against 3 and is refused. An empty array gives 0 against 0 and is accepted
    // as an empty list.
    for (const auto& item : v) {
      if (!item.is_string()) break;
      list.push_back(item.get<std::string>());
    }
    if (list.size() == v.size()) return scope::ShellArguments{std::move(list)};
  }
  return std::unexpected(base::noUntaggedVariant("ExecuteArgs"));
}

// Text is taken as the bytes of the stored string, so one character can give several: "é" gives
// two in UTF-8.
base::ReadResult<std::vector<std::uint8_t>> takeBuffer(base::Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  if (auto bytes = base::takeByteArray(v)) return bytes;
  return std::unexpected(base::noUntaggedVariant("Buffer"));
}

using Environment = base::StringPairs;

// The optional fields keep "not given" apart from "given but empty", which execute relies on for
// `env` and `encoding`.
struct CommandOptions {
  bool sidecar = false;
  std::optional<std::string> cwd;
  std::optional<Environment> env;
  std::optional<std::string> encoding;
};

// Fields are read in a fixed order and the first bad one decides the error.
base::ReadResult<CommandOptions> readCommandOptions(const base::Json& message) {
  CommandOptions options;
  const base::Json* o = base::member(message, "options");
  if (!o) return options;  // absent: every field defaulted; null is no object
  if (auto ok = base::expectObject(*o, "struct CommandOptions"); !ok) return std::unexpected(ok.error());
  if (const base::Json* sidecar = base::member(*o, "sidecar")) {
    auto b = base::readBool(*sidecar);
    if (!b) return std::unexpected(b.error());
    options.sidecar = *b;
  }
  auto cwd = base::optionalField(*o, "cwd", base::readString);
  if (!cwd) return std::unexpected(cwd.error());
  options.cwd = std::move(*cwd);
  auto env = base::optionalField(*o, "env", base::readStringMap);
  if (!env) return std::unexpected(env.error());
  options.env = std::move(*env);
  auto encoding = base::optionalField(*o, "encoding", base::readString);
  if (!encoding) return std::unexpected(encoding.error());
  options.encoding = std::move(*encoding);
  return options;
}

// Owns all its values, so the task that carries it does not depend on the message it was read
// from.
struct ExecuteRequest {
  std::string program;
  scope::ShellArguments args;
  std::uint64_t onEvent = 0;
  CommandOptions options;
};

// ---- The child table ----------------------------------------------------------

// The children this module started, by process id, until their end has been
// handed to the page or "killChild" removed them.
class ChildTable {
 public:
  // An entry already under this id is replaced. The relay of the replaced child erases by pointer
  // and so leaves the new entry alone.
  void insert(std::uint32_t id, std::shared_ptr<RunningChild> child) {
    std::lock_guard lock(mutex_);
    children_[id] = std::move(child);
  }
  // With `only` set, the entry goes only while it still holds that very child. The system can
  // reuse a process id, so without this check the late end of one child could remove its
  // successor.
  void erase(std::uint32_t id, const RunningChild* only = nullptr) {
    std::shared_ptr<RunningChild> gone;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = children_.find(id);
    if (it == children_.end() || (only && it->second.get() != only)) return;
    gone = std::move(it->second);
    children_.erase(it);
  }
  // The caller shares ownership, so the child stays alive while in use even if another thread
  // erases the entry meanwhile.
  std::shared_ptr<RunningChild> find(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = children_.find(id);
    return it == children_.end() ? nullptr : it->second;
  }
  // Removes the child and stops it, under the lock, so that no later "execute"
  // that got the same id can be hit.
  base::Result<void> kill(std::uint32_t id) {
    // Declared before the lock and so destroyed after it: if this is the last owner, the child is
    // released with the mutex free.
    std::shared_ptr<RunningChild> gone;
    std::lock_guard lock(mutex_);
    auto it = children_.find(id);
    // An unknown id is a success, since the child may have ended and left the table just before
    // the page asked.
    if (it == children_.end()) return {};
    gone = std::move(it->second);
    children_.erase(it);
    return gone->stop();
  }

 private:
  mutable std::mutex mutex_;  // guards children_
  std::map<std::uint32_t, std::shared_ptr<RunningChild>> children_;
};

// ---- Places for children -------------------------------------------------------

// How many children each window runs. A place is taken before a child starts
// and given back when the child's last thread has ended, so a page that keeps
// starting and stopping programs cannot pile up threads either.
class ChildPlaces : public std::enable_shared_from_this<ChildPlaces> {
 public:
  // One taken place, given back when it goes.
  class Place {
   public:
    Place(std::shared_ptr<ChildPlaces> places, std::string window)
        : places_(std::move(places)), window_(std::move(window)) {}
    ~Place() { places_->giveBack(window_); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    // Keeps the counter alive, so a place can still be given back after the module has gone.
    std::shared_ptr<ChildPlaces> places_;
    std::string window_;
  };

  // A place for one more child of `window`; nothing when all are taken.
  std::shared_ptr<Place> take(const std::string& window) {
    {
      std::lock_guard lock(mutex_);
      // A window without an entry starts at 0. At 31 one more child is admitted and the count
      // becomes 32; the next call gets null.
      std::size_t& taken = taken_[window];
      if (taken >= kMaxChildrenPerWindow) return nullptr;
      ++taken;
    }
    // shared_from_this needs this object to be owned by a shared_ptr, as places_ does.
    return std::make_shared<Place>(shared_from_this(), window);
  }

 private:
  void giveBack(const std::string& window) {
    std::lock_guard lock(mutex_);
    auto it = taken_.find(window);
    // A count of 2 drops to 1 and stays; a count of 1 drops to 0 and its entry goes, so the map
    // keeps no labels of windows without children.
    if (it != taken_.end() && --it->second == 0) taken_.erase(it);
  }

  std::mutex mutex_;  // guards taken_
  std::map<std::string, std::size_t> taken_;  // by window label
};

// ---- The module ---------------------------------------------------------------

constexpr std::array<std::string_view, 4> kShellCommands = {"open", "execute", "stdinWrite", "killChild"};

// The tasks it returns capture `this`, so the module must outlive them.
class ShellModule final : public bridge::ModuleHandler {
 public:
  ShellModule(const descriptor::AppDescriptor& d, ShellServices s) : descriptor_(d), s_(std::move(s)) {
    if (s_.knownFolders) executable_ = s_.knownFolders->executablePath();
  }

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext& context) override {
    auto tag = base::readTag(m, "cmd", kShellCommands);
    if (!tag) return std::unexpected(tag.error());
    // Decided before the other fields are read, so a refused command gets the refusal even when
    // its fields are malformed.
    if (auto refusal = refusalFor(descriptor_, "Shell", kShellCommands[*tag])) return std::unexpected(*refusal);
    switch (*tag) {
      case 0: {
        std::optional<std::string> program;
        // A null `with` counts as absent and leaves the program unset. An unknown name fails here,
        // while reading, before `path` is looked at.
        if (const base::Json* with = base::member(m, "with"); with && !with->is_null()) {
          auto name = base::readString(*with);
          if (!name) return std::unexpected(name.error());
          auto p = openWithProgram(*name);
          if (!p) return std::unexpected(p.error().text());
          program = std::move(*p);
        }
        auto path = base::requiredField(m, "path", base::readString);
        if (!path) return std::unexpected(path.error());
        return [this, request = platform::OpenRequest{std::move(*path), std::move(program)}]() -> CommandOutcome {
          return open(request);
        };
      }
      case 1: {
        ExecuteRequest r;
        auto program = base::requiredField(m, "program", base::readString);
        if (!program) return std::unexpected(program.error());
        r.program = std::move(*program);
        auto args = base::requiredField(m, "args", readExecuteArgs);
        if (!args) return std::unexpected(args.error());
        r.args = std::move(*args);
        auto onEvent = base::requiredField(m, "onEventFn", base::readU64);
        if (!onEvent) return std::unexpected(onEvent.error());
        r.onEvent = *onEvent;
        auto options = readCommandOptions(m);
        if (!options) return std::unexpected(options.error());
        r.options = std::move(*options);
        // Channel and window label are copied out of the context, because the task runs after this
        // call has returned.
        return [this, r = std::move(r), channel = context.channel, window = context.windowLabel]() -> CommandOutcome {
          return execute(r, channel, window);
        };
      }
      case 2: {
        auto pid = base::requiredField(m, "pid", base::readU32);
        if (!pid) return std::unexpected(pid.error());
        auto buffer = base::requiredField(m, "buffer", takeBuffer);
        if (!buffer) return std::unexpected(buffer.error());
        // Deferred because the completion is handed on to the child's write, which then has the
        // duty to answer.
        return CommandTask::deferred([this, pid = *pid, bytes = std::move(*buffer)](Completion done) mutable {
          auto child = table_->find(pid);
          // A child that has ended or was killed is answered null, the same as "killChild" on an
          // unknown id.
          if (!child) return done(std::string(bridge::kNullJson));
          child->write(std::move(bytes), std::move(done));
        });
      }
      default: {
        auto pid = base::requiredField(m, "pid", base::readU32);
        if (!pid) return std::unexpected(pid.error());
        return [this, pid = *pid]() -> CommandOutcome {
          if (auto killed = table_->kill(pid); !killed) return std::unexpected(std::move(killed.error()));
          return std::string(bridge::kNullJson);
        };
      }
    }
  }

 private:
  CommandOutcome open(const platform::OpenRequest& request) const {
    // The scope judges the path first, so its refusal wins over the errors below.
    if (auto ok = s_.scope->checkOpen(request.path); !ok) return base::fail(openFailure(ok.error().text()));
    // A C string ends at its first NUL, so a path holding one could reach the system shorter than
    // the path the scope checked.
    if (request.path.find('\0') != std::string::npos)
      return base::fail(openFailure(std::string(kShellIoError) + std::string(kPathHasNul)));
    if (!s_.opener) return base::fail(std::string(bridge::kNotImplemented));
    if (auto opened = s_.opener->open(request); !opened)
      return base::fail(openFailure(std::string(kShellIoError) + opened.error().text()));
    return std::string(bridge::kNullJson);
  }

  // The program to start and its arguments, or the refusal.
  base::Result<scope::ProgramToRun> admit(const ExecuteRequest& r) const {
    const bool sidecar = r.options.sidecar;
    if (sidecar) {
      bool listed = false;
      for (const auto& entry : descriptor_.sidecars) {
        std::string_view stem = entry;
        // The extra 1 is the dot: the entry "bin/tool.exe" loses four characters, so both
        // "bin/tool.exe" and "bin/tool" match it.
        if (auto ext = base::winpath::extension(entry)) stem.remove_suffix(ext->size() + 1);
        listed = listed || entry == r.program || stem == r.program;
      }
      if (!listed) return base::fail(sidecarNotConfigured(r.program));
    }
    // Being listed is not enough for a side program: the scope must also admit it with these
    // arguments.
    auto run = s_.scope->lookup(r.program, r.args, sidecar);
    if (!run) return base::fail(bridge::programNotAllowed(r.program));
    if (sidecar) {
      // A side program lives next to the executable, under the file name of its entry.
      if (!executable_) return base::fail(bridge::programNotAllowed(r.program));
      namespace wp = base::winpath;
      auto folder = wp::parent(*executable_);
      auto name = wp::fileName(run->program);
      if (!folder || !name) return base::fail(bridge::programNotAllowed(r.program));
      // With the executable at "C:\App\app.exe", the program "bin\tool.exe" becomes
      // "C:\App\tool.exe"; the entry's own folder is dropped.
      run->program = wp::join(*folder, *name);
    }
    return run;
  }

  CommandOutcome execute(const ExecuteRequest& r, const bridge::ReplyChannel& channel, const std::string& window) {
    auto run = admit(r);
    if (!run) return std::unexpected(std::move(run.error()));
    // Tests the resolved program, which can differ from the name the page sent; the message shows
    // the page's name.
    if (isBatchFile(run->program)) return base::fail(std::string(kBatchFileRefused) + r.program);
    std::optional<std::string_view> encoding;
    if (r.options.encoding) {
      // Looked up before spawning, so an unknown label starts nothing.
      encoding = base::encodingForLabel(*r.options.encoding);
      if (!encoding) return base::fail("unknown encoding " + *r.options.encoding);
    }
    if (!s_.processes || !s_.registry || !s_.worker) return base::fail(std::string(bridge::kNotImplemented));
    // If spawning fails, this pointer goes out of scope and the place is given back.
    auto place = places_->take(window);
    if (!place) return base::fail(std::string(kTooManyChildren));

    platform::SpawnRequest request;
    request.program = std::move(run->program);
    request.args = std::move(run->args);
    request.cwd = r.options.cwd;
    request.inheritEnvironment = r.options.env.has_value();
    if (r.options.env) request.env = *r.options.env;
    auto process = s_.processes->spawn(request);
    if (!process) return std::unexpected(std::move(process.error()));

    const std::uint32_t pid = (*process)->id();
    // The relay must exist before the child that takes it, so its callback gets this empty cell,
    // filled once the child is made. The pointer inside is weak, since a strong one would make
    // child and relay keep each other alive.
    auto child = std::make_shared<std::weak_ptr<RunningChild>>();
    // The table holds the child, the child its relay: the relay only looks the table up.
    auto relay = std::make_shared<EventRelay>(
        channel, r.onEvent, *s_.worker, [weakTable = std::weak_ptr<ChildTable>(table_), pid, child] {
          // The end is handed to the page: "killChild" and "stdinWrite" no longer find it.
          auto table = weakTable.lock();
          auto c = child->lock();
          if (table && c) table->erase(pid, c.get());
        });
    // The child takes over the process and the place. The cell is filled before start, or an early
    // end would find no child to erase.
    auto running =
        std::make_shared<RunningChild>(std::move(*process), LineDecoder(encoding), s_.registry, relay, std::move(place));
    *child = running;
    // In the table before any event can flow, so that its end always finds it there.
    table_->insert(pid, running);
    // A child that fails to start is taken out again, so no entry stays under an id the page never
    // learned.
    if (auto started = running->start(); !started) {
      table_->erase(pid, running.get());
      return std::unexpected(std::move(started.error()));
    }
    // The bare number is valid JSON, and the page sends it back as `pid`.
    return std::to_string(pid);
  }

  // Held by reference: the descriptor must outlive the module.
  const descriptor::AppDescriptor& descriptor_;
  ShellServices s_;
  // Empty without knownFolders, and then admit refuses every side program.
  std::optional<std::string> executable_;
  // Shared so that relays can watch it weakly: an end that arrives after the module has gone finds
  // no table and erases nothing.
  std::shared_ptr<ChildTable> table_ = std::make_shared<ChildTable>();
  std::shared_ptr<ChildPlaces> places_ = std::make_shared<ChildPlaces>();
};

// ---- Process ------------------------------------------------------------------

constexpr std::array<std::string_view, 2> kProcessCommands = {"exit", "relaunch"};

// Ends the process at once: no destructor, no exit handler, no window event.
[[noreturn]] void endNow(int code) {
  // _Exit need not flush C streams, so buffered output could be lost without this.
  std::fflush(nullptr);
  std::_Exit(code);
}

class ProcessModule final : public bridge::ModuleHandler {
 public:
  ProcessModule(const descriptor::AppDescriptor& d, ProcessServices s) : descriptor_(d), s_(std::move(s)) {
    // Both are taken as they were at start-up.
    if (s_.knownFolders) executable_ = s_.knownFolders->executablePath();
    if (s_.processes) arguments_ = s_.processes->ownArguments();
  }

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext&) override {
    auto tag = base::readTag(m, "cmd", kProcessCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Process", kProcessCommands[*tag])) return std::unexpected(*refusal);
    if (*tag == 0) {
      auto code = base::requiredField(m, "exitCode", base::readI32);
      if (!code) return std::unexpected(code.error());
      return [this, code = *code]() -> CommandOutcome {
        // Stopped by hand because endNow runs no destructor that could do it. endNow does not
        // return, so the page gets no answer to "exit".
        if (s_.registry) s_.registry->stopAll();
        endNow(code);
      };
    }
    // Children are stopped before the new instance starts. Without a known executable or a process
    // service, nothing is started and the program just ends with code 0.
    return [this]() -> CommandOutcome {
      if (s_.registry) s_.registry->stopAll();
      if (executable_ && s_.processes) {
        // A new instance that cannot start leaves this one running, and the page told why.
        if (auto started = s_.processes->startDetached(*executable_, arguments_); !started)
          return std::unexpected(std::move(started.error()));
      }
      endNow(0);
    };
  }

 private:
  const descriptor::AppDescriptor& descriptor_;
  ProcessServices s_;
  std::optional<std::string> executable_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeShellModule(const descriptor::AppDescriptor& descriptor, ShellServices services) {
  return std::make_shared<ShellModule>(descriptor, std::move(services));
}

std::shared_ptr<bridge::ModuleHandler> makeProcessModule(const descriptor::AppDescriptor& descriptor, ProcessServices services) {
  return std::make_shared<ProcessModule>(descriptor, std::move(services));
}

}  // namespace korvel::commands
