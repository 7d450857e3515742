#pragma once
// HTTP on the wire: clients (redirect and connect-timeout settings over one
// connection cache that the transport bounds) that send whole requests and
// deliver whole responses. libcurl's multi interface drives it here; another
// system may put its own HTTP service behind the same interface.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/task.h"
#include "platform/proxy_resolver.h"
#include "platform/task_runner.h"

namespace korvel::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The cause a response fails with when its body outgrows the request's
// `maxBodyBytes`: "the response body is longer than {limit} bytes, the most this
// request takes".
std::string bodyTooLong(std::uint64_t limit);
inline constexpr std::string_view kTransferOutOfMemory = "out of memory while receiving the response";

// Decides on a redirect before it is followed: the absolute target the
// response names in, the URL to send the next request to (the target as the
// caller reads it) out, or the error the request ends with.
using RedirectCheck = std::function<base::Result<std::string>(std::string_view target)>;

struct HttpClientSettings {
  std::uint32_t maxRedirections = 10;  // 0: a redirect response is answered as it is
  std::optional<std::chrono::nanoseconds> connectTimeout;  // none: no limit
};

struct HttpRequest {
  std::string method;  // a valid method token, upper case
  std::string url;     // absolute URL text, sent as it stands
  HttpHeaders headers;  // sent as given; the transport adds only what HTTP itself needs
  std::optional<std::string> body;
  std::optional<std::chrono::nanoseconds> timeout;  // from connecting until the body is read, over every hop
  // Each redirect is put to this before a byte goes to its target; none: every
  // redirect within the client's limit is followed.
  RedirectCheck checkRedirect;
  // A longer body (announced or received) ends the transfer with bodyTooLong;
  // memory for a body grows only with the bytes that arrived.
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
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

// A client: its redirect and connect-timeout settings. Its requests share the
// transport's connection cache with every other client's, so that clients cost
// no descriptors of their own. Requests in flight keep it alive.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // May block while the way out for the request's URL is found (a proxy
  // script fetched and run): called on a worker, never on the transport's thread.
  virtual void send(HttpRequest request, HttpCompletion done) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual base::Result<std::shared_ptr<HttpClient>> createClient(const HttpClientSettings& settings) = 0;
};

// libcurl on one I/O thread of its own: no caller waits on the network. One
// connection cache for all clients: at most kOpenConnections open at once
// (further requests wait for one) and kCachedConnections kept idle, each for
// reuse for 90 seconds. Each request, and each redirect's target, goes the way
// the system's proxy settings give for its URL; the way for the request's own
// URL is found in `send`, on the caller's thread, that for a redirect's target
// on `worker` (finding it may block), which outlives the transport. TLS
// verifies against the system store.
inline constexpr long kOpenConnections = 256;
inline constexpr long kCachedConnections = 64;
std::shared_ptr<HttpTransport> createCurlTransport(TaskRunner& worker);
// The same, with the proxies `proxies` finds.
std::shared_ptr<HttpTransport> createCurlTransportThrough(std::shared_ptr<ProxyResolver> proxies, TaskRunner& worker);

}  // namespace korvel::platform
