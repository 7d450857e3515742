#pragma once
// The proxy for a request URL from the user's Internet Settings, the way
// Windows' own HTTP services read them: a manual proxy (one for every scheme,
// or one per scheme) with its bypass list, an automatic configuration script,
// and auto-detection (WPAD). The system calls stand behind WinHttpProxySystem,
// so the decisions here run anywhere; the Windows backend gives the real calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/proxy_resolver.h"

namespace korvel::platform::windows_backend {

// WinHttpGetProxyForUrl's error when the script's server asks the caller to
// sign in (winhttp.h: ERROR_WINHTTP_LOGIN_FAILURE).
inline constexpr std::uint32_t kWinHttpLoginFailure = 12015;

// WINHTTP_CURRENT_USER_IE_PROXY_CONFIG, in UTF-8; an absent string is empty.
struct UserProxySettings {
  bool autoDetect = false;    // "Automatically detect settings"
  std::string autoConfigUrl;  // "Use setup script"
  std::string proxy;          // "Use a proxy server": the proxy server list
  std::string bypass;         // its bypass list
  bool operator==(const UserProxySettings&) const = default;
};

// WINHTTP_PROXY_INFO as WinHttpGetProxyForUrl fills it.
struct ScriptAnswer {
  bool direct = true;  // WINHTTP_ACCESS_TYPE_NO_PROXY
  std::string proxy;   // WINHTTP_ACCESS_TYPE_NAMED_PROXY: the proxy server list
};

class WinHttpProxySystem {
 public:
  virtual ~WinHttpProxySystem() = default;
  // WinHttpGetIEProxyConfigForCurrentUser; nullopt when it fails (no settings at all).
  virtual std::optional<UserProxySettings> userSettings() = 0;
  // WinHttpGetProxyForUrl on the resolver's one session, with
  // WINHTTP_AUTOPROXY_AUTO_DETECT (DHCP and DNS) when `autoDetect`, and
  // WINHTTP_AUTOPROXY_CONFIG_URL with `scriptUrl` when it is not empty;
  // the error is GetLastError's code.
  virtual std::expected<ScriptAnswer, std::uint32_t> proxyForUrl(const std::string& url, bool autoDetect,
                                                                 const std::string& scriptUrl, bool autoLogon) = 0;
};

// A proxy server list ("[<scheme>=][<scheme>://]<server>[:<port>]", entries
// separated by semicolons or white space) for a request of `scheme`: the
// entries named for it, else those named for none, else the SOCKS ones.
std::vector<ProxyHop> proxiesFor(std::string_view list, std::string_view scheme);

// Whether the bypass list (names with "*" wildcards, optionally with a scheme
// and a port, and "<local>" for every name without a period) sends a request
// to `host` direct.
bool bypassed(std::string_view list, std::string_view scheme, std::string_view host, std::uint16_t port);

// The entries of a bypass list that the HTTP library's own list can say
// ("name" and "*.name"), handed to it with the proxy.
std::string bypassForLibrary(std::string_view list);

class WinHttpProxyResolver final : public ProxyResolver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit WinHttpProxyResolver(std::unique_ptr<WinHttpProxySystem> system, Clock clock = std::chrono::steady_clock::now);

  ProxyPlan planFor(std::string_view url) override;

  // How long a script's answer for one origin is used again.
  static constexpr std::chrono::minutes kAnswerLifetime{5};
  static constexpr std::size_t kMostAnswers = 512;

 private:
  struct Cached {
    std::optional<ScriptAnswer> answer;  // nullopt: the script failed for this origin
    std::chrono::steady_clock::time_point until;
  };
  std::optional<ScriptAnswer> scriptAnswer(const UserProxySettings& settings, const std::string& url,
                                           const std::string& origin);

  std::unique_ptr<WinHttpProxySystem> system_;
  Clock clock_;
  std::mutex mutex_;  // guards settings_ and answers_
  UserProxySettings settings_;  // the settings the cached answers came from
  std::unordered_map<std::string, Cached> answers_;  // by origin
};

}  // namespace korvel::platform::windows_backend
