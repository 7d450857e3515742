#include "platform/windows/shell_open_windows.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

class WindowsShellOpen final : public ShellOpen {
 public:
  base::Result<void> open(const OpenRequest& request) const override {
    auto args = shellExecuteArgs(request);
    if (!args) return std::unexpected(std::move(args.error()));
    auto file = toWide(args->file);
    std::optional<std::wstring> parameters;
    if (args->parameters) parameters = toWide(*args->parameters);
    if (!file || (args->parameters && !parameters)) return std::unexpected(systemError(ERROR_NO_UNICODE_TRANSLATION));
    // The shell may start the handler through COM; this thread is a pool
    // thread of its own, so it enters the apartment for the call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", file->c_str(), parameters ? parameters->c_str() : nullptr, nullptr, SW_SHOW));
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (result > 32) return {};
    // Old shells report some failures only by the result's small number.
    return std::unexpected(systemError(error != ERROR_SUCCESS ? error : static_cast<DWORD>(result)));
  }
};

}  // namespace

std::shared_ptr<const ShellOpen> createWindowsShellOpen() { return std::make_shared<WindowsShellOpen>(); }

}  // namespace korvel::platform::windows_backend
