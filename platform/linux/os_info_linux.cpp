/*
 * Reports the system's name, kernel version, temporary folder and locale from uname(), the known
 * folders and the environment. The functions are independent, keep no state and look everything up
 * anew on each call.
 */
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/linux/known_folders_linux.h"
#include "platform/os_info.h"

namespace korvel::platform {

OsInfo osInfo() {
  OsInfo info{"linux", "Linux", "unknown"};
  utsname u{};
  if (uname(&u) == 0) info.arch = u.machine;
  return info;
}

std::string osVersion() {
  // The kernel release's leading dotted numbers, as in "6.1.0" of "6.1.0-28-amd64".
  utsname u{};
  if (uname(&u) != 0) return "Unknown";
  std::string release = u.release;
  std::size_t end = 0;
  while (end < release.size() && (std::isdigit(static_cast<unsigned char>(release[end])) || release[end] == '.')) ++end;
  while (end > 0 && release[end - 1] == '.') --end;
  return end == 0 ? "Unknown" : release.substr(0, end);
}

base::Result<std::string> tempDir() { return linux_backend::LinuxKnownFolders().tempPath(); }

std::optional<std::string> userLocale() {
  // The first of LC_ALL, LC_MESSAGES, LANG that is set: "en_US.UTF-8" -> "en-US".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried.
    if (!v || !*v) continue;
    std::string s = v;
    s = s.substr(0, s.find_first_of(".@"));
    // This ends the search: LC_ALL=C gives nullopt even when LANG names a language, and "C.UTF-8"
    // has already been cut to "C".
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return std::nullopt;
}

}  // namespace korvel::platform
