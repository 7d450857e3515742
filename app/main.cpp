// The Korvel shell. It reads no arguments or environment of its own: all of
// its settings are the compiled-in descriptor.

#include "app/application.h"
#include "platform/linux/gtk/desktop_services.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/linux/gtk/x11_hot_keys.h"
#include "platform/linux/file_system_linux.h"
#include "platform/linux/known_folders_linux.h"
#include "platform/linux/processes_linux.h"

int main() {
  auto descriptor = korvel::app::buildDescriptor();
  if (!descriptor) return korvel::app::reportStartupFailure(descriptor.error());
  auto processes = std::make_shared<const korvel::platform::linux_backend::LinuxProcesses>();
  return korvel::app::run(*descriptor,
                          {korvel::platform::linux_backend::createGtkWindowSystem,
                           std::make_shared<korvel::platform::linux_backend::LinuxKnownFolders>(),
                           std::make_shared<korvel::platform::linux_backend::LinuxFileSystem>(),
                           korvel::platform::createCurlTransport, processes,
                           korvel::platform::linux_backend::createGioShellOpen(processes),
                           korvel::platform::linux_backend::createDbusToasts(),
                           korvel::platform::linux_backend::createX11HotKeys,
                           korvel::platform::linux_backend::createGtkClipboard});
}
