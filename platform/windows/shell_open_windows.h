#pragma once
// "open" on Windows: the Windows shell's "open" verb.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <functional>
#include <memory>

#include "platform/shell_open.h"

namespace korvel::platform::windows_backend {

// The call that hands a request to the shell (ShellExecuteExW); the tests
// give their own to see what it is asked.
using ShellExecuteCall = std::function<BOOL(SHELLEXECUTEINFOW&)>;
inline BOOL shellExecute(SHELLEXECUTEINFOW& info) { return ShellExecuteExW(&info); }
// The window the shell's work belongs to, or none.
using OwnerWindow = std::function<HWND()>;

// This process's window for the shell: the foreground window when it is ours,
// else the first visible top-level window of ours; none when there is none.
HWND processWindow();

// Hands the quoted path to the shell: as the file to open with its default
// handler, or as the parameter of the named program. The call finishes its
// work before it returns (the calling thread is a pool thread that may leave
// the COM apartment at once), shows no message of its own (a failure is the
// page's error), and belongs to `owner`'s window.
std::shared_ptr<const ShellOpen> createWindowsShellOpen(OwnerWindow owner = processWindow,
                                                        ShellExecuteCall execute = shellExecute);

}  // namespace korvel::platform::windows_backend
