#pragma once
// What the Windows program sets for its whole process before anything else.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::platform::windows_backend {

// Libraries are looked up in the system folder and the program's own folder
// only (never the current folder or PATH), and the current folder becomes the
// system folder, which no page can write, so that neither a library nor a
// program named without a folder is ever found where a page put it. With an
// identity, the process carries it as its AppUserModelID, the one the
// installed shortcut carries, so that the shell groups its windows and shows
// its notifications under that name.
base::Result<void> prepareProcess(std::optional<std::string_view> appIdentity);

// The process's explicit AppUserModelID, if it has one.
std::optional<std::string> processAppIdentity();

}  // namespace korvel::platform::windows_backend
