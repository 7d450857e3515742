// The system's proxy settings on Windows through WinHTTP: the user's Internet
// Settings, and for an automatic configuration script or auto-detection the
// proxy WinHttpGetProxyForUrl finds for the URL, on one session of this
// process (which keeps the found script for later calls).

#include <windows.h>
#include <winhttp.h>

#include "platform/windows/win_text.h"
#include "platform/windows/winhttp_proxy_plan.h"

namespace korvel::platform::windows_backend {
namespace {

static_assert(kWinHttpLoginFailure == ERROR_WINHTTP_LOGIN_FAILURE);

// The strings the calls hand out are the caller's to free with GlobalFree.
std::string takeString(LPWSTR text) {
  if (!text) return {};
  std::string out = fromWideLossy(text);
  GlobalFree(text);
  return out;
}

class WinHttpCalls final : public WinHttpProxySystem {
 public:
  // A session that itself goes direct: it only fetches scripts, and WinHTTP
  // fetches them the way the system is set up to.
  WinHttpCalls()
      : session_(WinHttpOpen(L"Korvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             0)) {}
  ~WinHttpCalls() override {
    if (session_) WinHttpCloseHandle(session_);
  }
  WinHttpCalls(const WinHttpCalls&) = delete;
  WinHttpCalls& operator=(const WinHttpCalls&) = delete;

  std::optional<UserProxySettings> userSettings() override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    UserProxySettings s;
    s.autoDetect = config.fAutoDetect != FALSE;
    s.autoConfigUrl = takeString(config.lpszAutoConfigUrl);
    s.proxy = takeString(config.lpszProxy);
    s.bypass = takeString(config.lpszProxyBypass);
    return s;
  }

  std::expected<ScriptAnswer, std::uint32_t> proxyForUrl(const std::string& url, bool autoDetect,
                                                         const std::string& scriptUrl, bool autoLogon) override {
    if (!session_) return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
    const auto wideUrl = toWide(url);
    const auto wideScript = toWide(scriptUrl);
    if (!wideUrl || !wideScript) return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!scriptUrl.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = wideScript->c_str();
    }
    options.fAutoLogonIfChallenged = autoLogon ? TRUE : FALSE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session_, wideUrl->c_str(), &options, &info))
      return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    ScriptAnswer answer;
    answer.direct = info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    answer.proxy = takeString(info.lpszProxy);
    takeString(info.lpszProxyBypass);
    return answer;
  }

 private:
  HINTERNET session_;
};

}  // namespace
}  // namespace korvel::platform::windows_backend

namespace korvel::platform {

std::shared_ptr<ProxyResolver> createSystemProxyResolver() {
  return std::make_shared<windows_backend::WinHttpProxyResolver>(std::make_unique<windows_backend::WinHttpCalls>());
}

}  // namespace korvel::platform
