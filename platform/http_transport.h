#pragma once
// HTTP on the wire: connection pools ("clients") that send whole requests and
// deliver whole responses. libcurl's multi interface drives it here; another
// system may put its own HTTP service behind the same interface.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/task.h"
#include "platform/proxy_resolver.h"

namespace korvel::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientSettings {
  std::uint32_t maxRedirections = 10;  // 0: a redirect response is answered as it is
  std::optional<std::chrono::nanoseconds> connectTimeout;  // none: no limit
};

struct HttpRequest {
  std::string method;  // a valid method token, upper case
  std::string url;     // absolute URL text, sent as it stands
  HttpHeaders headers;  // sent as given; the transport adds only what HTTP itself needs
  std::optional<std::string> body;
  std::optional<std::chrono::nanoseconds> timeout;  // from connecting until the body is read
};

struct HttpResponse {
  std::string url;  // the final URL, after redirects
  int status = 0;
  HttpHeaders headers;  // the final response's headers as received, in order, raw bytes
  std::string body;     // as received (no content decoding)
};

// Called once with the response or the failure ("error sending request for
// url (...)" and its causes), on the transport's own thread.
using HttpCompletion = base::UniqueFunction<void(base::Result<HttpResponse>)>;

// A connection pool with its redirect and connect-timeout settings. Requests in
// flight keep it alive.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void send(HttpRequest request, HttpCompletion done) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual base::Result<std::shared_ptr<HttpClient>> createClient(const HttpClientSettings& settings) = 0;
};

// libcurl on one I/O thread of its own: no caller waits on the network. Idle
// connections stay open for reuse for 90 seconds; each request goes the way
// the system's proxy settings give for its URL; TLS verifies against the
// system store.
std::shared_ptr<HttpTransport> createCurlTransport();
// The same, with the proxies `proxies` finds.
std::shared_ptr<HttpTransport> createCurlTransportThrough(std::shared_ptr<ProxyResolver> proxies);

}  // namespace korvel::platform
