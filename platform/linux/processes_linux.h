#pragma once
// Child programs on Linux: posix_spawn with three pipes, each child the leader
// of a process group of its own so that stopping it also stops what it started.

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/drive_map.h"
#include "platform/processes.h"

namespace korvel::platform::linux_backend {

class LinuxProcesses final : public Processes {
 public:
  // Reads this process's own arguments once, now.
  explicit LinuxProcesses(DriveMap drives = DriveMap());

  base::Result<std::shared_ptr<ChildProcess>> spawn(const SpawnRequest& request) const override;
  base::Result<void> startDetached(const std::string& program, const std::vector<std::string>& args) const override;
  std::vector<std::string> ownArguments() const override { return arguments_; }

  // The POSIX form of a program or folder path: drive paths through the drive
  // map ("\\?\" forms too), any other text with "\" read as "/". Nothing for a
  // drive that is not mapped.
  std::optional<std::string> toPosix(std::string_view path) const;

 private:
  DriveMap drives_;
  std::vector<std::string> arguments_;
};

}  // namespace korvel::platform::linux_backend
