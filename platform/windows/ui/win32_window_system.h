#pragma once
// The window system on Win32: top-level windows that host the web engine's
// view, the UI thread's loop, monitors.

#include <memory>

#include "base/error.h"
#include "platform/clipboard.h"
#include "platform/window_system.h"

namespace korvel::platform::windows_backend {

// Call on the thread that will run the loop (the process's main thread).
// Windows host the web engine built into the program.
base::Result<std::unique_ptr<WindowSystem>> createWin32WindowSystem();

// The clipboard of a window system made by createWin32WindowSystem (UI thread).
std::shared_ptr<Clipboard> createWin32Clipboard(WindowSystem& windowSystem);

}  // namespace korvel::platform::windows_backend
