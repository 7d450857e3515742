#pragma once
// Known folders on Linux: the XDG base and user directories, seen through the
// drive map. See docs/known-folders-linux.md for the mapping.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.h"
#include "platform/linux/drive_map.h"

namespace korvel::platform::linux_backend {

class LinuxKnownFolders final : public KnownFolders {
 public:
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  // `environment` defaults to the process environment.
  explicit LinuxKnownFolders(DriveMap drives = DriveMap(), Environment environment = nullptr);

  std::optional<std::string> knownFolder(KnownFolder folder) const override;
  base::Result<std::string> tempPath() const override;
  std::optional<std::string> executablePath() const override;
  base::Result<std::string> currentDirectory() const override;

  // The POSIX folder behind a known folder (before the drive map).
  std::optional<std::string> posixFolder(KnownFolder folder) const;

 private:
  std::optional<std::string> env(std::string_view name) const;
  std::optional<std::string> userDir(std::string_view key, std::string_view fallback) const;

  DriveMap drives_;
  Environment environment_;
  // The running executable's path, looked up once: a program moved while it
  // runs keeps the folder it started from.
  mutable std::once_flag executableOnce_;
  mutable std::optional<std::string> executable_;
};

}  // namespace korvel::platform::linux_backend
