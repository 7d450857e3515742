#pragma once
// Where the WebView2 runtime is, found the way Microsoft's loader finds it,
// so that the program needs no loader DLL beside it. This part only decides:
// it reads the registry, the environment and the program's folder through
// what it is given, touches no file and loads nothing (webview2_loader.h does
// that on Windows), so every rule is tested with a table on any system.
//
// The rules, from Microsoft's reference for
// CreateCoreWebView2EnvironmentWithOptions
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions),
// its distribution guide
// (https://learn.microsoft.com/microsoft-edge/webview2/concepts/distribution)
// and the WebView2 policies
// (https://learn.microsoft.com/deployedge/microsoft-edge-webview-policies):
//  1. A fixed-version runtime, when WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or the
//     BrowserExecutableFolder policy names one: a relative folder is taken
//     relative to the program's folder; a folder of the Edge browser itself
//     (a path holding "\Edge\Application\") is refused, as the loader refuses
//     it with ERROR_NOT_SUPPORTED.
//  2. Otherwise the installed Evergreen runtime, by channel: Stable, Beta,
//     Dev, Canary, or the reverse when the channel search kind
//     (WEBVIEW2_CHANNEL_SEARCH_KIND or the ChannelSearchKind policy) is 1, or,
//     without one, the older release-channel preference
//     (WEBVIEW2_RELEASE_CHANNEL_PREFERENCE or ReleaseChannelPreference) is 1
//     (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2environmentoptions7).
//     The release channels setting (WEBVIEW2_RELEASE_CHANNELS or the
//     ReleaseChannels policy: channel numbers separated by commas, 0 Stable,
//     1 Beta, 2 Dev, 3 Canary, any other entry counting as Stable) keeps the
//     search to those channels. Within a channel the per-machine install
//     comes first, then the per-user one ("first at the machine level, and
//     then per user", in the reference; early versions of it said the
//     reverse). An install is Edge Update's record of the channel's product,
//     read in the 32-bit registry view: `Clients\{GUID}` value `pv` is its
//     version (empty or 0.0.0.0: it was uninstalled), `ClientState\{GUID}`
//     value `EBWebView` its version folder. One older than the minimum
//     version is passed over.
// Each setting comes from its environment variable when that is set, else from
// the registry, per machine (HKLM) first, then per user (HKCU), under the
// app's ID: its user model ID, then the program's file name, then `*` (not
// for the user data folder, which must be the app's own). Two
// registry forms are read: the WebView2 policies
// (`Software\Policies\Microsoft\Edge\WebView2\{Setting}`, value {ID}) and the
// loader override the reference describes
// (`Software\Policies\Microsoft\EmbeddedBrowserWebView\LoaderOverride\{ID}`,
// value {setting}).

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform::windows_backend {

// The oldest runtime the shell asks for: the interfaces it needs
// (ICoreWebView2Controller3, ICoreWebView2_2) are older; later ones it uses
// are asked for and skipped when missing. Also the environment options'
// TargetCompatibleBrowserVersion.
inline constexpr std::wstring_view kMinimumRuntimeVersion = L"89.0.774.44";

enum class RegistryHive { LocalMachine, CurrentUser };
// The program's own view (64-bit) or the 32-bit one, where Edge Update keeps
// its records (WOW6432Node under HKLM).
enum class RegistryView { Native, Wow32 };

// Reads one value; a number (REG_DWORD) comes as its decimal text.
class RuntimeRegistry {
 public:
  virtual ~RuntimeRegistry() = default;
  virtual std::optional<std::wstring> read(RegistryHive hive, RegistryView view, std::wstring_view key,
                                           std::wstring_view name) const = 0;
};

struct RuntimeSearchInputs {
  const RuntimeRegistry* registry = nullptr;
  // An environment variable's value, if it is set.
  std::function<std::optional<std::wstring>(std::wstring_view name)> environment;
  std::wstring programFolder;             // absolute, without a closing "\"
  std::vector<std::wstring> policyNames;  // the app's user model ID (if any), the program's file name
  std::wstring minimumVersion = std::wstring(kMinimumRuntimeVersion);
};

// The runtime's kind, as the runtime's entry point takes it.
enum class RuntimeKind { Installed = 0, FixedVersion = 1 };

struct FoundRuntime {
  std::wstring folder;  // the version folder, holding EBWebView\{architecture}\…
  RuntimeKind kind = RuntimeKind::Installed;
  std::wstring channel;  // "Stable", "Beta", "Dev", "Canary"; empty for a fixed version
  std::wstring version;  // pv; empty for a fixed version
  bool perUser = false;
  friend bool operator==(const FoundRuntime&, const FoundRuntime&) = default;
};

struct RuntimeSearchFailure {
  enum class Reason {
    NotInstalled,       // no channel has a usable record
    TooOld,             // only versions older than the minimum
    EdgeBrowserFolder,  // the fixed-version folder is the Edge browser's own
  };
  Reason reason = Reason::NotInstalled;
  std::wstring detail;  // TooOld: the newest version seen; EdgeBrowserFolder: the folder
  friend bool operator==(const RuntimeSearchFailure&, const RuntimeSearchFailure&) = default;
};

// The runtime to start: the first of findRuntimes.
std::expected<FoundRuntime, RuntimeSearchFailure> findRuntime(const RuntimeSearchInputs& in);
// Every usable runtime, in the order the rules above prefer them, so that a
// record whose files are gone gives way to the next.
std::expected<std::vector<FoundRuntime>, RuntimeSearchFailure> findRuntimes(const RuntimeSearchInputs& in);

// The two other settings the loader takes from the environment or a policy:
// WEBVIEW2_USER_DATA_FOLDER / UserDataFolder (a relative folder is taken
// relative to the program's folder), which replaces the app's folder, and
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS / AdditionalBrowserArguments, which
// is appended to the app's arguments.
struct LoaderOverrides {
  std::optional<std::wstring> userDataFolder;
  std::optional<std::wstring> additionalBrowserArguments;
  friend bool operator==(const LoaderOverrides&, const LoaderOverrides&) = default;
};
LoaderOverrides loaderOverrides(const RuntimeSearchInputs& in);

// The runtime's client library in a version folder:
// `{folder}\EBWebView\{architecture}\EmbeddedBrowserWebView.dll`, the
// architecture being "x64", "x86" or "arm64".
std::wstring runtimeLibraryPath(std::wstring_view folder, std::wstring_view architecture);

// "a.b.c.d" as four numbers; none for anything else.
std::optional<std::array<unsigned long, 4>> parseRuntimeVersion(std::wstring_view text);

}  // namespace korvel::platform::windows_backend
