#include <windows.h>

#include "platform/os_info.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/win_text.h"

namespace korvel::platform {

OsInfo osInfo() {
  // The architecture the program was built for, which is the one it runs as.
#if defined(__x86_64__) || defined(_M_X64)
  return {"win32", "Windows_NT", "x86_64"};
#elif defined(__aarch64__) || defined(_M_ARM64)
  return {"win32", "Windows_NT", "aarch64"};
#else
  return {"win32", "Windows_NT", "x86"};
#endif
}

std::string osVersion() {
  // RtlGetVersion reports the real version whatever the program's manifest
  // says (GetVersionEx would stop at the versions the manifest names).
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll");
  if (!ntdll) return "Unknown";
  auto get = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!get) return "Unknown";
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;  // 284
  if (get(&info) < 0) return "Unknown";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

base::Result<std::string> tempDir() { return windows_backend::systemTempPath(); }

std::optional<std::string> userLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};  // 85, the terminator included
  int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (n < 2) return std::nullopt;
  return windows_backend::fromWide(std::wstring_view(name, static_cast<std::size_t>(n - 1)));
}

}  // namespace korvel::platform
