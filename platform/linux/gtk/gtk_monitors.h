#pragma once
// Monitors as GDK reports them, in physical pixels.

#include <optional>
#include <vector>

#include "platform/window_system.h"

typedef struct _GdkMonitor GdkMonitor;

namespace korvel::platform::linux_backend {

std::optional<MonitorInfo> monitorInfo(GdkMonitor* monitor);
std::vector<MonitorInfo> allMonitors();
// The monitor the desktop marks primary; without a mark (a bare X server), the first.
std::optional<MonitorInfo> primaryMonitor();

}  // namespace korvel::platform::linux_backend
