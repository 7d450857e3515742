#pragma once
// Child programs: started with three pipes, read, written, waited for and
// stopped. Paths are in Windows syntax, as everywhere above the platform layer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvel::platform {

enum class ChildStream { Stdout, Stderr };

// How a child ended: an exit code, or the signal that ended it on systems
// that have them. A child stopped by ChildProcess::stop() ended with code 1.
struct ChildExit {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
};

struct SpawnRequest {
  // A path, or a bare name looked up on this process's own search path (never
  // on a PATH given in `env`, which a page may write).
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  // False: the child's environment is `env` alone. True: this process's
  // environment with `env` added or replacing variables of the same name.
  bool inheritEnvironment = false;
  std::vector<std::pair<std::string, std::string>> env;
};

// One running child. Its methods may be called from different threads at once.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t id() const = 0;

  // Writes all of `bytes` to the child's standard input.
  virtual base::Result<void> writeInput(std::span<const std::uint8_t> bytes) = 0;
  // Reads what the stream has, at most `buffer.size()` bytes; 0 at its end, and
  // once cancelReads() was called. An interrupted read is retried.
  virtual base::Result<std::size_t> read(ChildStream stream, std::span<std::uint8_t> buffer) = 0;
  // Makes reads and writes that wait, now or later, give up: reads end, writes fail.
  virtual void cancelIo() = 0;

  // Blocks until the child has ended. Until collect(), its id stays taken and
  // stop() still reaches what it left running.
  virtual base::Result<void> waitForExit() = 0;
  // How the ended child ended; it is released.
  virtual base::Result<ChildExit> collect() = 0;
  // Stops the child and the programs it started, unless it has been collected.
  virtual base::Result<void> stop() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts a child with pipes for its three standard streams.
  virtual base::Result<std::shared_ptr<ChildProcess>> spawn(const SpawnRequest& request) const = 0;
  // Starts a program that lives on its own: this process's environment, working
  // folder and standard streams; nobody waits for it, and it leaves no zombie.
  virtual base::Result<void> startDetached(const std::string& program, const std::vector<std::string>& args) const = 0;
  // The arguments this process was started with, without the program name.
  virtual std::vector<std::string> ownArguments() const = 0;
};

}  // namespace korvel::platform
