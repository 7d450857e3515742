#include "platform/linux/file_system_linux.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace korvel::platform::linux_backend {

std::optional<std::string> LinuxFileSystem::toPosix(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
    // Only the drive form has a place in the POSIX tree; in it "/" is part of
    // a name, which no file on the POSIX side can have.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return std::nullopt;
    if (path.find('/') != std::string_view::npos) return std::nullopt;
  }
  return drives_.toPosix(path);
}

std::optional<base::Result<std::string>> LinuxFileSystem::canonical(std::string_view path) const {
  auto posix = toPosix(path);
  if (!posix) return std::nullopt;
  struct stat st {};
  if (stat(posix->c_str(), &st) != 0) return std::nullopt;
  char resolved[PATH_MAX];
  if (!realpath(posix->c_str(), resolved)) {
    int code = errno;
    return base::Result<std::string>(std::unexpected(base::osError(std::strerror(code), code)));
  }
  return base::Result<std::string>("\\\\?\\" + drives_.toWindows(resolved));
}

}  // namespace korvel::platform::linux_backend
