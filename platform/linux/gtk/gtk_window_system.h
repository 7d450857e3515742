#pragma once
// The window system on GTK 3 + WebKitGTK 4.1.

#include <memory>

#include "base/error.h"
#include "platform/window_system.h"

namespace korvel::platform::linux_backend {

// Opens the display and sets up the toolkit; fails when there is no display.
// Must be called on the thread that will run the loop.
base::Result<std::unique_ptr<WindowSystem>> createGtkWindowSystem();

}  // namespace korvel::platform::linux_backend
