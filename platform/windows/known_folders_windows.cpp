#include "platform/windows/known_folders_windows.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/file_system_windows.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

const KNOWNFOLDERID& idOf(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Music: return FOLDERID_Music;
    case KnownFolder::LocalAppData: return FOLDERID_LocalAppData;
    case KnownFolder::RoamingAppData: return FOLDERID_RoamingAppData;
    case KnownFolder::Desktop: return FOLDERID_Desktop;
    case KnownFolder::Documents: return FOLDERID_Documents;
    case KnownFolder::Downloads: return FOLDERID_Downloads;
    case KnownFolder::Profile: return FOLDERID_Profile;
    case KnownFolder::Pictures: return FOLDERID_Pictures;
    case KnownFolder::Public: return FOLDERID_Public;
    case KnownFolder::Templates: return FOLDERID_Templates;
    case KnownFolder::Videos: return FOLDERID_Videos;
  }
  return FOLDERID_Profile;
}

using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);

// A folder's long form: the system may give it by 8.3 short names
// ("C:\Users\ANNSMI~1\AppData\Local\Temp\", from a %TMP% written so), a form
// the file scope refuses for paths not there yet. Where it cannot be had,
// the path stays as given.
std::wstring longFormOf(std::wstring path) {
  std::wstring longForm(path.size() + 1, L'\0');
  while (true) {
    DWORD n = GetLongPathNameW(path.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
    if (n == 0) return path;
    if (n < longForm.size()) {
      longForm.resize(n);
      return longForm;
    }
    longForm.assign(n + 1, L'\0');
  }
}

}  // namespace

std::optional<std::string> WindowsKnownFolders::knownFolder(KnownFolder folder) const {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(idOf(folder), 0, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path) out = fromWide(path);
  CoTaskMemFree(path);
  return out;
}

base::Result<std::string> systemTempPath() {
  // GetTempPath2W where the system has it (a folder of its own for processes
  // running as SYSTEM), else GetTempPathW.
  static const auto temp2 = reinterpret_cast<GetTempPath2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  std::wstring buffer(MAX_PATH + 1, L'\0');
  while (true) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD n = temp2 ? temp2(size, buffer.data()) : GetTempPathW(size, buffer.data());
    if (n == 0) return std::unexpected(lastError());
    if (n < size) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  buffer = longFormOf(std::move(buffer));
  auto text = fromWide(buffer);
  if (!text) return base::fail("path contains invalid UTF-8 characters");
  return *text;
}

base::Result<std::string> WindowsKnownFolders::tempPath() const { return systemTempPath(); }

std::optional<std::string> WindowsKnownFolders::executablePath() const {
  std::call_once(executableOnce_, [this] {
    std::wstring module(MAX_PATH, L'\0');
    while (true) {
      DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
      if (n == 0) return;
      if (n < module.size()) {
        module.resize(n);
        break;
      }
      module.resize(module.size() * 2);
    }
    Handle h(CreateFileW(module.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return;
    auto final = finalPathOf(h.get());
    if (final) executable_ = fromWide(*final);
  });
  return executable_;
}

base::Result<std::string> WindowsKnownFolders::currentDirectory() const {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return std::unexpected(lastError());
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);
  }
  buffer = longFormOf(std::move(buffer));
  auto text = fromWide(buffer);
  if (!text) return base::fail("path contains invalid UTF-8 characters");
  return *text;
}

}  // namespace korvel::platform::windows_backend
