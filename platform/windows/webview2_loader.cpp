#include "platform/windows/webview2_loader.h"

#include <shobjidl.h>

#include <utility>

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// The program's own path, however long.
base::Result<std::wstring> programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::unexpected(lastError().context("failed to find the program's path"));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::optional<std::wstring> environmentVariable(std::wstring_view name) {
  const std::wstring key(name);
  const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), size);
  if (n == 0 || n >= size) return std::nullopt;
  value.resize(n);
  return value;
}

// A path in its full form ("..", "." and "/" resolved), as LoadLibraryExW's
// search flags need it.
std::wstring fullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return path;
  full.resize(n);
  return full;
}

}  // namespace

std::optional<std::wstring> SystemRuntimeRegistry::read(RegistryHive hive, RegistryView view, std::wstring_view key,
                                                        std::wstring_view name) const {
  const HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  // REG_EXPAND_SZ comes expanded, as REG_SZ.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_DWORD | (view == RegistryView::Wow32 ? RRF_SUBKEY_WOW6432KEY : 0);
  const std::wstring subKey(key), valueName(name);
  DWORD type = 0, size = 0;
  if (RegGetValueW(root, subKey.c_str(), valueName.c_str(), flags, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type == REG_DWORD) {
    DWORD number = 0;
    size = sizeof number;
    if (RegGetValueW(root, subKey.c_str(), valueName.c_str(), flags, &type, &number, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::to_wstring(number);
  }
  // The value may change between the two calls: ask again while it grows.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(root, subKey.c_str(), valueName.c_str(), flags, &type, text.data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
  return std::nullopt;
}

base::Result<RuntimeSearchInputs> processRuntimeSearchInputs(const RuntimeRegistry& registry) {
  auto path = programPath();
  if (!path) return std::unexpected(std::move(path.error()));
  const std::size_t slash = path->find_last_of(L'\\');
  RuntimeSearchInputs in;
  in.registry = &registry;
  in.environment = environmentVariable;
  in.programFolder = slash == std::wstring::npos ? L"." : path->substr(0, slash);
  PWSTR id = nullptr;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&id)) && id) in.policyNames.emplace_back(id);
  if (id) CoTaskMemFree(id);
  in.policyNames.push_back(slash == std::wstring::npos ? *path : path->substr(slash + 1));
  return in;
}

std::wstring_view runtimeArchitecture() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return L"arm64";
#elif defined(__x86_64__) || defined(_M_X64)
  return L"x64";
#else
  return L"x86";
#endif
}

base::Result<CreateEnvironmentFunction> loadRuntime(const FoundRuntime& runtime, const LoaderOverrides& overrides) {
  const std::wstring library = fullPath(runtimeLibraryPath(runtime.folder, runtimeArchitecture()));
  const std::string shown = fromWideLossy(library);
  const DWORD attributes = GetFileAttributesW(library.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return base::fail("the WebView2 Runtime's library " + shown + " is missing");
  // From this full path only, never through the search path; what the library
  // itself needs comes from its own folder and the system's.
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return std::unexpected(lastError().context("failed to load the WebView2 Runtime's library " + shown));
  auto entry = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(module, kRuntimeEntryPoint)));
  if (!entry) {
    FreeLibrary(module);
    return base::fail("the WebView2 Runtime's library " + shown + " has no " + kRuntimeEntryPoint);
  }
  const int runtimeType = static_cast<int>(runtime.kind);
  return CreateEnvironmentFunction(
      [entry, runtimeType, overrides](PCWSTR, PCWSTR userDataFolder, wv2::ICoreWebView2EnvironmentOptions* options,
                                      wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        if (overrides.additionalBrowserArguments && options) {
          // Added to the app's own arguments, which stay.
          std::wstring arguments;
          LPWSTR own = nullptr;
          if (SUCCEEDED(options->get_AdditionalBrowserArguments(&own)) && own) {
            arguments = own;
            CoTaskMemFree(own);
          }
          if (!arguments.empty()) arguments += L' ';
          arguments += *overrides.additionalBrowserArguments;
          options->put_AdditionalBrowserArguments(arguments.c_str());
        }
        const PCWSTR data = overrides.userDataFolder ? overrides.userDataFolder->c_str() : userDataFolder;
        return entry(TRUE, runtimeType, data, options, handler);
      });
}

}  // namespace korvel::platform::windows_backend
