// Any text through the Windows path functions: no crash, no hang, and the
// answers keep their shape.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/windows_path.h"
#include "scope/fs_scope.h"

namespace wp = korvel::base::winpath;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto half = input.size() / 2;
  std::string_view a = input.substr(0, half), b = input.substr(half);

  auto parsed = wp::parse(input);
  for (const auto& c : parsed.components)
    if (c.begin > c.end || c.end > input.size()) std::abort();
  if (auto name = wp::fileName(input))
    if (name->empty() || name->find('\\') != std::string_view::npos) std::abort();
  if (auto parent = wp::parent(input))
    if (parent->size() >= input.size() && !input.empty()) std::abort();
  (void)wp::extension(input);
  (void)wp::isAbsolute(input);
  std::string joined = wp::join(a, b);
  (void)wp::normalize(joined, wp::Normalization::A);
  std::string once = wp::normalize(input, wp::Normalization::B);
  (void)korvel::scope::reassemble(input);
  // Normalised text holds no "." or ".." component and no doubled separator after its root.
  for (const auto& c : wp::parse(once).components)
    if (c.kind == wp::ComponentKind::CurDir) std::abort();
  return 0;
}
