#include "platform/linux/known_folders_linux.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvel::platform::linux_backend {

LinuxKnownFolders::LinuxKnownFolders(DriveMap drives, Environment environment)
    : drives_(std::move(drives)), environment_(std::move(environment)) {}

std::optional<std::string> LinuxKnownFolders::env(std::string_view name) const {
  if (environment_) return environment_(name);
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// A folder of user-dirs.dirs ("XDG_DESKTOP_DIR=\"$HOME/Desktop\""), else
// $HOME/`fallback`.
std::optional<std::string> LinuxKnownFolders::userDir(std::string_view key, std::string_view fallback) const {
  auto home = env("HOME");
  if (!home || !home->starts_with('/')) return std::nullopt;
  auto config = env("XDG_CONFIG_HOME");
  std::string file = (config && config->starts_with('/') ? *config : *home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(wanted)) continue;
    std::string value = line.substr(wanted.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) value = *home + value.substr(5);
    if (value.starts_with('/')) return value;
  }
  return *home + "/" + std::string(fallback);
}

std::optional<std::string> LinuxKnownFolders::posixFolder(KnownFolder folder) const {
  auto home = env("HOME");
  auto xdg = [&](std::string_view name, std::string_view fallback) -> std::optional<std::string> {
    auto v = env(name);
    if (v && v->starts_with('/')) return v;
    if (!home || !home->starts_with('/')) return std::nullopt;
    return *home + "/" + std::string(fallback);
  };
  switch (folder) {
    case KnownFolder::Profile: return home && home->starts_with('/') ? home : std::nullopt;
    case KnownFolder::RoamingAppData: return xdg("XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData: return xdg("XDG_DATA_HOME", ".local/share");
    case KnownFolder::Desktop: return userDir("DESKTOP", "Desktop");
    case KnownFolder::Documents: return userDir("DOCUMENTS", "Documents");
    case KnownFolder::Downloads: return userDir("DOWNLOAD", "Downloads");
    case KnownFolder::Music: return userDir("MUSIC", "Music");
    case KnownFolder::Pictures: return userDir("PICTURES", "Pictures");
    case KnownFolder::Videos: return userDir("VIDEOS", "Videos");
    case KnownFolder::Templates: return userDir("TEMPLATES", "Templates");
    case KnownFolder::Public: return userDir("PUBLICSHARE", "Public");
  }
  return std::nullopt;
}

std::optional<std::string> LinuxKnownFolders::knownFolder(KnownFolder folder) const {
  auto posix = posixFolder(folder);
  if (!posix) return std::nullopt;
  return drives_.toWindows(*posix);
}

base::Result<std::string> LinuxKnownFolders::tempPath() const {
  // Like GetTempPath: TMPDIR when set, else /tmp; always with a trailing backslash.
  auto tmp = env("TMPDIR");
  std::string path = drives_.toWindows(tmp && tmp->starts_with('/') ? *tmp : "/tmp");
  if (!path.ends_with('\\')) path += '\\';
  return path;
}

std::optional<std::string> LinuxKnownFolders::executablePath() const {
  std::call_once(executableOnce_, [this] {
    char resolved[PATH_MAX];
    if (realpath("/proc/self/exe", resolved)) executable_ = "\\\\?\\" + drives_.toWindows(resolved);
  });
  return executable_;
}

base::Result<std::string> LinuxKnownFolders::currentDirectory() const {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) {
    int code = errno;
    return std::unexpected(base::osError(std::strerror(code), code));
  }
  return drives_.toWindows(buffer);
}

}  // namespace korvel::platform::linux_backend
