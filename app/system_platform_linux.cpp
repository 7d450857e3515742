#include "app/system_platform.h"

#include "platform/linux/file_system_linux.h"
#include "platform/linux/gtk/desktop_services.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/linux/gtk/x11_hot_keys.h"
#include "platform/linux/known_folders_linux.h"
#include "platform/linux/processes_linux.h"

namespace korvel::app {

Platform systemPlatform() {
  namespace linux_backend = platform::linux_backend;
  auto processes = std::make_shared<const linux_backend::LinuxProcesses>();
  return {linux_backend::createGtkWindowSystem,
          std::make_shared<linux_backend::LinuxKnownFolders>(),
          std::make_shared<linux_backend::LinuxFileSystem>(),
          platform::createCurlTransport,
          processes,
          linux_backend::createGioShellOpen(processes),
          linux_backend::createDbusToasts(),
          linux_backend::createX11HotKeys,
          linux_backend::createGtkClipboard};
}

}  // namespace korvel::app
