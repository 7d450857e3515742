#pragma once
// "Http": HTTP requests made natively, outside the engine's cross-origin rules,
// to the URLs the URL scope admits (every redirect hop included), through
// clients (redirect and connect-timeout settings) that pages create and drop
// by id.

#include <memory>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/http_response.h"
#include "platform/file_system.h"
#include "platform/http_transport.h"
#include "platform/task_runner.h"
#include "scope/fs_scope.h"
#include "scope/url_scope.h"

namespace korvel::commands {

inline constexpr std::string_view kInvalidMethod = "invalid HTTP method";
inline constexpr std::string_view kDurationType = "Duration";

// A request header that would change where the request goes or how it is
// framed on the wire is the HTTP client's to write, never the page's:
// "header `{name}` is not allowed: it changes the request's target or framing".
std::string forbiddenHeader(std::string_view name);
// True for such a name (any case): Host, Content-Length, Transfer-Encoding,
// Connection, Keep-Alive, TE, Trailer, Upgrade, Expect and every Proxy-* name.
bool isForbiddenRequestHeader(std::string_view name);

// The URL a redirect to `target` (absolute, as the response resolved it) may
// be followed to: the target parsed and serialised without its fragment, when
// the URL scope admits it; otherwise the scope's refusal naming the target.
base::Result<std::string> redirectDestination(const scope::UrlScope& scope, std::string_view target);

struct HttpServices {
  std::shared_ptr<const scope::UrlScope> urlScope;
  std::shared_ptr<scope::FsScope> fsScope;  // for form parts that name files
  std::shared_ptr<const platform::FileSystem> fileSystem;
  std::shared_ptr<platform::HttpTransport> transport;
  // Where response bodies are decoded, off the transport's thread; none: on it.
  // Must outlive the module's requests.
  platform::TaskRunner* decoder = nullptr;
};

std::shared_ptr<bridge::ModuleHandler> makeHttpModule(const descriptor::AppDescriptor& descriptor, HttpServices services);

}  // namespace korvel::commands
