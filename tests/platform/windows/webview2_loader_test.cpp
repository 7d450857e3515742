// Our own WebView2 loader. The search's rules as tables, with the registry,
// the environment and the program's folder given (this part builds on any
// system); on Windows, the real path: the registry reader, and the runtime's
// client library loaded from a runtime folder laid out as the runtime's, with
// the stand-in library of engine_standin.cpp in it, up to an environment
// created through the message loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/webview2_runtime_search.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/windows/ui/webview2_view.h"
#include "platform/windows/ui/win32_window_system.h"
#include "platform/windows/win_text.h"
#include "tests/platform/windows/fake_webview2.h"
#include "tests/platform/windows/win32_test_support.h"
#endif

namespace korvel::platform::windows_backend {
namespace {

// The channels' product codes, as Microsoft's distribution guide gives them.
constexpr wchar_t kStable[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBeta[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr wchar_t kDev[] = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr wchar_t kCanary[] = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

constexpr auto HKLM = RegistryHive::LocalMachine;
constexpr auto HKCU = RegistryHive::CurrentUser;

struct Value {
  RegistryHive hive;
  RegistryView view;
  std::wstring key, name, data;
};

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A registry of given values; key and value names compare without case, as
// the system's do.
class TableRegistry final : public RuntimeRegistry {
 public:
  explicit TableRegistry(std::vector<Value> values) : values_(std::move(values)) {}
  std::optional<std::wstring> read(RegistryHive hive, RegistryView view, std::wstring_view key,
                                   std::wstring_view name) const override {
    for (const auto& v : values_)
      if (v.hive == hive && v.view == view && lower(v.key) == lower(std::wstring(key)) &&
          lower(v.name) == lower(std::wstring(name)))
        return v.data;
    return std::nullopt;
  }

 private:
  std::vector<Value> values_;
};

// Edge Update's record of a channel's install, where it keeps it: the 32-bit view.
std::vector<Value> install(RegistryHive hive, const wchar_t* channel, std::wstring pv, std::wstring folder,
                           RegistryView view = RegistryView::Wow32) {
  return {{hive, view, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(channel), L"pv", pv},
          {hive, view, L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(channel), L"EBWebView",
           folder}};
}
std::vector<Value> policy(RegistryHive hive, std::wstring setting, std::wstring id, std::wstring data) {
  return {{hive, RegistryView::Native, L"Software\\Policies\\Microsoft\\Edge\\WebView2\\" + setting, id, data}};
}
std::vector<Value> loaderOverride(RegistryHive hive, std::wstring id, std::wstring name, std::wstring data) {
  return {{hive, RegistryView::Native, L"Software\\Policies\\Microsoft\\EmbeddedBrowserWebView\\LoaderOverride\\" + id,
           name, data}};
}
std::vector<Value> operator+(std::vector<Value> a, const std::vector<Value>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Environment = std::map<std::wstring, std::wstring>;

RuntimeSearchInputs inputs(const TableRegistry& registry, const Environment& environment) {
  RuntimeSearchInputs in;
  in.registry = &registry;
  in.environment = [environment](std::wstring_view name) -> std::optional<std::wstring> {
    auto found = environment.find(std::wstring(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  in.programFolder = L"C:\\Program Files\\Korvel";
  in.policyNames = {L"com.korvel.app", L"korvel.exe"};
  return in;
}

const std::wstring kFolder120 = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
const std::wstring kUserFolder = L"C:\\Users\\ada\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4";
const std::wstring kBetaFolder = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView Beta\\Application\\122.0.2365.8";
const std::wstring kCanaryFolder = L"C:\\Users\\ada\\AppData\\Local\\Microsoft\\EdgeWebView SxS\\Application\\124.0.2420.0";

FoundRuntime installed(std::wstring channel, std::wstring version, std::wstring folder, bool perUser) {
  return {std::move(folder), RuntimeKind::Installed, std::move(channel), std::move(version), perUser};
}
FoundRuntime fixed(std::wstring folder) { return {std::move(folder), RuntimeKind::FixedVersion, L"", L"", false}; }
std::unexpected<RuntimeSearchFailure> failure(RuntimeSearchFailure::Reason reason, std::wstring detail = L"") {
  return std::unexpected(RuntimeSearchFailure{reason, std::move(detail)});
}
using Reason = RuntimeSearchFailure::Reason;

std::string show(const std::expected<FoundRuntime, RuntimeSearchFailure>& r) {
  std::wstring text;
  if (r) {
    text = L"found " + r->folder + L" kind " + std::to_wstring(static_cast<int>(r->kind)) + L" " + r->channel + L" " +
           r->version + (r->perUser ? L" per user" : L" per machine");
  } else {
    text = L"failure " + std::to_wstring(static_cast<int>(r.error().reason)) + L" " + r.error().detail;
  }
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

TEST(WebView2RuntimeSearch, FindsTheRuntimeAsMicrosoftsLoaderDoes) {
  struct Case {
    const char* name;
    std::vector<Value> registry;
    Environment environment;
    std::expected<FoundRuntime, RuntimeSearchFailure> expected;
  };
  const Case cases[] = {
      {"nothing registered", {}, {}, failure(Reason::NotInstalled)},
      {"Stable per machine", install(HKLM, kStable, L"120.0.2210.91", kFolder120), {},
       installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"Stable per user", install(HKCU, kStable, L"121.0.2277.4", kUserFolder), {},
       installed(L"Stable", L"121.0.2277.4", kUserFolder, true)},
      {"per machine before per user in one channel",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kStable, L"121.0.2277.4", kUserFolder), {},
       installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"a folder recorded with a closing backslash", install(HKLM, kStable, L"120.0.2210.91", kFolder120 + L"\\"), {},
       installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"pv 0.0.0.0 per machine and empty per user: uninstalled",
       install(HKLM, kStable, L"0.0.0.0", kFolder120) + install(HKCU, kStable, L"", kUserFolder), {},
       failure(Reason::NotInstalled)},
      {"pv that is not a version", install(HKLM, kStable, L"120.0", kFolder120), {}, failure(Reason::NotInstalled)},
      {"a version without its folder", install(HKLM, kStable, L"120.0.2210.91", L""), {},
       failure(Reason::NotInstalled)},
      {"recorded in the 64-bit view only: not where Edge Update keeps it",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120, RegistryView::Native), {}, failure(Reason::NotInstalled)},
      {"an uninstalled Stable, then Beta",
       install(HKLM, kStable, L"0.0.0.0", kFolder120) + install(HKLM, kBeta, L"122.0.2365.8", kBetaFolder), {},
       installed(L"Beta", L"122.0.2365.8", kBetaFolder, false)},
      {"Canary only", install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder), {},
       installed(L"Canary", L"124.0.2420.0", kCanaryFolder, true)},
      {"Stable before Canary",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder),
       {}, installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"the preference 1 from the environment reverses the order",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder),
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}}, installed(L"Canary", L"124.0.2420.0", kCanaryFolder, true)},
      {"reversed, Dev before Beta",
       install(HKLM, kBeta, L"122.0.2365.8", kBetaFolder) + install(HKLM, kDev, L"123.0.2400.1", L"D:\\Dev\\123.0.2400.1"),
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}},
       installed(L"Dev", L"123.0.2400.1", L"D:\\Dev\\123.0.2400.1", false)},
      {"the preference from the policy, as a number, for every app",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder) +
           policy(HKLM, L"ReleaseChannelPreference", L"*", L"1"),
       {}, installed(L"Canary", L"124.0.2420.0", kCanaryFolder, true)},
      {"the environment's preference 0 wins over the policy's 1",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder) +
           policy(HKLM, L"ReleaseChannelPreference", L"*", L"1"),
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"0"}}, installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"the channel search kind 1 reverses the order",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder),
       {{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"1"}}, installed(L"Canary", L"124.0.2420.0", kCanaryFolder, true)},
      {"the search kind 0 wins over the older preference 1",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder) +
           policy(HKLM, L"ReleaseChannelPreference", L"*", L"1"),
       {{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"0"}}, installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"the release channels keep the search to those named",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder),
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"3"}}, installed(L"Canary", L"124.0.2420.0", kCanaryFolder, true)},
      {"release channels from the policy, an unknown entry counting as Stable",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKLM, kDev, L"123.0.2400.1", L"D:\\Dev\\123.0.2400.1") +
           policy(HKLM, L"ReleaseChannels", L"*", L"2, x"),
       {}, installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"release channels none of which is installed", install(HKLM, kStable, L"120.0.2210.91", kFolder120),
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"1,2"}}, failure(Reason::NotInstalled)},
      {"a preference policy for another program counts for nothing",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120) + install(HKCU, kCanary, L"124.0.2420.0", kCanaryFolder) +
           policy(HKLM, L"ReleaseChannelPreference", L"other.exe", L"1"),
       {}, installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"too old a Stable is passed over for Beta",
       install(HKLM, kStable, L"88.0.705.81", kFolder120) + install(HKLM, kBeta, L"122.0.2365.8", kBetaFolder), {},
       installed(L"Beta", L"122.0.2365.8", kBetaFolder, false)},
      {"the minimum itself is enough", install(HKLM, kStable, L"89.0.774.44", kFolder120), {},
       installed(L"Stable", L"89.0.774.44", kFolder120, false)},
      {"only versions below the minimum: the newest is named",
       install(HKLM, kStable, L"86.0.622.38", kFolder120) + install(HKCU, kDev, L"89.0.774.8", kUserFolder), {},
       failure(Reason::TooOld, L"Dev 89.0.774.8")},
      {"a fixed version from the environment, absolute, before any install",
       install(HKLM, kStable, L"120.0.2210.91", kFolder120),
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"D:\\Runtimes\\118.0.2088.76\\"}},
       fixed(L"D:\\Runtimes\\118.0.2088.76")},
      {"a fixed version, relative: under the program's folder", {},
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"runtime/118.0.2088.76"}},
       fixed(L"C:\\Program Files\\Korvel\\runtime\\118.0.2088.76")},
      {"a fixed version, relative from here", {}, {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L".\\runtime"}},
       fixed(L"C:\\Program Files\\Korvel\\runtime")},
      {"a fixed version on a share", {}, {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"\\\\server\\runtimes\\118"}},
       fixed(L"\\\\server\\runtimes\\118")},
      {"an empty variable is no setting", install(HKLM, kStable, L"120.0.2210.91", kFolder120),
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L""}}, installed(L"Stable", L"120.0.2210.91", kFolder120, false)},
      {"a fixed version from the policy under the program's file name",
       policy(HKCU, L"BrowserExecutableFolder", L"*", L"D:\\Anyone") +
           policy(HKCU, L"BrowserExecutableFolder", L"korvel.exe", L"D:\\Korvel"),
       {}, fixed(L"D:\\Korvel")},
      {"the app's user model ID before the file name",
       policy(HKLM, L"BrowserExecutableFolder", L"korvel.exe", L"D:\\ByName") +
           policy(HKLM, L"BrowserExecutableFolder", L"com.korvel.app", L"D:\\ById"),
       {}, fixed(L"D:\\ById")},
      {"per machine before per user",
       policy(HKCU, L"BrowserExecutableFolder", L"com.korvel.app", L"D:\\User") +
           policy(HKLM, L"BrowserExecutableFolder", L"*", L"D:\\Machine"),
       {}, fixed(L"D:\\Machine")},
      {"the environment before the policy", policy(HKLM, L"BrowserExecutableFolder", L"*", L"D:\\Policy"),
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"D:\\Variable"}}, fixed(L"D:\\Variable")},
      {"a fixed version from the loader override", loaderOverride(HKCU, L"korvel.exe", L"browserExecutableFolder", L"D:\\Override"),
       {}, fixed(L"D:\\Override")},
      {"the Edge browser's own folder is refused", {},
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91"}},
       failure(Reason::EdgeBrowserFolder, L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91")},
      {"so is its application folder, in any case and reached relatively", {},
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"edge\\APPLICATION"}},
       failure(Reason::EdgeBrowserFolder, L"C:\\Program Files\\Korvel\\edge\\APPLICATION")},
      {"while the WebView2 runtime's own folder is not the browser's", {},
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", kFolder120}}, fixed(kFolder120)},
  };
  for (const auto& c : cases) {
    TableRegistry registry(c.registry);
    EXPECT_EQ(show(findRuntime(inputs(registry, c.environment))), show(c.expected)) << c.name;
  }

  // Every usable install, in the order preferred: the next one is there for
  // a record whose files are gone.
  TableRegistry several(install(HKCU, kBeta, L"122.0.2365.8", kBetaFolder) +
                        install(HKCU, kStable, L"121.0.2277.4", kUserFolder) +
                        install(HKLM, kStable, L"120.0.2210.91", kFolder120) +
                        install(HKLM, kDev, L"88.0.705.81", L"D:\\Dev\\88"));
  auto all = findRuntimes(inputs(several, {}));
  ASSERT_TRUE(all);
  std::vector<std::string> order;
  for (const auto& runtime : *all) order.push_back(show(runtime));
  EXPECT_EQ(order, (std::vector<std::string>{show(installed(L"Stable", L"120.0.2210.91", kFolder120, false)),
                                             show(installed(L"Stable", L"121.0.2277.4", kUserFolder, true)),
                                             show(installed(L"Beta", L"122.0.2365.8", kBetaFolder, true))}));
}

TEST(WebView2RuntimeSearch, UserDataFolderAndArgumentsComeFromTheEnvironmentOrThePolicies) {
  struct Case {
    const char* name;
    std::vector<Value> registry;
    Environment environment;
    LoaderOverrides expected;
  };
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"from the environment, a relative folder under the program's",
       {},
       {{L"WEBVIEW2_USER_DATA_FOLDER", L"data"}, {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=de"}},
       {L"C:\\Program Files\\Korvel\\data", L"--lang=de"}},
      {"from the policies", policy(HKLM, L"UserDataFolder", L"korvel.exe", L"E:\\Data") +
                                policy(HKCU, L"AdditionalBrowserArguments", L"*", L"--x"),
       {}, {L"E:\\Data", L"--x"}},
      {"a user data folder for every app is no app's", policy(HKLM, L"UserDataFolder", L"*", L"E:\\Shared"), {}, {}},
      {"the environment before the policies", policy(HKLM, L"AdditionalBrowserArguments", L"*", L"--policy"),
       {{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--variable"}}, {std::nullopt, L"--variable"}},
  };
  for (const auto& c : cases) {
    TableRegistry registry(c.registry);
    EXPECT_EQ(loaderOverrides(inputs(registry, c.environment)), c.expected) << c.name;
  }
}

TEST(WebView2RuntimeSearch, VersionsAndTheLibraryPath) {
  using Parts = std::array<unsigned long, 4>;
  const std::pair<const wchar_t*, std::optional<Parts>> versions[] = {
      {L"120.0.2210.91", Parts{120, 0, 2210, 91}}, {L"0.0.0.0", Parts{0, 0, 0, 0}}, {L"120.0.2210", std::nullopt},
      {L"120.0.2210.91.1", std::nullopt},          {L"120..2210.91", std::nullopt}, {L"", std::nullopt},
      {L"120.0.2210.9a", std::nullopt},            {L" 120.0.2210.91", std::nullopt},
  };
  for (const auto& [text, expected] : versions)
    EXPECT_EQ(parseRuntimeVersion(text), expected) << show(fixed(text));
  EXPECT_EQ(runtimeLibraryPath(kFolder120, L"x64"), kFolder120 + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

#ifdef _WIN32

using testing::fake_webview2::ComRef;
using testing::fake_webview2::FakeWebView2Runtime;
using testing::fake_webview2::makeHandler;
namespace fs = std::filesystem;

TEST(WebView2Loader, TheRegistryIsReadInTheViewAskedWithNumbersAsText) {
  const std::wstring key = L"Software\\Korvel\\LoaderTest" + std::to_wstring(GetCurrentProcessId());
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                            &opened, nullptr),
            ERROR_SUCCESS);
  const std::wstring text = L"C:\\Runtime\\" + std::wstring(300, L'x');  // longer than a first guess
  const DWORD number = 1;
  RegSetValueExW(opened, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(opened, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegSetValueExW(opened, L"binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2);
  RegCloseKey(opened);

  SystemRuntimeRegistry registry;
  EXPECT_EQ(registry.read(HKCU, RegistryView::Wow32, key, L"text"), text);
  EXPECT_EQ(registry.read(HKCU, RegistryView::Wow32, key, L"number"), L"1");
  EXPECT_EQ(registry.read(HKCU, RegistryView::Wow32, key, L"binary"), std::nullopt) << "neither text nor a number";
  EXPECT_EQ(registry.read(HKCU, RegistryView::Wow32, key, L"missing"), std::nullopt);
  EXPECT_EQ(registry.read(HKLM, RegistryView::Wow32, key, L"text"), std::nullopt) << "another hive";
  RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_32KEY, 0);
}

// The loader's environment variables, cleared, then set as a case says, and
// put back afterwards.
class LoaderVariables {
 public:
  explicit LoaderVariables(const Environment& set) {
    for (const wchar_t* name : {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                L"KORVEL_ENGINE_STANDIN_LOG"}) {
      wchar_t value[1024];
      const DWORD n = GetEnvironmentVariableW(name, value, 1024);
      saved_.emplace_back(name, n > 0 && n < 1024 ? std::optional<std::wstring>(value) : std::nullopt);
      SetEnvironmentVariableW(name, nullptr);
    }
    for (const auto& [name, value] : set) SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ~LoaderVariables() {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// Runtime folders in a temporary folder: one holding the stand-in library
// where the runtime keeps its own, one without the library, one whose library
// lacks the entry point (a program, loaded as a library).
class RuntimeFolders {
 public:
  RuntimeFolders() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"korvel-loader-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    place(KORVEL_ENGINE_STANDIN, working());
    fs::create_directories(empty());
    place(KORVEL_CHILD_PROBE, withoutEntry());
  }
  ~RuntimeFolders() {
    // The loader keeps what it loads; the test lets its copies go, so that the
    // folder can be removed.
    for (const auto& folder : {working(), withoutEntry()}) {
      const std::wstring library = runtimeLibraryPath(folder, L"x64");
      while (HMODULE loaded = GetModuleHandleW(library.c_str())) FreeLibrary(loaded);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::wstring working() const { return (root_ / L"120.0.2210.91").wstring(); }
  std::wstring empty() const { return (root_ / L"121.0.2277.4").wstring(); }
  std::wstring withoutEntry() const { return (root_ / L"122.0.2365.8").wstring(); }
  std::wstring log() const { return (root_ / L"calls.log").wstring(); }

  // The stand-in's record of its calls, one line each.
  std::vector<std::string> calls() const {
    std::ifstream in{fs::path(log())};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static void place(const char* from, const std::wstring& folder) {
    const fs::path library = runtimeLibraryPath(folder, L"x64");
    fs::create_directories(library.parent_path());
    fs::copy_file(fs::path(from), library);
  }
  fs::path root_;
};

class RuntimeOptions final : public wv2::ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, wv2::ICoreWebView2EnvironmentOptions::iid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(L"fr-FR", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(L"89.0.774.44", value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    std::copy(s.c_str(), s.c_str() + s.size() + 1, *out);
    return S_OK;
  }
  ULONG refs_ = 1;
  std::wstring arguments_ = L"--from-the-app";
};

TEST(WebView2Loader, TheRuntimeFoundIsLoadedAndCreatesTheEnvironmentThroughTheMessageLoop) {
  testing::win32::UiApartment apartment;
  RuntimeFolders folders;
  struct Case {
    const char* name;
    std::vector<Value> registry;
    Environment environment;
    std::string expectedCall;  // the stand-in's record, or empty for a failure of findEngine
    std::vector<std::string> expectedFailure;  // parts of the failure's text
  };
  const Case cases[] = {
      {"registered per user (installed: type 0)", install(HKCU, kStable, L"120.0.2210.91", folders.working()), {},
       "check=1 type=0 data=C:\\data options=yes arguments=--from-the-app language=fr-FR", {}},
      {"named by the variable (fixed version: type 1)", {},
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folders.working()}},
       "check=1 type=1 data=C:\\data options=yes arguments=--from-the-app language=fr-FR", {}},
      {"the data folder replaced and the arguments added to by the loader's variables",
       install(HKLM, kBeta, L"120.0.2210.91", folders.working()),
       {{L"WEBVIEW2_USER_DATA_FOLDER", L"D:\\Elsewhere"}, {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=de"}},
       "check=1 type=0 data=D:\\Elsewhere options=yes arguments=--from-the-app --lang=de language=fr-FR", {}},
      {"a per-machine record whose library is gone gives way to the per-user one",
       install(HKLM, kStable, L"120.0.2210.91", folders.empty()) +
           install(HKCU, kStable, L"121.0.2277.4", folders.working()),
       {}, "check=1 type=0 data=C:\\data options=yes arguments=--from-the-app language=fr-FR", {}},
      {"no runtime", {}, {}, "", {"the Microsoft Edge WebView2 Runtime is not installed: install it from"}},
      {"too old a runtime", install(HKLM, kStable, L"88.0.705.81", folders.working()), {}, "",
       {"(Stable 88.0.705.81) is older than 89.0.774.44", "cannot be started: install it from"}},
      {"a runtime folder without the library", install(HKCU, kStable, L"121.0.2277.4", folders.empty()), {}, "",
       {"EmbeddedBrowserWebView.dll is missing", "cannot be started: install it from"}},
      {"a library without the entry point", {}, {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folders.withoutEntry()}}, "",
       {"has no CreateWebViewEnvironmentWithOptionsInternal", "cannot be started: install it from"}},
      {"the Edge browser's folder", {},
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91"}},
       "", {"is the Microsoft Edge browser's own", "HRESULT 0x80070032"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment environment = c.environment;
    environment[L"KORVEL_ENGINE_STANDIN_LOG"] = folders.log();
    DeleteFileW(folders.log().c_str());
    LoaderVariables variables(environment);
    TableRegistry registry(c.registry);
    auto engine = findEngine(registry);
    if (!c.expectedFailure.empty()) {
      ASSERT_FALSE(engine) << "a failure is never a success";
      for (const auto& part : c.expectedFailure) EXPECT_NE(engine.error().text().find(part), std::string::npos) << engine.error().text();
      continue;
    }
    ASSERT_TRUE(engine) << engine.error().text();
    ASSERT_TRUE(engine->createEnvironment);
    auto options = ComRef<wv2::ICoreWebView2EnvironmentOptions>::adopt(new RuntimeOptions);
    std::optional<HRESULT> answer;
    auto handler = makeHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, wv2::ICoreWebView2Environment*) { answer = error; });
    EXPECT_EQ(engine->createEnvironment(nullptr, L"C:\\data", options.get(), handler.get()), S_OK);
    EXPECT_FALSE(answer) << "never inside the call";
    ASSERT_TRUE(testing::win32::pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, E_NOTIMPL) << "the stand-in's answer";
    if (!c.expectedCall.empty()) EXPECT_EQ(folders.calls(), std::vector<std::string>{c.expectedCall});
    else EXPECT_EQ(folders.calls().size(), 1u);
  }
}

// The library refuses a thread outside a single-threaded apartment, as the
// runtime does: the loader passes the refusal on, at once.
TEST(WebView2Loader, OutsideASingleThreadedApartmentTheCallIsRefused) {
  RuntimeFolders folders;
  LoaderVariables variables({{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folders.working()}});
  auto engine = findEngine(TableRegistry({}));
  ASSERT_TRUE(engine) << engine.error().text();
  HRESULT returned = S_OK;
  bool answered = false;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto handler = makeHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT, wv2::ICoreWebView2Environment*) { answered = true; });
    returned = engine->createEnvironment(nullptr, L"C:\\data", nullptr, handler.get());
    CoUninitialize();
  }).join();
  EXPECT_EQ(returned, RPC_E_CHANGED_MODE);
  EXPECT_FALSE(answered);
}

// The whole start: the window's view created through our loader and the
// library it loaded, which hands the call on to the fake runtime.
TEST(WebView2Loader, TheViewStartsThroughTheLoadedLibrary) {
  RuntimeFolders folders;
  LoaderVariables variables({{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folders.working()},
                             {L"KORVEL_ENGINE_STANDIN_LOG", folders.log()}});
  auto engine = findEngine(TableRegistry({}));
  ASSERT_TRUE(engine) << engine.error().text();
  HMODULE library = GetModuleHandleW(runtimeLibraryPath(folders.working(), L"x64").c_str());
  ASSERT_NE(library, nullptr) << "loaded from the runtime's folder";
  auto forwardTo = reinterpret_cast<void(*)(wv2::CreateCoreWebView2EnvironmentWithOptionsFn)>(
      reinterpret_cast<void*>(GetProcAddress(library, "KorvelStandInForwardTo")));
  ASSERT_NE(forwardTo, nullptr);
  forwardTo(FakeWebView2Runtime::loader());

  FakeWebView2Runtime runtime;
  auto system = createWin32WindowSystem([&](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
    return createWebView2View(w, o, std::move(e), *engine);
  });
  ASSERT_TRUE(system);
  WindowOptions o;
  o.label = "main";
  o.title = "Korvel";
  o.width = 640;
  o.height = 480;
  o.startUrl = "https://app.example/login";
  o.dataFolderName = "com.korvel.test";
  auto window = (*system)->createWindow(o, {});
  ASSERT_TRUE(window) << window.error().text();
  ASSERT_TRUE(runtime.runPending());

  const auto calls = folders.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("check=1 type=1 data=")) << calls[0];
  EXPECT_NE(calls[0].find("\\com.korvel.test options=yes arguments=--disable-features="), std::string::npos) << calls[0];
  ASSERT_EQ(runtime.environmentCalls().size(), 1u);
  ASSERT_TRUE(runtime.environmentCalls()[0].userDataFolder);
  EXPECT_TRUE(runtime.environmentCalls()[0].userDataFolder->ends_with(L"\\com.korvel.test"));
  ASSERT_EQ(runtime.viewCount(), 1u);
  EXPECT_EQ(runtime.view().navigations, std::vector<std::wstring>{L"https://app.example/login"});
  (*window)->destroy();
  forwardTo(nullptr);
}

#endif  // _WIN32

}  // namespace
}  // namespace korvel::platform::windows_backend
