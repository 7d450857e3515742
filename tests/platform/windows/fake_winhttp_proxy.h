#pragma once
// A stand-in for WinHTTP's two proxy calls, for the decisions on the user's
// Internet Settings. It answers as Microsoft documents the calls, and refuses
// what they refuse:
// - WinHttpGetIEProxyConfigForCurrentUser
//   (learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpgetieproxyconfigforcurrentuser):
//   fails when no settings can be found; otherwise the four fields of
//   WINHTTP_CURRENT_USER_IE_PROXY_CONFIG, absent strings as none.
// - WinHttpGetProxyForUrl
//   (learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpgetproxyforurl,
//   .../winhttp/autoproxy-cache): ERROR_WINHTTP_UNRECOGNIZED_SCHEME for a URL
//   that is not HTTP or HTTPS; ERROR_INVALID_PARAMETER when the options name
//   neither auto-detection nor a script URL (WINHTTP_AUTOPROXY_OPTIONS:
//   dwFlags names the mechanisms); ERROR_WINHTTP_AUTODETECTION_FAILED when
//   no script is found on the network; ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT
//   when the script cannot be fetched; ERROR_WINHTTP_LOGIN_FAILURE when the
//   script's server asks for a sign-in and fAutoLogonIfChallenged is FALSE;
//   ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT when the script fails. A script's
//   "PROXY a; PROXY b" comes back as WINHTTP_ACCESS_TYPE_NAMED_PROXY with the
//   list "a;b", "DIRECT" as WINHTTP_ACCESS_TYPE_NO_PROXY.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/winhttp_proxy_plan.h"

namespace korvel::testing {

// Error codes from winhttp.h and winerror.h, as the reference names them.
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kErrorBadAutoProxyScript = 12166;
inline constexpr std::uint32_t kErrorUnableToDownloadScript = 12167;
inline constexpr std::uint32_t kErrorAutodetectionFailed = 12180;

// A script as the network holds it: the result of FindProxyForURL for a URL,
// or nothing when it fails while running.
using FakeScript = std::function<std::optional<std::string>(const std::string& url)>;

struct FakeScriptServer {
  FakeScript script;
  bool asksToSignIn = false;
};

class FakeWinHttpProxySystem final : public platform::windows_backend::WinHttpProxySystem {
 public:
  struct Call {
    std::string url;
    bool autoDetect;
    std::string scriptUrl;
    bool autoLogon;
  };

  std::optional<platform::windows_backend::UserProxySettings> settings;  // nullopt: none found
  std::map<std::string, FakeScriptServer> scripts;  // by URL
  std::optional<std::string> wpadScriptUrl;         // what auto-detection finds, if anything
  std::vector<Call> calls;

  std::optional<platform::windows_backend::UserProxySettings> userSettings() override { return settings; }

  std::expected<platform::windows_backend::ScriptAnswer, std::uint32_t> proxyForUrl(const std::string& url,
                                                                                  bool autoDetect,
                                                                                  const std::string& scriptUrl,
                                                                                  bool autoLogon) override {
    calls.push_back({url, autoDetect, scriptUrl, autoLogon});
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::unexpected(kErrorUnrecognizedScheme);
    if (!autoDetect && scriptUrl.empty()) return std::unexpected(kErrorInvalidParameter);
    // Auto-detection comes first; the given script URL is used when it finds none.
    std::string where = autoDetect && wpadScriptUrl ? *wpadScriptUrl : scriptUrl;
    if (where.empty()) return std::unexpected(kErrorAutodetectionFailed);
    auto server = scripts.find(where);
    if (server == scripts.end()) return std::unexpected(kErrorUnableToDownloadScript);
    if (server->second.asksToSignIn && !autoLogon) return std::unexpected(platform::windows_backend::kWinHttpLoginFailure);
    const auto result = server->second.script(url);
    if (!result) return std::unexpected(kErrorBadAutoProxyScript);
    return answerOf(*result);
  }

 private:
  // "PROXY a:1; PROXY b:2; DIRECT" as WINHTTP_PROXY_INFO.
  static platform::windows_backend::ScriptAnswer answerOf(const std::string& result) {
    platform::windows_backend::ScriptAnswer answer;
    std::size_t at = 0;
    while (at < result.size()) {
      auto end = result.find(';', at);
      std::string item = result.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? result.size() : end + 1;
      while (!item.empty() && item.front() == ' ') item.erase(0, 1);
      if (item.starts_with("PROXY ")) {
        if (!answer.proxy.empty()) answer.proxy += ';';
        answer.proxy += item.substr(6);
        answer.direct = false;
      }
    }
    return answer;
  }
};

}  // namespace korvel::testing
