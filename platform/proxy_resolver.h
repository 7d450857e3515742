#pragma once
// The way out to the network for one request URL, as the system's proxy
// settings give it: the proxies to try in order (or a direct connection), and
// how to sign in to them. Each system answers from its own settings store:
// libproxy on Linux (environment, desktop settings, PAC, WPAD), WinHTTP on
// Windows (the user's Internet Settings, the automatic configuration script,
// auto-detection).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// How the transport signs in to a proxy that asks for it.
enum class ProxySignIn {
  // Only what the proxy's own address carries (a user name and password an
  // administrator put into the settings); a proxy that asks for more refuses.
  AddressOnly,
  // The signed-in user's own credentials, without asking: Negotiate or NTLM
  // through the system's security service.
  CurrentUser,
};

// One way out: a proxy, or none (a direct connection).
struct ProxyHop {
  // "http://host:port", "https://host:port", "socks4://host:port" or
  // "socks5://host:port", possibly with "user:password@"; empty: direct.
  std::string proxy;
  bool direct() const { return proxy.empty(); }
  bool operator==(const ProxyHop&) const = default;
};

struct ProxyPlan {
  std::vector<ProxyHop> hops;  // in order of preference; never empty
  // Hosts that go direct whatever the request (the manual bypass list, in the
  // HTTP library's form: names that match themselves and their subdomains),
  // handed to the library with the proxy. Each redirect's target is given a
  // plan of its own, so this only says again what that plan decided.
  std::string bypass;
  ProxySignIn signIn = ProxySignIn::AddressOnly;
  // Nothing is set in the system's own store: the standard proxy variables
  // (http_proxy, https_proxy, no_proxy, ...) decide, as the HTTP library
  // reads them itself.
  bool fromEnvironment = false;
  bool operator==(const ProxyPlan&) const = default;

  static ProxyPlan directOnly() { return ProxyPlan{{ProxyHop{}}, {}, ProxySignIn::AddressOnly, false}; }
};

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // The plan for `url`; may block (a script may be fetched and run), so it is
  // called on a worker thread, never on the transport's I/O thread. An answer
  // the system cannot give is a direct connection, as a browser's is.
  virtual ProxyPlan planFor(std::string_view url) = 0;
};

// The system's own resolver (libproxy, WinHTTP).
std::shared_ptr<ProxyResolver> createSystemProxyResolver();

// A proxy answer in URL form as the system libraries give it ("http://h:p",
// "socks://h:p", "direct://"), in the form ProxyHop holds; nullopt for a kind
// the transport cannot use.
std::optional<ProxyHop> proxyHopFromUrl(std::string_view answer);

}  // namespace korvel::platform
