#include "platform/proxy_resolver.h"

#include <array>
#include <utility>

namespace korvel::platform {

std::optional<ProxyHop> proxyHopFromUrl(std::string_view answer) {
  if (answer == "direct://") return ProxyHop{};
  // The system's scheme names and the HTTP library's: a bare "socks" means
  // version 5 first (libproxy's own rule), and version 5 is what we speak.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSchemes{{
      {"http://", "http://"},
      {"https://", "https://"},
      {"socks://", "socks5://"},
      {"socks5://", "socks5://"},
      {"socks4://", "socks4://"},
  }};
  for (const auto& [given, ours] : kSchemes) {
    if (!answer.starts_with(given)) continue;
    std::string_view rest = answer.substr(given.size());
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty() || rest.find_first_of("/?# \t\r\n") != std::string_view::npos) return std::nullopt;
    return ProxyHop{std::string(ours) + std::string(rest)};
  }
  return std::nullopt;
}

}  // namespace korvel::platform
