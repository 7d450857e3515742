#pragma once
// The web view on Windows: Microsoft Edge WebView2, hosted in a Win32 window
// through our own declarations of its COM interfaces.

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/webview2_api.h"

namespace korvel::platform::windows_backend {

// The sentence that ends start-up on a machine without the runtime.
inline constexpr std::string_view kInstallRuntime =
    "the Microsoft Edge WebView2 Runtime is not installed: install it from "
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703 and start Korvel again";

// Where the engine comes from: the function that creates its environment
// (the loader's), and the folder of a fixed-version runtime, if one is used.
struct WebView2Engine {
  wv2::CreateCoreWebView2EnvironmentWithOptionsFn createEnvironment = nullptr;
  std::optional<std::wstring> browserFolder;
};

// The address local content has in this engine: "https://{scheme}.localhost".
std::string localOriginFor(std::string_view scheme);

// Makes the view in `window`: the environment and the controller are created
// asynchronously (the window's loop delivers them); scripts evaluated before
// then wait. A failure to start creating fails here, a later one reaches
// `events.onFailed`.
base::Result<std::unique_ptr<EmbeddedView>> createWebView2View(HWND window, const WindowOptions& options,
                                                               EmbeddedViewEvents events, const WebView2Engine& engine);

// The installed runtime's version from the registry (per machine in the 32-
// and 64-bit views, then per user), if one is installed.
std::optional<std::wstring> installedRuntimeVersion();

// The engine of this machine: the installed runtime through the loader that
// ships beside the program (WebView2Loader.dll, loaded from the program's own
// folder only); fails with kInstallRuntime when no runtime is installed.
base::Result<WebView2Engine> findEngine();

}  // namespace korvel::platform::windows_backend
