// The Windows program's backends for the end-to-end tests. The web engine is
// the fake WebView2 runtime (tests/platform/windows/fake_webview2.*) playing
// its pages through the page host named by KORVEL_PAGE_HOST
// (chromium_page_host.mjs: headless Chromium), so that the real application,
// bridge and page scripts meet real pages under Wine. KORVEL_E2E_PROFILE and
// KORVEL_E2E_TEMP, when set, are the user's profile and the temporary folder
// (scripts/windows-e2e.sh gives the test's HOME and TMPDIR there): the
// profile's known folders are the Windows defaults under it.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/system_platform.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/ui/webview2_view.h"
#include "platform/windows/ui/win32_window_system.h"
#include "platform/windows/win_text.h"
#include "tests/e2e/e2e_platform.h"
#include "tests/platform/windows/fake_webview2.h"

namespace korvel::e2e {

namespace {

namespace win = platform::windows_backend;
using platform::KnownFolder;

// The system's known folders, with the profile's own under a given profile.
class ProfileFolders final : public platform::KnownFolders {
 public:
  ProfileFolders(std::shared_ptr<const platform::KnownFolders> system, std::string profile)
      : system_(std::move(system)), profile_(std::move(profile)) {}

  std::optional<std::string> knownFolder(KnownFolder folder) const override {
    switch (folder) {
      case KnownFolder::Profile: return profile_;
      case KnownFolder::LocalAppData: return profile_ + "\\AppData\\Local";
      case KnownFolder::RoamingAppData: return profile_ + "\\AppData\\Roaming";
      case KnownFolder::Desktop: return profile_ + "\\Desktop";
      case KnownFolder::Documents: return profile_ + "\\Documents";
      case KnownFolder::Downloads: return profile_ + "\\Downloads";
      case KnownFolder::Music: return profile_ + "\\Music";
      case KnownFolder::Pictures: return profile_ + "\\Pictures";
      case KnownFolder::Videos: return profile_ + "\\Videos";
      case KnownFolder::Templates: return profile_ + "\\AppData\\Roaming\\Microsoft\\Windows\\Templates";
      case KnownFolder::Public: return system_->knownFolder(folder);
    }
    return std::nullopt;
  }
  base::Result<std::string> tempPath() const override { return system_->tempPath(); }
  std::optional<std::string> executablePath() const override { return system_->executablePath(); }
  base::Result<std::string> currentDirectory() const override { return system_->currentDirectory(); }

 private:
  std::shared_ptr<const platform::KnownFolders> system_;
  std::string profile_;
};

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The end of standard input is the request to end that SIGTERM is on Linux
// (scripts/windows-e2e.sh closes it then): the loop ends as when the last
// window closes, and the usual shutdown runs.
void stopAtEndOfInput(platform::WindowSystem& windowSystem) {
  std::thread([&windowSystem] {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    windowSystem.mainThread().post([&windowSystem] { windowSystem.quit(0); });
  }).detach();
}

// The fake runtime lives as long as the program: its thread is this one.
std::unique_ptr<testing::fake_webview2::FakeWebView2Runtime> runtime;

}  // namespace

std::optional<app::Platform> platform() {
  using testing::fake_webview2::FakeWebView2Runtime;
  // The lines the tests read end with "\n", as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  const auto host = FakeWebView2Runtime::pageHostAddress();
  if (!host) {
    std::fprintf(stderr, "korvel-e2e: no page host (KORVEL_PAGE_HOST): start it through scripts/windows-e2e.sh\n");
    return std::nullopt;
  }
  // The temporary folder is the process's TMP, which GetTempPathW reads first.
  if (auto temp = variable("KORVEL_E2E_TEMP")) {
    auto wide = win::toWide(*temp);
    if (wide) {
      SetEnvironmentVariableW(L"TMP", wide->c_str());
      SetEnvironmentVariableW(L"TEMP", wide->c_str());
    }
  }
  runtime = std::make_unique<FakeWebView2Runtime>();
  if (auto failed = runtime->playPages(*host)) {
    std::fprintf(stderr, "korvel-e2e: %s\n", failed->c_str());
    return std::nullopt;
  }
  app::Platform platform = app::systemPlatform();
  // The window system, with the fake engine's views; the clipboard is its.
  auto windowSystem = std::make_shared<platform::WindowSystem*>(nullptr);
  platform.windowSystem = [windowSystem]() -> base::Result<std::unique_ptr<platform::WindowSystem>> {
    auto made = win::createWin32WindowSystem([](HWND window, const platform::WindowOptions& options,
                                                win::EmbeddedViewEvents events) {
      return win::createWebView2View(window, options, std::move(events),
                                     win::WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
    });
    if (made) {
      *windowSystem = made->get();
      if (variable("KORVEL_E2E_STOP_ON_INPUT_END")) stopAtEndOfInput(**windowSystem);
    }
    return made;
  };
  platform.clipboard = [windowSystem] { return win::createWin32Clipboard(**windowSystem); };
  if (auto profile = variable("KORVEL_E2E_PROFILE")) {
    platform.knownFolders = std::make_shared<ProfileFolders>(platform.knownFolders, *profile);
    if (auto wide = win::toWide(*profile)) SetEnvironmentVariableW(L"USERPROFILE", wide->c_str());
  }
  return platform;
}

}  // namespace korvel::e2e
