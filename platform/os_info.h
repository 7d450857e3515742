#pragma once
// What the "Os" commands report about the running system.

#include <expected>
#include <optional>
#include <string>

#include "base/error.h"

namespace korvel::platform {

struct OsInfo {
  std::string platform;  // "win32" on Windows, "linux" on Linux
  std::string osType;    // "Windows_NT" on Windows, "Linux" on Linux
  std::string arch;      // "x86_64", "aarch64", ...
};

OsInfo osInfo();
// The system version ("10.0.22631"), or "Unknown" when it cannot be read.
std::string osVersion();
// The user's temporary folder, as the system reports it.
base::Result<std::string> tempDir();
// The user's locale as a language tag ("en-US"), or nullopt when there is none.
std::optional<std::string> userLocale();

}  // namespace korvel::platform
