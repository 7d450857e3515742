#include "platform/windows/shell_open_windows.h"

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// The system error for the small number a shell gives in hInstApp when it
// sets no last error: most are the system's codes already (file or path not
// found, access denied, out of memory), the rest are the shell's own.
DWORD shellError(INT_PTR code) {
  switch (code) {
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return static_cast<DWORD>(code);
  }
}

class WindowsShellOpen final : public ShellOpen {
 public:
  WindowsShellOpen(OwnerWindow owner, ShellExecuteCall execute) : owner_(std::move(owner)), execute_(std::move(execute)) {}

  base::Result<void> open(const OpenRequest& request) const override {
    auto args = shellExecuteArgs(request);
    if (!args) return std::unexpected(std::move(args.error()));
    auto file = toWide(args->file);
    std::optional<std::wstring> parameters;
    if (args->parameters) parameters = toWide(*args->parameters);
    if (!file || (args->parameters && !parameters)) return std::unexpected(systemError(ERROR_NO_UNICODE_TRANSLATION));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The call returns once the shell is done (it may hand the request on
    // through DDE or a COM server that would otherwise still be working
    // after this pool thread left its apartment); it shows no box of its own
    // (the page gets the error and says it in its own words); and whatever
    // it starts belongs to the program's window.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = owner_ ? owner_() : nullptr;
    info.lpVerb = L"open";
    info.lpFile = file->c_str();
    info.lpParameters = parameters ? parameters->c_str() : nullptr;
    info.nShow = SW_SHOWNORMAL;
    // The shell may start the handler through COM; this thread is a pool
    // thread of its own, so it enters the apartment for the call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SetLastError(ERROR_SUCCESS);
    const BOOL done = execute_(info);
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (done) return {};
    // Some shells report a failure only by the small number in hInstApp.
    return std::unexpected(
        systemError(error != ERROR_SUCCESS ? error : shellError(reinterpret_cast<INT_PTR>(info.hInstApp))));
  }

 private:
  OwnerWindow owner_;
  ShellExecuteCall execute_;
};

}  // namespace

HWND processWindow() {
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground && GetWindowThreadProcessId(foreground, &process) && process == GetCurrentProcessId())
    return GetAncestor(foreground, GA_ROOTOWNER);
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD owner = 0;
        if (GetWindowThreadProcessId(window, &owner) && owner == GetCurrentProcessId() && IsWindowVisible(window) &&
            !GetWindow(window, GW_OWNER)) {
          *reinterpret_cast<HWND*>(data) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::shared_ptr<const ShellOpen> createWindowsShellOpen(OwnerWindow owner, ShellExecuteCall execute) {
  return std::make_shared<WindowsShellOpen>(std::move(owner), std::move(execute));
}

}  // namespace korvel::platform::windows_backend
