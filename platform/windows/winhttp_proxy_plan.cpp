#include "platform/windows/winhttp_proxy_plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace korvel::platform::windows_backend {
namespace {

constexpr std::string_view kSeparators = "; \t\r\n";
constexpr std::string_view kLocalNames = "<local>";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto start = list.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    list.remove_prefix(start);
    const auto end = list.find_first_of(kSeparators);
    out.push_back(list.substr(0, end));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end);
  }
  return out;
}

struct Target {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

std::optional<std::uint16_t> portNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 65535 || text.empty()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host[:port]" or "[v6][:port]": the host and the port text (empty when none).
std::pair<std::string_view, std::string_view> hostAndPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}};
    const std::string_view rest = authority.substr(close + 1);
    return {authority.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return {authority, {}};
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

std::optional<Target> target(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Target t;
  t.scheme = lower(url.substr(0, colon));
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto [host, port] = hostAndPort(authority);
  t.host = lower(host);
  if (port.empty()) {
    t.port = t.scheme == "https" ? 443 : 80;
  } else if (auto p = portNumber(port)) {
    t.port = *p;
  } else {
    return std::nullopt;
  }
  return t;
}

// A "*" pattern against a name, without case.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<ProxyHop> hop(std::string_view address, bool socks) {
  std::string scheme = socks ? "socks4" : "http";
  if (const auto sep = address.find("://"); sep != std::string_view::npos) {
    scheme = lower(address.substr(0, sep));
    address.remove_prefix(sep + 3);
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  const auto [host, port] = hostAndPort(address);
  if (host.empty() || (!port.empty() && !portNumber(port))) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kKnown{"http", "https", "socks", "socks4", "socks5"};
  if (std::find(kKnown.begin(), kKnown.end(), scheme) == kKnown.end()) return std::nullopt;
  if (scheme == "socks") scheme = "socks4";  // the SOCKS of Internet Settings is version 4
  const bool isSocks = scheme.starts_with("socks");
  // A proxy without a port listens where Windows looks for it.
  const std::string portText = port.empty() ? (isSocks ? "1080" : scheme == "https" ? "443" : "80") : std::string(port);
  return ProxyHop{scheme + "://" + std::string(address.substr(0, address.size() - (port.empty() ? 0 : port.size() + 1))) +
                  ":" + portText};
}

}  // namespace

std::vector<ProxyHop> proxiesFor(std::string_view list, std::string_view scheme) {
  std::vector<ProxyHop> named, unnamed, socks;
  for (std::string_view e : entries(list)) {
    const auto equals = e.find('=');
    const auto sep = e.find("://");
    if (equals != std::string_view::npos && (sep == std::string_view::npos || equals < sep)) {
      const std::string name = lower(e.substr(0, equals));
      const std::string_view address = e.substr(equals + 1);
      if (name == scheme) {
        if (auto h = hop(address, false)) named.push_back(std::move(*h));
      } else if (name == "socks") {
        if (auto h = hop(address, true)) socks.push_back(std::move(*h));
      }
    } else if (auto h = hop(e, false)) {
      unnamed.push_back(std::move(*h));
    }
  }
  if (!named.empty()) return named;
  if (!unnamed.empty()) return unnamed;
  return socks;
}

bool bypassed(std::string_view list, std::string_view scheme, std::string_view host, std::uint16_t port) {
  const std::string name = lower(host);
  for (std::string_view e : entries(list)) {
    std::string entry = lower(e);
    if (entry == kLocalNames) {
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    std::string_view pattern = entry;
    if (const auto sep = pattern.find("://"); sep != std::string_view::npos) {
      if (pattern.substr(0, sep) != scheme) continue;
      pattern.remove_prefix(sep + 3);
    }
    const auto [patternHost, patternPort] = hostAndPort(pattern);
    if (!patternPort.empty() && patternPort != "*" && portNumber(patternPort) != port) continue;
    if (wildcardMatch(patternHost, name)) return true;
  }
  return false;
}

std::string bypassForLibrary(std::string_view list) {
  std::string out;
  for (std::string_view e : entries(list)) {
    std::string entry = lower(e);
    if (entry.starts_with("*.")) entry.erase(0, 1);  // ".name": the library's "any name under it"
    if (entry.empty() || entry == kLocalNames || entry.find_first_of("*:/<>[]") != std::string::npos) continue;
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

WinHttpProxyResolver::WinHttpProxyResolver(std::unique_ptr<WinHttpProxySystem> system, Clock clock)
    : system_(std::move(system)), clock_(std::move(clock)) {}

std::optional<ScriptAnswer> WinHttpProxyResolver::scriptAnswer(const UserProxySettings& settings,
                                                              const std::string& url, const std::string& origin) {
  const auto now = clock_();
  {
    std::lock_guard lock(mutex_);
    if (settings != settings_) {  // the user changed the settings: earlier answers no longer hold
      answers_.clear();
      settings_ = settings;
    }
    if (auto it = answers_.find(origin); it != answers_.end() && it->second.until > now) return it->second.answer;
  }
  // Not under the lock: detection and the script may take seconds. First without
  // signing in to the script's server, which keeps the script cached; signed in
  // only when that server asks for it.
  auto answer = system_->proxyForUrl(url, settings.autoDetect, settings.autoConfigUrl, false);
  if (!answer && answer.error() == kWinHttpLoginFailure)
    answer = system_->proxyForUrl(url, settings.autoDetect, settings.autoConfigUrl, true);
  std::optional<ScriptAnswer> result = answer ? std::optional<ScriptAnswer>(std::move(*answer)) : std::nullopt;
  std::lock_guard lock(mutex_);
  if (settings == settings_) {
    if (answers_.size() >= kMostAnswers) answers_.clear();
    answers_[origin] = Cached{result, now + kAnswerLifetime};
  }
  return result;
}

ProxyPlan WinHttpProxyResolver::planFor(std::string_view url) {
  const auto settings = system_->userSettings();
  if (!settings || (!settings->autoDetect && settings->autoConfigUrl.empty() && settings->proxy.empty()))
    return ProxyPlan{{ProxyHop{}}, {}, ProxySignIn::AddressOnly, true};
  const auto t = target(url);
  if (!t) return ProxyPlan::directOnly();

  ProxyPlan plan;
  plan.signIn = ProxySignIn::CurrentUser;
  if (settings->autoDetect || !settings->autoConfigUrl.empty()) {
    if (auto answer = scriptAnswer(*settings, std::string(url), t->origin())) {
      if (!answer->direct) plan.hops = proxiesFor(answer->proxy, t->scheme);
      if (plan.hops.empty()) plan.hops.push_back(ProxyHop{});
      return plan;
    }
    // No script could be found or run: the manual proxy when the user set one
    // too, as Windows' own clients go on; else a direct connection, as browsers do.
  }
  if (!settings->proxy.empty() && !bypassed(settings->bypass, t->scheme, t->host, t->port)) {
    plan.hops = proxiesFor(settings->proxy, t->scheme);
    plan.bypass = bypassForLibrary(settings->bypass);
  }
  if (plan.hops.empty()) plan.hops.push_back(ProxyHop{});
  return plan;
}

}  // namespace korvel::platform::windows_backend
