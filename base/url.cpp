/*
 * Turns text into a Url record and back with a state machine that calls host, path and
 * percent-encoding helpers. Input is trimmed, then read byte by byte; a state either consumes the
 * byte or steps the index back so that the next state sees it again. Bracketed hosts parse as
 * IPv6, other hosts of non-special schemes stay opaque, and the rest pass through
 * percent-decoding, IDNA conversion and an IPv4 test. Components are encoded as they are stored,
 * so serialization only joins them. A failure returns a short fixed reason and no partly parsed
 * record.
 */
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <unicode/uidna.h>

#include "base/utf.h"

namespace korvel::base {

namespace {

constexpr std::string_view kFailRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kFailInvalidPort = "invalid port number";
constexpr std::string_view kFailEmptyHost = "empty host";
constexpr std::string_view kFailInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kFailInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kFailDomainCharacter = "invalid domain character";
constexpr std::string_view kFailIdna = "invalid international domain name";

using Fail = std::unexpected<std::string>;
// The returned value converts to any std::expected with a string error, so helpers with different
// result types share it.
Fail fail(std::string_view why) { return Fail(std::string(why)); }

// The character tests take an int so that parsers can pass -1 for end of input, which matches none
// of them.
bool isAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
bool isAsciiHex(int c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAsciiAlnum(int c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The argument must already have passed isAsciiHex; other characters give meaningless numbers. 'F'
// is lowered to 'f' and gives 15.
int hexValue(int c) { return isAsciiDigit(c) ? c - '0' : (lower(static_cast<char>(c)) - 'a' + 10); }

// Percent-encode sets, as predicates over a byte (non-ASCII bytes are always encoded).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Userinfo contains Path, which contains Query, so a change to a smaller set also changes the
// larger ones. Fragment stands apart: it encodes the backtick but not '#'. '%' is in no set, so
// escapes already in the input are kept and not encoded twice.
bool inSet(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return inSet(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return inSet(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return inSet(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

// Works on single bytes, so a multi-byte UTF-8 character becomes several escapes: C3 A9 is written
// as "%C3%A9".
void appendEncoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (inSet(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}


bool isForbiddenHost(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// '%' is refused here but not in opaque hosts: a domain has already been percent-decoded, so a
// remaining '%' is literal, while opaque hosts keep their escapes.
bool isForbiddenDomain(unsigned char c) { return isForbiddenHost(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// The comparison is case-sensitive and relies on the parser having lowered the scheme. A special
// scheme makes '\\' act like '/', and its hosts are parsed as domains rather than opaque text.
bool isSpecialScheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- IPv4 -------------------------------------------------------------------

// Parses one IPv4 part; nullopt on failure. Values beyond 2^32 saturate.
std::optional<std::uint64_t> parseIpv4Number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // The hex prefix is tested before the octal one because both begin with '0'. A lone "0" is too
  // short for either and stays decimal.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" is empty at this point, and it counts as zero.
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && isAsciiHex(c)) d = hexValue(c);
    else if (radix == 10 && isAsciiDigit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // The clamp below keeps the running value at 2^40 or less, so this product stays near 2^44 at
    // most and a very long digit string cannot overflow.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > (1ULL << 40)) value = 1ULL << 40;  // already too large for any part
  }
  return value;
}

// The parts are views into the argument, which must outlive them. Empty parts are kept ("a..b"
// gives "a", "", "b") and even empty input gives one part, so callers use back() without checking.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A true result commits parseHost to IPv4: a host such as "foo.0x1" then fails instead of being
// accepted as a domain. One trailing dot is ignored.
bool endsInNumber(std::string_view s) {
  auto parts = splitDots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All-digit text is tested separately because "09" is not valid octal; the number parser alone
  // would reject it and let the host pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), isAsciiDigit)) return true;
  return parseIpv4Number(last).has_value();
}

// Accepts one to four parts. Each part but the last fills one byte, and the last fills all the
// bytes that remain.
std::expected<std::uint32_t, std::string> parseIpv4(std::string_view s) {
  auto parts = splitDots(s);
  // Only one trailing dot is dropped. "1.." still has an empty part after this, which
  // parseIpv4Number rejects.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kFailInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parseIpv4Number(p);
    if (!n) return fail(kFailInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kFailInvalidIpv4);
  // The limit is 256 to the power of the bytes left for the last part: 2^32 for a single part, 256
  // when there are four.
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kFailInvalidIpv4);
  std::uint64_t ipv4 = numbers.back();
  // For "1.2.772" the last part is 0x0304, and adding 1 << 24 and 2 << 16 gives 1.2.3.4.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serializeIpv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

// ---- IPv6 -------------------------------------------------------------------

std::expected<std::array<std::uint16_t, 8>, std::string> parseIpv6(std::string_view in) {
  // Pieces start at zero, so those never written are already the zeros that "::" stands for.
  std::array<std::uint16_t, 8> address{};
  int pieceIndex = 0;
  // Index of the piece that follows "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    // A leading colon is valid only as half of "::", so ":1" fails.
    if (at(p + 1) != ':') return fail(kFailInvalidIpv6);
    p += 2;
    compress = ++pieceIndex;
  }
  while (at(p) != -1) {
    if (pieceIndex == 8) return fail(kFailInvalidIpv6);
    // A piece consumes the colon after it, so a colon here is the second one of "::". Only one
    // "::" is allowed, since with two the number of zeros in each would be ambiguous.
    if (at(p) == ':') {
      if (compress != -1) return fail(kFailInvalidIpv6);
      ++p;
      // The "::" itself takes up one piece, so it cannot follow eight written pieces.
      compress = ++pieceIndex;
      continue;
    }
    int value = 0, length = 0;
    // Reading stops after four digits; a fifth, as in "12345", then reaches the failure branch for
    // unexpected characters.
    while (length < 4 && at(p) != -1 && isAsciiHex(at(p))) {
      value = value * 16 + hexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(kFailInvalidIpv6);
      p -= static_cast<std::size_t>(length);
      // The IPv4 address fills two pieces, so it can start at index 6 at the latest.
      if (pieceIndex > 6) return fail(kFailInvalidIpv6);
      int numbersSeen = 0;
      while (at(p) != -1) {
        // -1 means no digit has been read yet, which tells a plain "0" from a leading zero; "01"
        // is rejected.
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) ++p;
          else return fail(kFailInvalidIpv6);
        }
        if (at(p) == -1 || !isAsciiDigit(at(p))) return fail(kFailInvalidIpv6);
        while (at(p) != -1 && isAsciiDigit(at(p))) {
          int number = at(p) - '0';
          if (ipv4Piece == -1) ipv4Piece = number;
          else if (ipv4Piece == 0) return fail(kFailInvalidIpv6);
          else ipv4Piece = ipv4Piece * 10 + number;
          if (ipv4Piece > 255) return fail(kFailInvalidIpv6);
          ++p;
        }
        // Two numbers share a piece, the first in the high byte: 192 and 168 give 192 * 256 + 168
        // = 0xC0A8.
        address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return fail(kFailInvalidIpv6);
      // The inner loop has read to the end of input and stored its pieces, so the piece store
      // below must be skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon fails ("1:"), while "1::" passes because another colon follows.
      if (at(p) == -1) return fail(kFailInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kFailInvalidIpv6);
    }
    address[pieceIndex] = static_cast<std::uint16_t>(value);
    ++pieceIndex;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2", compress is 2 and pieceIndex is 3, so one swap moves the 2 from index 2 to index 7.
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return fail(kFailInvalidIpv6);
  }
  return address;
}

std::string serializeIpv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and the starting length of 1
    // leaves a single zero uncompressed.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (bestStart == i) {
      // Past index 0 the previous piece has already written one colon, so one more completes the
      // "::": pieces 1, six zeros, 2 give "[1::2]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = a[i];
    // The loop runs at least once so that a zero piece outside the compressed run is written as
    // "0".
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Hosts ------------------------------------------------------------------

struct Host {
  // Serialized form, ready to be placed in a URL; IPv6 text includes its brackets.
  std::string text;
  HostKind kind;
};

// The bracket test comes before the opaque one, so IPv6 addresses are parsed the same way for
// every scheme.
std::expected<Host, std::string> parseHost(std::string_view input, bool isOpaque) {
  if (!input.empty() && input[0] == '[') {
    // A lone "[" fails here too, since its last character is not ']'.
    if (input.back() != ']') return fail(kFailInvalidIpv6);
    auto a = parseIpv6(input.substr(1, input.size() - 2));
    if (!a) return Fail(a.error());
    return Host{serializeIpv6(*a), HostKind::Ipv6};
  }
  if (isOpaque) {
    std::string out;
    for (unsigned char c : input) {
      // Escapes in an opaque host are not decoded: "%41" stays as written, and an empty host is
      // valid.
      if (isForbiddenHost(c)) return fail(kFailDomainCharacter);
      appendEncoded(out, c, EncodeSet::C0Control);
    }
    return Host{std::move(out), out.empty() ? HostKind::Empty : HostKind::Opaque};
  }
  // Decoding comes before IDNA so that "ex%61mple.com" and "example.com" give the same host.
  std::string domain = percentDecode(input);
  // UTF-8 decode without BOM, replacing malformed sequences.
  std::string decoded;
  {
    std::string_view d = domain;
    std::size_t i = 0;
    if (d.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < d.size()) {
      std::size_t n = utf8SequenceLength(d.substr(i));
      // A malformed sequence costs one byte and yields one U+FFFD, then decoding resumes at the
      // next byte.
      if (n == 0) {
        decoded += "\xEF\xBF\xBD";
        ++i;
      } else {
        decoded.append(d.substr(i, n));
        i += n;
      }
    }
  }
  auto ascii = domainToAscii(decoded);
  if (!ascii) return Fail(ascii.error());
  // The test runs on the converted name, so digits that were percent-encoded or full-width in the
  // input are recognized as an IPv4 address.
  if (endsInNumber(*ascii)) {
    auto v4 = parseIpv4(*ascii);
    if (!v4) return Fail(v4.error());
    return Host{serializeIpv4(*v4), HostKind::Ipv4};
  }
  return Host{std::move(*ascii), HostKind::Domain};
}

// ---- Paths ------------------------------------------------------------------

bool isWindowsDriveLetter(std::string_view s, bool normalizedOnly = false) {
  // The '|' form is accepted in input only; stored paths use ':', which is what normalizedOnly
  // asks for.
  return s.size() == 2 && isAsciiAlpha(s[0]) && (s[1] == ':' || (!normalizedOnly && s[1] == '|'));
}

// The drive letter must be a whole segment: "C:/x" and "C:?q" match, "C:x" does not.
bool startsWithWindowsDriveLetter(std::string_view s) {
  if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool isSingleDot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Path segments keep their escapes, so the encoded spellings of a dot are compared here, in either
// letter case.
bool isDoubleDot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A file path never climbs above its drive: with only "C:" left, ".." changes nothing. An empty
// path is left alone.
void shortenPath(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && isWindowsDriveLetter(url.path[0], true)) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Takes over the base URL's credentials, host and port.
void copyAuthority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.hostKind = base.hostKind;
  url.port = base.port;
}

// Each value names how parseUrl reads the next byte.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

// Converts a domain to its lower-case ASCII form. With beStrict the STD3 rules apply and ICU's
// length and hyphen errors count; without it those are ignored.
std::expected<std::string, std::string> domainToAscii(std::string_view domain, bool beStrict) {
  std::string result;
  bool fast = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (fast && !beStrict) {
    // Plain ASCII needs only lower-casing, but an "xn--" label holds Punycode that must be
    // validated, so one such label in any position sends the whole name to ICU.
    for (auto label : splitDots(domain)) {
      if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
        fast = false;
        break;
      }
    }
  }
  if (fast && !beStrict) {
    result.reserve(domain.size());
    for (char c : domain) result += lower(c);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps characters such as sharp s as themselves instead of mapping
    // them to "ss".
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (beStrict) options |= UIDNA_USE_STD3_RULES;
    // One converter per thread: UTS #46 objects are immutable, but keep them thread-confined anyway.
    thread_local struct Holder {
      UIDNA* idna = nullptr;
      std::uint32_t options = 0;
      ~Holder() {
        if (idna) uidna_close(idna);
      }
    } holder;
    // The converter is reused while the options stay the same; a thread that alternates strict and
    // non-strict calls reopens it each time.
    if (!holder.idna || holder.options != options) {
      if (holder.idna) uidna_close(holder.idna);
      holder.idna = uidna_openUTS46(options, &status);
      holder.options = options;
      if (U_FAILURE(status)) {
        // Clearing the pointer makes the next call try to open a converter again.
        holder.idna = nullptr;
        return fail(kFailIdna);
      }
    }
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string out(domain.size() * 4 + 64, '\0');
    status = U_ZERO_ERROR;
    auto length = uidna_nameToASCII_UTF8(holder.idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    // ICU returns the needed length on overflow, so one retry is enough. The status must be reset
    // first, because ICU functions do nothing when passed a failing one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      length = uidna_nameToASCII_UTF8(holder.idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &info, &status);
    }
    // Failures come through two channels: status for the call itself, info.errors for problems in
    // the name.
    if (U_FAILURE(status)) return fail(kFailIdna);
    std::uint32_t errors = info.errors;
    if (!beStrict) {
      // CheckHyphens and VerifyDnsLength are off.
      errors &= ~static_cast<std::uint32_t>(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
    }
    if (errors != 0) return fail(kFailIdna);
    out.resize(static_cast<std::size_t>(length));
    result = std::move(out);
  }
  // Covers an empty argument as well as names whose characters all map to nothing, such as a lone
  // soft hyphen.
  if (result.empty()) return fail(kFailIdna);
  // Checked on the result, not the input, because mapping can create forbidden characters: a
  // full-width percent sign becomes '%'.
  for (unsigned char c : result)
    if (isForbiddenDomain(c)) return fail(kFailDomainCharacter);
  return result;
}

// Decodes a single time, so "%2541" gives "%41". A '%' without two hex digits after it is copied
// unchanged, and the result may be any bytes, not just valid UTF-8.
std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && isAsciiHex(in[i + 1]) && isAsciiHex(in[i + 2])) {
      out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// "file" and unknown schemes have no default, so parseUrl keeps whatever port such a URL gives.
std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::isSpecial() const { return isSpecialScheme(scheme); }

std::optional<std::uint16_t> Url::portOrDefault() const { return port ? port : defaultPort(scheme); }

// An opaque path is held whole in the first element. Otherwise every segment gets a leading slash,
// so "a" followed by an empty segment gives "/a/" and no segments give an empty string.
std::string Url::pathText() const {
  if (opaquePath) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// The '?' and '#' are written whenever the part is present, even if empty, so "?" with nothing
// after it survives a round trip.
std::string Url::href(bool excludeFragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (hasCredentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaquePath && path.size() > 1 && path[0].empty()) {
    // Without a host, a path starting with an empty segment would begin with "//" and be read back
    // as a host. Segments "" and "x" under scheme "a" therefore give "a:/.//x".
    out += "/.";
  }
  out += pathText();
  if (query) out += "?" + *query;
  if (!excludeFragment && fragment) out += "#" + *fragment;
  return out;
}

// The base may be null, in which case only input with its own scheme can succeed.
std::expected<Url, std::string> parseUrl(std::string_view rawInput, const Url* base) {
  // Strip leading and trailing C0 control or space, then every tab and newline.
  std::size_t first = 0, last = rawInput.size();
  while (first < last && static_cast<unsigned char>(rawInput[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(rawInput[last - 1]) <= 0x20) --last;
  std::string input;
  input.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    if (rawInput[i] != '\t' && rawInput[i] != '\n' && rawInput[i] != '\r') input += rawInput[i];

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool atSignSeen = false, insideBrackets = false, passwordTokenSeen = false;
  unsigned long portValue = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // Stepping back from index 0 wraps the unsigned index to its maximum, and the increment here
  // brings it back to 0.
  for (std::size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && isAsciiAlpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != -1 && (isAsciiAlnum(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          // The explicit clear is needed because a moved-from string has an unspecified value.
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.isSpecial() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.isSpecial()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaquePath = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = static_cast<std::size_t>(-1);  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so a reference that only sets a
        // fragment is the one kind accepted.
        if (!base || (base->opaquePath && c != '#')) return fail(kFailRelativeWithoutBase);
        if (base->opaquePath && c == '#') {
          url.scheme = base->scheme;
          url.path = base->path;
          url.opaquePath = true;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.isSpecial() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          copyAuthority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            // With base path "/a/b" and a query, "c" gives "/a/c" with no query. An empty
            // reference skips this branch and keeps both path and query.
            url.query.reset();
            shortenPath(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.isSpecial() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copyAuthority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives user name "a%40b" and host "h".
          if (atSignSeen) buffer.insert(0, "%40");
          atSignSeen = true;
          for (unsigned char b : buffer) {
            // Only the first colon separates user name and password; later ones are encoded into
            // the password.
            if (b == ':' && !passwordTokenSeen) {
              passwordTokenSeen = true;
              continue;
            }
            appendEncoded(passwordTokenSeen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.isSpecial() && c == '\\')) {
          if (atSignSeen && buffer.empty()) return fail(kFailEmptyHost);
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // A colon inside brackets belongs to an IPv6 address and does not start a port.
        if (c == ':' && !insideBrackets) {
          if (buffer.empty()) return fail(kFailEmptyHost);
          auto host = parseHost(buffer, !url.isSpecial());
          if (!host) return Fail(host.error());
          url.host = std::move(host->text);
          url.hostKind = host->kind;
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.isSpecial() && c == '\\')) {
          --p;
          if (url.isSpecial() && buffer.empty()) return fail(kFailEmptyHost);
          auto host = parseHost(buffer, !url.isSpecial());
          if (!host) return Fail(host.error());
          url.host = std::move(host->text);
          url.hostKind = host->kind;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') insideBrackets = true;
          if (c == ']') insideBrackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != -1 && isAsciiDigit(c)) {
          // Any value above 65535 fails however the port ends, so fail at once.
          portValue = portValue * 10 + static_cast<unsigned long>(c - '0');
          if (portValue > 65535) return fail(kFailInvalidPort);
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.isSpecial() && c == '\\')) {
          if (!buffer.empty()) {
            auto def = defaultPort(url.scheme);
            if (def && *def == portValue) url.port.reset();
            else url.port = static_cast<std::uint16_t>(portValue);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kFailInvalidPort);
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = std::string();
        url.hostKind = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.hostKind = base->hostKind;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            url.query.reset();
            // A reference that brings its own drive replaces the base path entirely; otherwise
            // only the last base segment goes.
            if (!startsWithWindowsDriveLetter(std::string_view(input).substr(p))) shortenPath(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            url.hostKind = base->hostKind;
            if (!startsWithWindowsDriveLetter(std::string_view(input).substr(p)) && !base->path.empty() &&
                isWindowsDriveLetter(base->path[0], true))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (isWindowsDriveLetter(buffer)) {
            state = State::Path;  // the buffer is a drive letter, kept as the first path segment
          } else if (buffer.empty()) {
            url.host = std::string();
            url.hostKind = HostKind::Empty;
            state = State::PathStart;
          } else {
            auto host = parseHost(buffer, false);
            if (!host) return Fail(host.error());
            // Compared after host parsing, so differently cased or escaped spellings of
            // "localhost" also become the empty host.
            if (host->text == "localhost") {
              url.host = std::string();
              url.hostKind = HostKind::Empty;
            } else {
              url.host = std::move(host->text);
              url.hostKind = host->kind;
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.isSpecial()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == -1 || c == '/' || (url.isSpecial() && c == '\\') || c == '?' || c == '#') {
          // A dot segment that ends the path leaves an empty segment, so "/a/b/.." becomes "/a/".
          // With a slash after it none is added, since the next segment follows.
          if (isDoubleDot(buffer)) {
            shortenPath(url);
            if (c != '/' && !(url.isSpecial() && c == '\\')) url.path.emplace_back();
          } else if (isSingleDot(buffer) && c != '/' && !(url.isSpecial() && c == '\\')) {
            url.path.emplace_back();
          } else if (!isSingleDot(buffer)) {
            // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the
            // form that shortenPath looks for.
            if (url.scheme == "file" && url.path.empty() && isWindowsDriveLetter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          appendEncoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          int next = at(p + 1);
          // A space just before '?' or '#' is encoded because it could end up last when the URL is
          // written without its fragment, and parsing again would trim it.
          if (next == '?' || next == '#') url.path[0] += "%20";
          else url.path[0] += ' ';
        } else if (c != -1) {
          appendEncoded(url.path[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == -1) {
          // Special schemes also encode the apostrophe in queries.
          auto set = url.isSpecial() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (unsigned char b : buffer) appendEncoded(*url.query, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        // The fragment runs to the end of input, so a further '#' is kept as an ordinary
        // character.
        if (c != -1) appendEncoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // After a step at the end of input the pointer stays there unless the step moved it back.
    if (p == n) break;
  }
  return url;
}

}  // namespace korvel::base
