/*
 * Starts programs with posix_spawn and hands back an object that owns the parent's pipe ends and
 * the child's id. A start resolves the program file, builds the environment, makes the pipes and
 * spawns; I/O then waits in poll() on a pipe together with an eventfd, so one write to the eventfd
 * releases blocked readers and writers. Ending a child takes two steps: waitForExit() sees the end
 * without releasing the id, and collect() releases it. Until then stop() can signal the id, with a
 * mutex keeping those two apart. Detached programs get a waiting thread instead of an object.
 */
#include "platform/linux/processes_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvel::platform::linux_backend {

namespace {

base::Error errnoError(int code) { return base::osError(std::strerror(code), code); }

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // The source is left at -1, so exactly one owner closes the descriptor.
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

base::Result<std::pair<Fd, Fd>> makePipe() {
  int ends[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
  // copy of a write end would keep its reader from seeing the end of the stream.
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errnoError(errno));
  return std::pair{Fd(ends[0]), Fd(ends[1])};
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // The regular-file test matters because a directory with search permission also passes X_OK.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare program name looked up on `searchPath` (the system's default when empty).
std::optional<std::string> findOnPath(const std::string& name, std::string_view searchPath) {
  if (searchPath.empty()) searchPath = "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    // An empty entry means the current directory: "/usr/bin::/bin" tries /usr/bin, then ".", then
    // /bin.
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.append(dir).append("/").append(name);
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

// Spawn attributes shared by every start: signals back at their defaults and
// unblocked, whatever this process did with them.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  explicit SpawnAttributes(short extraFlags) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The disposition of these two signals cannot be changed, so they stay out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The result points into `texts`, which must outlive it and stay unchanged. The closing null marks
// the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(pid_t pid, Fd input, Fd output, Fd error, Fd cancel)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)), error_(std::move(error)),
        cancel_(std::move(cancel)) {}

  ~LinuxChild() override {
    std::lock_guard lock(mutex_);
    // Not collected: the waiter never ran. Release the child if it has ended.
    if (!collected_) ::waitpid(pid_, nullptr, WNOHANG);
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  base::Result<void> writeInput(std::span<const std::uint8_t> bytes) override {
    // A child that closed its input would end this process with SIGPIPE: the
    // signal is held back on this thread and taken away if the write raised it.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    base::Result<void> result;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(input_.fd, bytes.data() + done, bytes.size() - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      // The pipe is full. Only here does a write notice cancellation: bytes that fit at once are
      // still written after cancelIo(), while one that has to wait fails with ECANCELED.
      if (errno == EAGAIN) {
        if (!waitReady(input_.fd, POLLOUT)) {
          result = std::unexpected(errnoError(ECANCELED));
          break;
        }
        continue;
      }
      int code = errno;
      if (code == EPIPE) {
        // Takes the pending SIGPIPE without waiting. It must happen before the old mask is
        // restored below, or the signal would be delivered at that moment.
        const timespec zero{};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
      result = std::unexpected(errnoError(code));
      break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
  }

  base::Result<std::size_t> read(ChildStream stream, std::span<std::uint8_t> buffer) override {
    const int fd = stream == ChildStream::Stdout ? output_.fd : error_.fd;
    while (true) {
      // Cancellation looks like the end of the stream to the caller, even if the pipe still holds
      // data.
      if (!waitReady(fd, POLLIN)) return 0;
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(errnoError(errno));
    }
  }

  void cancelIo() override {
    // Nothing reads the counter back, so the eventfd stays readable: a single call ends present
    // waits and later ones alike.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(cancel_.fd, &one, sizeof one);
  }

  base::Result<void> waitForExit() override {
    siginfo_t info{};
    // WNOWAIT leaves the ended child uncollected, so the kernel cannot give its id to another
    // process. No lock is held, so stop() can run while this blocks.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0)
      if (errno != EINTR) return std::unexpected(errnoError(errno));
    return {};
  }

  base::Result<ChildExit> collect() override {
    // Meant to follow waitForExit(), when waitpid() returns at once. On a running child it would
    // block with the mutex held, and stop() would wait behind it.
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
      if (errno != EINTR) return std::unexpected(errnoError(errno));
    collected_ = true;
    if (WIFEXITED(status)) return ChildExit{WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) {
      // Only a SIGKILL after stop() becomes code 1. A child that exited with 3 before the signal
      // arrived still reports 3, and one ended by SIGTERM reports signal 15.
      if (stopped_ && WTERMSIG(status) == SIGKILL) return ChildExit{1, std::nullopt};
      return ChildExit{std::nullopt, WTERMSIG(status)};
    }
    return ChildExit{};
  }

  base::Result<void> stop() override {
    std::lock_guard lock(mutex_);
    // Once collected, the id may belong to another program.
    if (collected_) return {};
    stopped_ = true;
    // A negative id addresses the whole process group, whose id equals the child's because spawn()
    // made it the leader. ESRCH means nothing is left to stop, which counts as success; after
    // another error the child alone is tried.
    if (::kill(-pid_, SIGKILL) == 0 || errno == ESRCH) return {};
    if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH) return {};
    return std::unexpected(errnoError(errno));
  }

 private:
  // Waits until `fd` is ready for `events`; false once I/O was cancelled.
  bool waitReady(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_.fd, POLLIN, 0}};
    while (true) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return true;  // let the read or write itself report the failure
      // Checked before the pipe's own result, so cancellation wins when both are ready.
      if (fds[1].revents) return false;
      // Also reached on a hang-up or error, which poll() reports unasked; the following read then
      // returns 0 or the write fails with EPIPE.
      return true;
    }
  }

  const pid_t pid_;
  Fd input_, output_, error_, cancel_;
  std::mutex mutex_;  // guards collected_ and stopped_: the id is only signalled while it is ours
  bool collected_ = false;
  bool stopped_ = false;
};

}  // namespace

LinuxProcesses::LinuxProcesses(DriveMap drives) : drives_(std::move(drives)) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    // Each argument ends in a NUL: "app\0-v\0" gives "app" at 0, which is skipped, then "-v" at 4,
    // and the loop stops at 7. Empty arguments are kept.
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) arguments_.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
}

std::optional<std::string> LinuxProcesses::toPosix(std::string_view path) const {
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return drives_.toPosix(path);
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {

// The file to start for `program`: a path as it is, a bare name from this
// process's own search path. The child's environment never decides it: it may
// come from the page, which would then choose the program that runs.
base::Result<std::string> programFile(const LinuxProcesses& self, const std::string& program) {
  // The path is later passed as a C string, which a NUL would cut short, naming a different file.
  if (program.empty() || program.find('\0') != std::string::npos) return std::unexpected(errnoError(ENOENT));
  if (program.find_first_of("/\\") == std::string::npos) {
    const char* own = std::getenv("PATH");
    auto found = findOnPath(program, std::string_view(own ? own : ""));
    if (!found) return std::unexpected(errnoError(ENOENT));
    return *found;
  }
  auto posix = self.toPosix(program);
  if (!posix) return std::unexpected(errnoError(ENOENT));
  return *posix;
}

}  // namespace

base::Result<std::shared_ptr<ChildProcess>> LinuxProcesses::spawn(const SpawnRequest& request) const {
  std::map<std::string, std::string> vars;
  if (request.inheritEnvironment)
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  // Assignment replaces an inherited value, and the last of several entries with one name wins.
  for (const auto& [name, value] : request.env) vars[name] = value;

  auto file = programFile(*this, request.program);
  if (!file) return std::unexpected(file.error());
  std::optional<std::string> cwd;
  if (request.cwd) {
    cwd = toPosix(*request.cwd);
    if (!cwd || cwd->find('\0') != std::string::npos) return std::unexpected(errnoError(ENOENT));
  }

  auto input = makePipe();
  if (!input) return std::unexpected(input.error());
  auto output = makePipe();
  if (!output) return std::unexpected(output.error());
  auto error = makePipe();
  if (!error) return std::unexpected(error.error());
  Fd cancel(::eventfd(0, EFD_CLOEXEC));
  if (cancel.fd < 0) return std::unexpected(errnoError(errno));

  SpawnAttributes a(POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group with the child's own id, which stop() relies on.
  posix_spawnattr_setpgroup(&a.attr, 0);
  // File actions run in the order added: the pipe ends must become 0 to 2 before everything from 3
  // up is closed. The folder change also precedes the exec, so a relative program path is resolved
  // against `cwd`.
  posix_spawn_file_actions_adddup2(&a.actions, input->first.fd, 0);
  posix_spawn_file_actions_adddup2(&a.actions, output->second.fd, 1);
  posix_spawn_file_actions_adddup2(&a.actions, error->second.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&a.actions, cwd->c_str());

  std::vector<std::string> argv{request.program};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  std::vector<std::string> envp;
  for (const auto& [name, value] : vars) envp.push_back(name + "=" + value);
  // Taken only once both lists are complete, since growing a vector can move its strings.
  auto argvp = pointers(argv);
  auto envpp = pointers(envp);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, file->c_str(), &a.actions, &a.attr, argvp.data(), envpp.data());
  // posix_spawn returns the error code itself rather than setting errno.
  if (rc != 0) return std::unexpected(errnoError(rc));
  // The child's ends are the child's alone now.
  input->first.reset();
  // While this process held a write end, read() could not reach the end of the stream.
  output->second.reset();
  error->second.reset();
  // Writes wait in poll() rather than in write(), so that they can be cancelled.
  ::fcntl(input->second.fd, F_SETFL, ::fcntl(input->second.fd, F_GETFL) | O_NONBLOCK);
  return std::make_shared<LinuxChild>(pid, std::move(input->second), std::move(output->first),
                                      std::move(error->first), std::move(cancel));
}

base::Result<void> LinuxProcesses::startDetached(const std::string& program, const std::vector<std::string>& args) const {
  auto file = programFile(*this, program);
  if (!file) return std::unexpected(file.error());
  // A new session separates the program from this one's process group and controlling terminal.
  SpawnAttributes a(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);
  std::vector<std::string> argv{*file};
  argv.insert(argv.end(), args.begin(), args.end());
  auto argvp = pointers(argv);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file->c_str(), &a.actions, &a.attr, argvp.data(), environ);
  if (rc != 0) return std::unexpected(errnoError(rc));
  // Released when it ends, by a thread that does nothing else.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the ended program stays a zombie until this process ends.
  }
  return {};
}

}  // namespace korvel::platform::linux_backend
