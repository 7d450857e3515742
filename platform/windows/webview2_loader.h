#pragma once
// Our own WebView2 loader: the runtime chosen by webview2_runtime_search.h from
// this process's registry, environment and folder, and started through its
// client library, so that the program needs none of Microsoft's files beside
// it.
//
// The runtime's client library,
// `{version folder}\EBWebView\{architecture}\EmbeddedBrowserWebView.dll`,
// exports CreateWebViewEnvironmentWithOptionsInternal: what Microsoft's
// loader calls once it has found the runtime. It takes the user data folder,
// the environment options and the completion handler of
// CreateCoreWebView2EnvironmentWithOptions
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions),
// after two of its own: checkRunningInstance, which the loader passes as
// TRUE, and the runtime's kind (0 installed, 1 fixed version). The handler is
// called later, through the calling thread's message loop.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/windows/webview2_api.h"
#include "platform/windows/webview2_runtime_search.h"

namespace korvel::platform::windows_backend {

// The runtime client library's entry point and its type.
inline constexpr char kRuntimeEntryPoint[] = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateWebViewEnvironmentWithOptionsInternalFn =
    HRESULT(STDAPICALLTYPE*)(BOOL checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
                             IUnknown* environmentOptions,
                             wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// What creates the engine's environment, with the arguments of
// CreateCoreWebView2EnvironmentWithOptions: Microsoft's loader function, ours
// (loadRuntime), or a test's.
using CreateEnvironmentFunction =
    std::function<HRESULT(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                          wv2::ICoreWebView2EnvironmentOptions* options,
                          wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// This machine's registry, through RegGetValueW.
class SystemRuntimeRegistry final : public RuntimeRegistry {
 public:
  std::optional<std::wstring> read(RegistryHive hive, RegistryView view, std::wstring_view key,
                                   std::wstring_view name) const override;
};

// The search's inputs for this process: `registry`, its environment, its
// folder, and the IDs its policies may be recorded under (its explicit user
// model ID when it has one, its file name).
base::Result<RuntimeSearchInputs> processRuntimeSearchInputs(const RuntimeRegistry& registry);

// The runtime's architecture folder for this program: "x64", "x86" or "arm64".
std::wstring_view runtimeArchitecture();

// Loads the client library of `runtime` (from its full path only; its
// dependencies from its own folder and the system's) and makes the function
// that creates environments through it: the user data folder and the options
// pass through, except where `overrides` replace them; the browser folder
// argument is not used, the runtime being chosen already. Fails, saying why,
// when the library is missing, does not load, or lacks the entry point. The
// library stays loaded for the life of the process: the environments it
// makes live in it.
base::Result<CreateEnvironmentFunction> loadRuntime(const FoundRuntime& runtime, const LoaderOverrides& overrides);

}  // namespace korvel::platform::windows_backend
