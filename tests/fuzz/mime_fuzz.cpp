// Any bytes through the MIME sniffer and the local-content type rules: the
// answer is always one of the known types, only the sniffed header counts, the
// text/binary fallback agrees with the bytes, and the path rules keep their order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "content/local_content.h"
#include "content/mime_sniff.h"

using namespace std::string_view_literals;
using korvel::content::mimeTypeFor;
using korvel::content::sniffUnknownType;

namespace {

constexpr std::size_t kSniffedHeader = 1445;

constexpr std::array kSniffedTypes = {
    "text/html"sv,   "text/xml"sv,   "application/pdf"sv, "application/postscript"sv, "text/plain"sv,
    "image/x-icon"sv, "image/bmp"sv, "image/gif"sv,       "image/webp"sv,             "image/png"sv,
    "image/jpeg"sv,  "audio/aiff"sv, "audio/mpeg"sv,      "application/ogg"sv,        "audio/midi"sv,
    "video/avi"sv,   "audio/wave"sv, "video/mp4"sv,       "video/webm"sv,             "application/x-gzip"sv,
    "application/zip"sv, "application/x-rar-compressed"sv, "application/octet-stream"sv,
};

// What the suffix table can answer besides the sniffed types.
constexpr std::array kSuffixTypes = {
    "text/css"sv,        "text/csv"sv,      "image/vnd.microsoft.icon"sv, "text/javascript"sv,
    "application/json"sv, "application/ld+json"sv, "application/rtf"sv, "image/svg+xml"sv,
};

// Request paths the first input byte picks: known and unknown suffixes, case
// variants, dotted folders and no suffix at all.
constexpr std::array kPaths = {
    "index.html"sv, "main.js"sv,    "styles.css"sv, "assets/logo.svg"sv, "data.json"sv,   "x.SVG"sv,
    "notes.txt"sv,  "README"sv,     "a.b.mjs"sv,    "dir.d/file"sv,      ""sv,            "font.woff"sv,
    ".svg"sv,       "archive.bin"sv, "clip.mp4"sv,  "icon.ico"sv,
};

bool isBinaryDataByte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}
bool isWhitespace(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
template <std::size_t N>
bool oneOf(std::string_view t, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::string_view type = sniffUnknownType(bytes);
  check(oneOf(type, kSniffedTypes));

  // Only the header is looked at.
  auto header = bytes.first(std::min(size, kSniffedHeader));
  if (size > kSniffedHeader) check(sniffUnknownType(header) == type);

  // The fallback: binary bytes in the header decide between text and octets.
  bool binary = std::any_of(header.begin(), header.end(), isBinaryDataByte);
  if (type == "application/octet-stream") check(binary);

  // Markup is found after leading white space, so one more space changes nothing.
  if ((type == "text/html" || type == "text/xml") && size + 1 < kSniffedHeader) {
    std::vector<std::uint8_t> spaced(size + 1, ' ');
    std::copy(bytes.begin(), bytes.end(), spaced.begin() + 1);
    check(sniffUnknownType(spaced) == type);
  }
  // And white space alone is never markup.
  if (std::all_of(header.begin(), header.end(), isWhitespace)) check(type == "text/plain");

  // The local-content rules: ".svg" wins without sniffing, a sniffed type other
  // than text/plain comes next, the suffix table last.
  std::string_view path = kPaths[size ? data[0] % kPaths.size() : 0];
  std::string_view chosen = mimeTypeFor(bytes, path);
  check(oneOf(chosen, kSniffedTypes) || oneOf(chosen, kSuffixTypes));
  if (path.ends_with(".svg"))
    check(chosen == "image/svg+xml");
  else if (type != "text/plain")
    check(chosen == type);
  return 0;
}
