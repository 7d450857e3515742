#pragma once
// The desktop's side of "open" and of notifications on Linux: GIO's default
// handler for a URI scheme, and the freedesktop notification service on the
// session bus.

#include <memory>

#include "platform/processes.h"
#include "platform/shell_open.h"
#include "platform/toasts.h"

namespace korvel::platform::linux_backend {

// Opens with GIO's default application for the target's URI scheme, or starts
// the named program (through `processes`) with the target as its argument.
std::shared_ptr<const ShellOpen> createGioShellOpen(std::shared_ptr<const Processes> processes);

// Posts to org.freedesktop.Notifications: title, body, no sound, a short time.
std::shared_ptr<Toasts> createDbusToasts();

}  // namespace korvel::platform::linux_backend
