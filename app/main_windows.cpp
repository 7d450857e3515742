// The Korvel shell on Windows. It reads no arguments or environment of its
// own: all of its settings are the compiled-in descriptor.

#include "app/application.h"
#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/processes_windows.h"
#include "platform/windows/shell_open_windows.h"
#include "platform/windows/toasts_windows.h"
#include "platform/windows/ui/win32_hot_keys.h"
#include "platform/windows/ui/win32_window_system.h"

int main() {
  namespace win = korvel::platform::windows_backend;
  auto descriptor = korvel::app::buildDescriptor();
  if (!descriptor) return korvel::app::reportStartupFailure(descriptor.error());
  // The window system the application makes first; the clipboard is its.
  korvel::platform::WindowSystem* windowSystem = nullptr;
  korvel::app::Platform platform{
      [&windowSystem]() -> korvel::base::Result<std::unique_ptr<korvel::platform::WindowSystem>> {
        auto made = win::createWin32WindowSystem();
        if (made) windowSystem = made->get();
        return made;
      },
      std::make_shared<win::WindowsKnownFolders>(),
      std::make_shared<win::WindowsFileSystem>(),
      korvel::platform::createCurlTransport,
      std::make_shared<const win::WindowsProcesses>(),
      win::createWindowsShellOpen(),
      win::createWinRtToasts(),
      [] { return std::shared_ptr<korvel::platform::HotKeys>(win::createWin32HotKeys()); },
      [&windowSystem] { return win::createWin32Clipboard(*windowSystem); }};
  return korvel::app::run(*descriptor, platform);
}
