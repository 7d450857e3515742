#pragma once
// What a proxy plan and the system's TLS service mean for one libcurl request:
// the options set on its handle, and the failures a proxy causes told as such.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <curl/curl.h>

#include "base/error.h"
#include "platform/proxy_resolver.h"

namespace korvel::platform {

struct CurlOption {
  CURLoption option;
  std::variant<long, std::string> value;
  bool operator==(const CurlOption&) const = default;
};

// The proxy, bypass and proxy sign-in options of a request on `plan`, then the
// TLS options of this system (on Windows: Schannel's revocation check at its
// best effort, against the system's store).
std::vector<CurlOption> requestNetworkOptions(const ProxyPlan& plan);

// Sets `options` on `easy`; the first option libcurl refuses ends it.
CURLcode applyCurlOptions(CURL* easy, const std::vector<CurlOption>& options);

// What a finished transfer (`code`, and the response it got) says about its
// proxy: the cause to report when the proxy could not be reached, refused the
// request or asked for a sign-in it did not get; nullopt when the proxy is
// not to blame. `detail` is the library's own description, kept as the
// cause's cause.
std::optional<base::Error> proxyFailure(CURL* easy, const ProxyPlan& plan, CURLcode code, std::string detail);

// After an attempt on `easy` that failed with `code`: whether the plan lists
// another way out to try because its proxy could not be found or reached. If
// so, the plan goes on to it (the request is then sent again on `plan`).
bool nextProxyHop(CURL* easy, ProxyPlan& plan, CURLcode code);

// The proxy's address as messages name it: without any password.
std::string proxyForMessages(const std::string& proxy);

}  // namespace korvel::platform
