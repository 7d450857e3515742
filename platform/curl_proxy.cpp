#include "platform/curl_proxy.h"

#include <string_view>
#include <utility>

namespace korvel::platform {
namespace {

// The causes a proxy's failure reads as; each is preceded by the proxy's address.
constexpr std::string_view kProxyPrefix = "the proxy ";
constexpr std::string_view kBasicSignIn =
    " asks for a user name and password (Basic sign-in), which Korvel cannot give without asking the user";
constexpr std::string_view kSignInRefused = " did not accept the sign-in with the user's own account";
constexpr std::string_view kSignInUnsupported = " asks for a sign-in that Korvel cannot give";
constexpr std::string_view kRefusedSite = " refused to connect to the site (status ";
constexpr std::string_view kNotFound = " could not be found";
constexpr std::string_view kUnreachable = " could not be reached";
constexpr std::string_view kFailed = " refused the request";
constexpr std::string_view kProxyStatus407 = "the proxy answered 407 Proxy Authentication Required";

// The sign-ins that need no question to the user: the security service
// answers with the account the user signed in to the system with.
constexpr long kSilentSignIns = CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;

}  // namespace

std::string proxyForMessages(const std::string& proxy) {
  const auto scheme = proxy.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = proxy.find('@', start);
  if (at == std::string::npos) return proxy;
  return proxy.substr(0, start) + proxy.substr(at + 1);
}

std::vector<CurlOption> requestNetworkOptions(const ProxyPlan& plan) {
  std::vector<CurlOption> options;
  if (!plan.fromEnvironment) {
    const ProxyHop hop = plan.hops.empty() ? ProxyHop{} : plan.hops.front();
    // An empty proxy is libcurl's "none at all": the environment's variables
    // no longer count once the system's settings have answered.
    options.push_back({CURLOPT_PROXY, hop.proxy});
    if (!hop.direct()) {
      options.push_back({CURLOPT_NOPROXY, plan.bypass});
      if (plan.signIn == ProxySignIn::CurrentUser) {
        // An empty user name and password: the security service signs in as
        // the current user.
        options.push_back({CURLOPT_PROXYAUTH, kSilentSignIns});
        options.push_back({CURLOPT_PROXYUSERPWD, std::string(":")});
      } else {
        options.push_back({CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)});
      }
    }
  }
#ifdef _WIN32
  // Behind a TLS-inspecting proxy the revocation servers of its certificates
  // are often out of reach: an unanswered check is not a failure, a revoked
  // certificate still is. The trust store is the system's (Schannel's own).
  options.push_back({CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)});
  options.push_back({CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)});
#endif
  return options;
}

CURLcode applyCurlOptions(CURL* easy, const std::vector<CurlOption>& options) {
  for (const auto& o : options) {
    const CURLcode c = std::holds_alternative<long>(o.value)
                           ? curl_easy_setopt(easy, o.option, std::get<long>(o.value))
                           : curl_easy_setopt(easy, o.option, std::get<std::string>(o.value).c_str());
    if (c != CURLE_OK) return c;
  }
  return CURLE_OK;
}

bool nextProxyHop(CURL* easy, ProxyPlan& plan, CURLcode code) {
  if (plan.fromEnvironment || plan.hops.size() < 2 || plan.hops.front().direct()) return false;
  long tunnel = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  // Only when the proxy itself was not there: an answer from it is its decision.
  if (tunnel != 0 || (code != CURLE_COULDNT_RESOLVE_PROXY && code != CURLE_COULDNT_CONNECT)) return false;
  plan.hops.erase(plan.hops.begin());
  return true;
}

std::optional<base::Error> proxyFailure(CURL* easy, const ProxyPlan& plan, CURLcode code, std::string detail) {
  if (plan.fromEnvironment || plan.hops.empty() || plan.hops.front().direct()) return std::nullopt;
  const std::string proxy = std::string(kProxyPrefix) + proxyForMessages(plan.hops.front().proxy);
  auto with = [&](std::string text) {
    return detail.empty() ? base::Error(std::move(text)) : base::Error(std::move(text), base::Error(std::move(detail)));
  };
  long tunnel = 0;
  long status = 0;
  long offered = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
  // Through a plain HTTP proxy its refusal is the response itself; through a
  // tunnel it is the answer to CONNECT and the transfer fails.
  if (tunnel == 407 || (code == CURLE_OK && status == 407)) {
    if (detail.empty()) detail = std::string(kProxyStatus407);
    if (plan.signIn == ProxySignIn::CurrentUser && (offered & kSilentSignIns)) return with(proxy + std::string(kSignInRefused));
    if (offered & CURLAUTH_BASIC) return with(proxy + std::string(kBasicSignIn));
    return with(proxy + std::string(kSignInUnsupported));
  }
  if (code == CURLE_OK) return std::nullopt;
  if (tunnel >= 400) return with(proxy + std::string(kRefusedSite) + std::to_string(tunnel) + ")");
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY: return with(proxy + std::string(kNotFound));
    case CURLE_COULDNT_CONNECT: return with(proxy + std::string(kUnreachable));
    case CURLE_PROXY: return with(proxy + std::string(kFailed));
    default: return std::nullopt;
  }
}

}  // namespace korvel::platform
