// The rules a request is held to before it is sent: a header name is refused
// exactly when it names the request's target or framing (whatever its case),
// and a redirect is followed only to a URL the scope admits, serialised as the
// scope saw it and without its fragment; any other target is refused with the
// scope's text.
//
// Input layout: [mode] even: the rest is a header name; odd: the rest is a
// redirect target.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/utf.h"
#include "commands/http.h"
#include "descriptor/descriptor.h"
#include "scope/url_scope.h"

using namespace korvel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::array<std::string_view, 9> kNamed = {"host", "content-length", "transfer-encoding", "connection",
                                                     "keep-alive", "te", "trailer", "upgrade", "expect"};
constexpr std::string_view kRefused = "url not allowed on the configured scope: ";

const scope::UrlScope& productScope() {
  static const scope::UrlScope scope = [] {
    auto d = descriptor::buildDescriptor();
    if (!d) std::abort();
    auto s = scope::UrlScope::build(d->httpScope);
    if (!s) std::abort();
    return std::move(*s);
  }();
  return scope;
}

void headerName(std::string_view name) {
  const std::string lower = base::asciiLowercase(name);
  const bool expected =
      lower.starts_with("proxy-") || std::find(kNamed.begin(), kNamed.end(), lower) != kNamed.end();
  check(commands::isForbiddenRequestHeader(name) == expected);
  std::string flipped(name);
  for (char& c : flipped)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  check(commands::isForbiddenRequestHeader(flipped) == expected);
  if (expected) check(commands::forbiddenHeader(name).find(std::string(name)) != std::string::npos);
}

void redirectTarget(std::string_view target) {
  const auto& scope = productScope();
  auto to = commands::redirectDestination(scope, target);
  auto parsed = base::parseUrl(target);
  if (!to) {
    check(to.error().text().starts_with(kRefused));
    check(!parsed || !scope.isAllowed(*parsed));
    return;
  }
  check(parsed && scope.isAllowed(*parsed));
  auto again = base::parseUrl(*to);
  check(again && again->href() == *to && !again->fragment && scope.isAllowed(*again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    headerName(rest);
  } else {
    redirectTarget(rest);
  }
  return 0;
}
