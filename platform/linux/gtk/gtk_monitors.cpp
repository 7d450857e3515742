/*
 * Describes the monitors of the default GDK display. The two lookups choose monitors and leave the
 * conversion to one shared function; with no display open, the list is empty and there is no
 * primary monitor.
 */
#include "platform/linux/gtk/gtk_monitors.h"

#include <gtk/gtk.h>

namespace korvel::platform::linux_backend {

std::optional<MonitorInfo> monitorInfo(GdkMonitor* monitor) {
  // Lets callers pass on a failed lookup unchecked, as primaryMonitor() does when the display has
  // no monitors.
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  // GDK gives geometry in logical pixels: 1920 by 1080 at scale 2 is reported as 3840 by 2160.
  info.size = {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)};
  info.position = {r.x * scale, r.y * scale};
  info.scaleFactor = scale;
  return info;
}

std::vector<MonitorInfo> allMonitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (auto m = monitorInfo(gdk_display_get_monitor(display, i))) out.push_back(std::move(*m));
  return out;
}

std::optional<MonitorInfo> primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  return monitorInfo(primary);
}

}  // namespace korvel::platform::linux_backend
