// Parsing a URL's own serialisation gives the same serialisation back.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = korvel::base::parseUrl(input);
  if (!url) return 0;
  std::string first = url->href();
  auto again = korvel::base::parseUrl(first);
  if (!again || again->href() != first) std::abort();
  return 0;
}
