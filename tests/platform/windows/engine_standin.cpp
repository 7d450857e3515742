// A stand-in for the WebView2 runtime's client library, EmbeddedBrowserWebView.dll,
// for the tests of our loader: it exports the runtime's entry point,
// CreateWebViewEnvironmentWithOptionsInternal, and records each call.
//
// Where it imitates the runtime, it does what Microsoft documents for
// environment creation
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions,
// https://learn.microsoft.com/microsoft-edge/webview2/concepts/threading-model):
//  - it refuses a thread that is not a single-threaded apartment with
//    CO_E_NOTINITIALIZED (RPC_E_CHANGED_MODE in the multithreaded one), and a
//    null handler with E_POINTER;
//  - it never answers inside the call: the completion handler is called
//    later, through the calling thread's message loop (a message-only window
//    of its own, made on that thread).
// The answer is, by default, a failure (E_NOTIMPL: this is not a runtime); a
// test that has the fake runtime (fake_webview2.h) hands the call on to it
// with KorvelStandInForwardTo, and the fake then answers as the runtime would.
//
// Each call is appended, as one line, to the file named by the environment
// variable KORVEL_ENGINE_STANDIN_LOG (UTF-8):
//   check=1 type=0 data=C:\…\com.korvel.app options=yes arguments=--x language=en-US
// ("data=" with nothing after it for a null folder, "options=no" for none).
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/webview2_api.h"

namespace wv2 = korvel::platform::windows_backend::wv2;

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this library's own module

namespace {

wv2::CreateCoreWebView2EnvironmentWithOptionsFn forwardTo = nullptr;

std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string option(wv2::ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (!options || FAILED((options->*getter)(&value))) return {};
  std::string out = utf8(value);
  CoTaskMemFree(value);
  return out;
}

void record(BOOL checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
            wv2::ICoreWebView2EnvironmentOptions* options, bool hadOptions) {
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KORVEL_ENGINE_STANDIN_LOG", path, MAX_PATH) == 0) return;
  std::string line = "check=" + std::to_string(checkRunningInstance) + " type=" + std::to_string(runtimeType) +
                     " data=" + utf8(userDataFolder) + " options=" + (hadOptions ? "yes" : "no") +
                     " arguments=" + option(options, &wv2::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments) +
                     " language=" + option(options, &wv2::ICoreWebView2EnvironmentOptions::get_Language) + "\n";
  FILE* log = _wfopen(path, L"ab");
  if (!log) return;
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
}

constexpr UINT kAnswer = WM_APP + 1;

LRESULT CALLBACK answerWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kAnswer) return DefWindowProcW(window, message, wParam, lParam);
  auto* handler = reinterpret_cast<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(lParam);
  handler->Invoke(E_NOTIMPL, nullptr);
  handler->Release();
  DestroyWindow(window);
  return 0;
}

constexpr wchar_t kAnswerClass[] = L"KorvelEngineStandInAnswer";

// Answers through the calling thread's message loop.
HRESULT answerLater(wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  static const ATOM windowClass = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = answerWindow;
    c.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
    c.lpszClassName = kAnswerClass;
    return RegisterClassW(&c);
  }();
  if (!windowClass) return HRESULT_FROM_WIN32(GetLastError());
  HWND window = CreateWindowExW(0, MAKEINTATOM(windowClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr);
  if (!window) return HRESULT_FROM_WIN32(GetLastError());
  handler->AddRef();
  if (!PostMessageW(window, kAnswer, 0, reinterpret_cast<LPARAM>(handler))) {
    handler->Release();
    DestroyWindow(window);
    return HRESULT_FROM_WIN32(GetLastError());
  }
  return S_OK;
}

}  // namespace

extern "C" {

// Unloaded (the tests load it again, from other folders): the class goes with
// the code it names.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) UnregisterClassW(kAnswerClass, instance);
  return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  wv2::ICoreWebView2EnvironmentOptions* options = nullptr;
  if (environmentOptions) wv2::queryInterface(environmentOptions, &options);
  record(checkRunningInstance, runtimeType, userDataFolder, options, environmentOptions != nullptr);
  HRESULT result = E_POINTER;
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&apartment, &qualifier)) || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
    result = CO_E_NOTINITIALIZED;
  else if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA)
    result = RPC_E_CHANGED_MODE;
  else if (handler)
    result = forwardTo ? forwardTo(nullptr, userDataFolder, options, handler) : answerLater(handler);
  if (options) options->Release();
  return result;
}

// Hands later calls on to `create` (the fake runtime's), or, with null, back
// to the failure answer.
__declspec(dllexport) void KorvelStandInForwardTo(wv2::CreateCoreWebView2EnvironmentWithOptionsFn create) {
  forwardTo = create;
}

}  // extern "C"
