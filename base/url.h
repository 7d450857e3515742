#pragma once
// The WHATWG URL Standard's basic URL parser and serialiser.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::base {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host ("[::1]" for IPv6)
  HostKind hostKind = HostKind::Empty;
  std::optional<std::uint16_t> port;  // never the scheme's default port
  bool opaquePath = false;
  std::vector<std::string> path;  // segments; one element holds an opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool isSpecial() const;
  // The serialisation; `excludeFragment` leaves the fragment out.
  std::string href(bool excludeFragment = false) const;
  std::string pathText() const;
  // The port, or the scheme's default port when none is set.
  std::optional<std::uint16_t> portOrDefault() const;
  bool hasCredentials() const { return !username.empty() || !password.empty(); }
};

// Replaces each "%" followed by two hex digits with that byte; anything else stays.
std::string percentDecode(std::string_view text);

// Default port of a special scheme, if any.
std::optional<std::uint16_t> defaultPort(std::string_view scheme);

// Parses `input` against an optional base URL. The error names the failure,
// for example "relative URL without a base" or "invalid port number".
std::expected<Url, std::string> parseUrl(std::string_view input, const Url* base = nullptr);

// The domain-to-ASCII step (UTS #46 with the Standard's flags), for a host
// that was already percent-decoded. Fails with "invalid international domain name".
std::expected<std::string, std::string> domainToAscii(std::string_view domain, bool beStrict = false);

}  // namespace korvel::base
