#include "app/system_platform.h"

#include "commands/toast.h"
#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/process_setup_windows.h"
#include "platform/windows/processes_windows.h"
#include "platform/windows/shell_open_windows.h"
#include "platform/windows/toasts_windows.h"
#include "platform/windows/ui/win32_hot_keys.h"
#include "platform/windows/ui/win32_window_system.h"

namespace korvel::app {

Platform systemPlatform() {
  namespace win = platform::windows_backend;
  // The window system the application makes first; the clipboard is its.
  auto windowSystem = std::make_shared<platform::WindowSystem*>(nullptr);
  auto knownFolders = std::make_shared<win::WindowsKnownFolders>();
  return {[windowSystem]() -> base::Result<std::unique_ptr<platform::WindowSystem>> {
            auto made = win::createWin32WindowSystem();
            if (made) *windowSystem = made->get();
            return made;
          },
          knownFolders,
          std::make_shared<win::WindowsFileSystem>(),
          platform::createCurlTransport,
          std::make_shared<const win::WindowsProcesses>(),
          win::createWindowsShellOpen(),
          win::createWinRtToasts(),
          [] { return std::shared_ptr<platform::HotKeys>(win::createWin32HotKeys()); },
          [windowSystem] { return win::createWin32Clipboard(**windowSystem); },
          // Where libraries come from, the current folder and, when installed,
          // the identity the shortcut and the notifications carry (a
          // development build's notifications go under another).
          [knownFolders](const descriptor::AppDescriptor& d) {
            std::optional<std::string_view> identity;
            if (auto exe = knownFolders->executablePath(); exe && commands::toastIdentity(*exe, d.identifier) == d.identifier)
              identity = d.identifier;
            return win::prepareProcess(identity);
          }};
}

}  // namespace korvel::app
