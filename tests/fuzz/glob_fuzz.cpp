// Any pattern against any path: compiling never crashes, matching ends in time
// linear in the path, and an escaped text always matches itself.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scope/glob.h"

using korvel::scope::GlobPattern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\n');
  std::string_view pattern = input.substr(0, split);
  std::string_view path = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (auto g = GlobPattern::compile(pattern)) {
    (void)g->matches(path, {});
    (void)g->matches(path, {.caseSensitive = true, .requireLiteralLeadingDot = true});
  }
  auto literal = GlobPattern::compile(korvel::scope::escapeGlob(path));
  if (!literal) std::abort();
  if (!literal->matches(path, {.caseSensitive = true, .requireLiteralLeadingDot = true})) std::abort();
  return 0;
}
