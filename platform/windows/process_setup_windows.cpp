#include "platform/windows/process_setup_windows.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

base::Result<void> prepareProcess(std::optional<std::string_view> appIdentity) {
  // "SetDefaultDllDirectories function (libloaderapi.h)": the search of every
  // later LoadLibrary call of the process.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
    return std::unexpected(lastError().context("failed to limit where libraries are found"));
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || !SetCurrentDirectoryW(system))
    return std::unexpected(lastError().context("failed to make the system folder the current folder"));
  if (appIdentity) {
    auto wide = toWide(*appIdentity);
    if (!wide) return base::fail("the application identity is not valid UTF-8");
    // "SetCurrentProcessExplicitAppUserModelID function (shobjidl_core.h)":
    // before any window is shown.
    if (HRESULT hr = SetCurrentProcessExplicitAppUserModelID(wide->c_str()); FAILED(hr))
      return std::unexpected(hresultError(hr, "failed to set the application identity"));
  }
  return {};
}

std::optional<std::string> processAppIdentity() {
  PWSTR id = nullptr;
  if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || !id) return std::nullopt;
  auto text = fromWide(id);
  CoTaskMemFree(id);
  return text;
}

}  // namespace korvel::platform::windows_backend
