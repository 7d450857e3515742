#pragma once
// The web view on Windows: Microsoft Edge WebView2, hosted in a Win32 window
// through our own declarations of its COM interfaces.

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/webview2_api.h"
#include "platform/windows/webview2_loader.h"

namespace korvel::platform::windows_backend {

// The sentence that ends start-up on a machine without the runtime.
inline constexpr std::string_view kInstallRuntime =
    "the Microsoft Edge WebView2 Runtime is not installed: install it from "
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703 and start Korvel again";
// The one after the reason why the runtime found cannot be started (too old,
// or its library missing or broken).
inline constexpr std::string_view kRepairRuntime =
    "the Microsoft Edge WebView2 Runtime cannot be started: install it from "
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703 and start Korvel again";

// Where the engine comes from: the function that creates its environment
// (our loader's, or a test's), and the folder of a fixed-version runtime, if
// one is to be passed to it.
struct WebView2Engine {
  CreateEnvironmentFunction createEnvironment;
  std::optional<std::wstring> browserFolder;
};

// The address local content has in this engine: "https://{scheme}.localhost".
std::string localOriginFor(std::string_view scheme);

class TextScaleSource;

// Makes the view in `window`: the environment and the controller are created
// asynchronously (the window's loop delivers them); scripts evaluated before
// then wait. A failure to start creating fails here, a later one reaches
// `events.onFailed`. The engine draws at the window's monitor scale times the
// user's text size, from `textScale` (null: the normal size) or else the
// system's setting, and follows both.
base::Result<std::unique_ptr<EmbeddedView>> createWebView2View(HWND window, const WindowOptions& options,
                                                               EmbeddedViewEvents events, const WebView2Engine& engine,
                                                               std::shared_ptr<TextScaleSource> textScale);
base::Result<std::unique_ptr<EmbeddedView>> createWebView2View(HWND window, const WindowOptions& options,
                                                               EmbeddedViewEvents events, const WebView2Engine& engine);

// The engine of this machine, found and loaded by our own loader
// (platform/windows/webview2_loader.h): a fixed-version runtime named by the
// loader's environment variable or policy, else the installed runtime by
// channel. Fails with kInstallRuntime when there is none, and with the reason
// and kRepairRuntime when the runtime found is too old or cannot be loaded.
// A WebView2Loader.dll beside the program is never loaded: nothing ships
// one, and a DLL loaded from the program's folder only because it is there is
// one a user or another program could have put there.
base::Result<WebView2Engine> findEngine(const RuntimeRegistry& registry);
base::Result<WebView2Engine> findEngine();

}  // namespace korvel::platform::windows_backend
