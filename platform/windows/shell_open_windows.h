#pragma once
// "open" on Windows: the Windows shell's "open" verb.

#include <memory>

#include "platform/shell_open.h"

namespace korvel::platform::windows_backend {

// Hands the quoted path to ShellExecuteW: as the file to open with its default
// handler, or as the parameter of the named program.
std::shared_ptr<const ShellOpen> createWindowsShellOpen();

}  // namespace korvel::platform::windows_backend
