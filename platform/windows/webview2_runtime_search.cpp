#include "platform/windows/webview2_runtime_search.h"

#include <algorithm>
#include <cwctype>

namespace korvel::platform::windows_backend {

namespace {

struct Channel {
  std::wstring_view name;
  std::wstring_view guid;
};

// The channels' product codes, most stable first.
// https://learn.microsoft.com/microsoft-edge/webview2/concepts/distribution
constexpr std::array<Channel, 4> kChannels{{
    {L"Stable", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {L"Beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {L"Dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {L"Canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
}};

constexpr std::wstring_view kClients = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr std::wstring_view kClientState = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";

// One loader setting: its environment variable, its policy (the key's last
// part) and its name in the loader override.
struct Setting {
  std::wstring_view variable;
  std::wstring_view policy;
  std::wstring_view overrideName;
};
constexpr Setting kBrowserFolder{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder",
                                 L"browserExecutableFolder"};
constexpr Setting kChannelPreference{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference",
                                     L"releaseChannelPreference"};
constexpr Setting kChannelSearchKind{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind", L"channelSearchKind"};
constexpr Setting kReleaseChannels{L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels", L"releaseChannels"};
constexpr Setting kUserDataFolder{L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", L"userDataFolder"};
constexpr Setting kBrowserArguments{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments",
                                    L"additionalBrowserArguments"};

// `forAnyApp`: whether a value under `*` counts (it does not for a folder
// that must be the app's own).
std::optional<std::wstring> setting(const RuntimeSearchInputs& in, const Setting& s, bool forAnyApp = true) {
  if (in.environment) {
    if (auto value = in.environment(s.variable); value && !value->empty()) return value;
  }
  if (!in.registry) return std::nullopt;
  std::vector<std::wstring> ids = in.policyNames;
  if (forAnyApp) ids.emplace_back(L"*");
  for (auto hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
    for (const auto& id : ids) {
      if (id.empty()) continue;
      const std::wstring policy = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\" + std::wstring(s.policy);
      if (auto value = in.registry->read(hive, RegistryView::Native, policy, id); value && !value->empty())
        return value;
      const std::wstring loaderOverride = L"Software\\Policies\\Microsoft\\EmbeddedBrowserWebView\\LoaderOverride\\" + id;
      if (auto value = in.registry->read(hive, RegistryView::Native, loaderOverride, s.overrideName);
          value && !value->empty())
        return value;
    }
  }
  return std::nullopt;
}

bool isAbsolute(std::wstring_view path) {
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'))
    return true;
  return path.starts_with(L"\\\\") || path.starts_with(L"//");  // a share, or \\?\…
}

// A folder from a setting: relative ones are under the program's folder.
std::wstring resolveFolder(const RuntimeSearchInputs& in, std::wstring folder) {
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  if (isAbsolute(folder)) return folder;
  if (folder.starts_with(L".\\")) folder.erase(0, 2);
  return in.programFolder + L"\\" + folder;
}

std::wstring lower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// The Edge browser's own folder, which the loader will not use.
bool isEdgeBrowserFolder(const std::wstring& folder) {
  return (lower(folder) + L"\\").find(L"\\edge\\application\\") != std::wstring::npos;
}

}  // namespace

std::optional<std::array<unsigned long, 4>> parseRuntimeVersion(std::wstring_view text) {
  std::array<unsigned long, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned long value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 9)
      value = value * 10 + static_cast<unsigned long>(text[at++] - L'0');
    if (at == start) return std::nullopt;
    parts[i] = value;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

namespace {

// The channels to search, in order: those the release channels setting
// names (all without one), most stable first unless the search kind, or the
// older preference, says least stable first.
std::vector<Channel> channelOrder(const RuntimeSearchInputs& in) {
  std::array<bool, kChannels.size()> wanted{};
  if (auto listed = setting(in, kReleaseChannels)) {
    std::size_t start = 0;
    while (start <= listed->size()) {
      std::size_t end = listed->find(L',', start);
      if (end == std::wstring::npos) end = listed->size();
      std::wstring entry = listed->substr(start, end - start);
      std::erase_if(entry, [](wchar_t c) { return c == L' ' || c == L'\t'; });
      const bool known = entry.size() == 1 && entry[0] >= L'0' && entry[0] <= L'3';
      wanted[known ? static_cast<std::size_t>(entry[0] - L'0') : 0] = true;  // anything else: Stable
      start = end + 1;
    }
  } else {
    wanted.fill(true);
  }
  std::vector<Channel> order;
  for (std::size_t i = 0; i < kChannels.size(); ++i)
    if (wanted[i]) order.push_back(kChannels[i]);
  const auto kind = setting(in, kChannelSearchKind);
  const bool leastStableFirst = kind ? *kind == L"1" : setting(in, kChannelPreference) == L"1";
  if (leastStableFirst) std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

std::expected<std::vector<FoundRuntime>, RuntimeSearchFailure> findRuntimes(const RuntimeSearchInputs& in) {
  if (auto fixed = setting(in, kBrowserFolder)) {
    std::wstring folder = resolveFolder(in, std::move(*fixed));
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    if (isEdgeBrowserFolder(folder))
      return std::unexpected(RuntimeSearchFailure{RuntimeSearchFailure::Reason::EdgeBrowserFolder, folder});
    return std::vector<FoundRuntime>{{folder, RuntimeKind::FixedVersion, L"", L"", false}};
  }

  std::vector<FoundRuntime> found;
  const auto minimum = parseRuntimeVersion(in.minimumVersion);
  std::optional<std::array<unsigned long, 4>> newestTooOld;
  std::wstring newestTooOldText;
  for (const auto& channel : channelOrder(in)) {
    for (auto hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
      if (!in.registry) break;
      const std::wstring guid(channel.guid);
      const auto pv = in.registry->read(hive, RegistryView::Wow32, std::wstring(kClients) + guid, L"pv");
      const auto version = pv ? parseRuntimeVersion(*pv) : std::nullopt;
      if (!version || *version == std::array<unsigned long, 4>{}) continue;  // none, or uninstalled
      auto folder = in.registry->read(hive, RegistryView::Wow32, std::wstring(kClientState) + guid, L"EBWebView");
      if (!folder || folder->empty()) continue;  // recorded without its folder: nothing to start
      if (minimum && *version < *minimum) {
        if (!newestTooOld || *version > *newestTooOld) {
          newestTooOld = version;
          newestTooOldText = std::wstring(channel.name) + L" " + *pv;
        }
        continue;
      }
      while (folder->size() > 3 && folder->back() == L'\\') folder->pop_back();
      found.push_back({*folder, RuntimeKind::Installed, std::wstring(channel.name), *pv,
                       hive == RegistryHive::CurrentUser});
    }
  }
  if (!found.empty()) return found;
  if (newestTooOld) return std::unexpected(RuntimeSearchFailure{RuntimeSearchFailure::Reason::TooOld, newestTooOldText});
  return std::unexpected(RuntimeSearchFailure{RuntimeSearchFailure::Reason::NotInstalled, L""});
}

std::expected<FoundRuntime, RuntimeSearchFailure> findRuntime(const RuntimeSearchInputs& in) {
  auto all = findRuntimes(in);
  if (!all) return std::unexpected(std::move(all.error()));
  return std::move(all->front());
}

LoaderOverrides loaderOverrides(const RuntimeSearchInputs& in) {
  LoaderOverrides out;
  if (auto folder = setting(in, kUserDataFolder, false)) out.userDataFolder = resolveFolder(in, std::move(*folder));
  out.additionalBrowserArguments = setting(in, kBrowserArguments);
  return out;
}

std::wstring runtimeLibraryPath(std::wstring_view folder, std::wstring_view architecture) {
  return std::wstring(folder) + L"\\EBWebView\\" + std::wstring(architecture) + L"\\EmbeddedBrowserWebView.dll";
}

}  // namespace korvel::platform::windows_backend
