#include "content/mime_sniff.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvel::content {

namespace {

constexpr std::size_t kHeaderLimit = 1445;

using Bytes = std::span<const std::uint8_t>;

bool isWhitespace(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
bool isTagTerminator(std::uint8_t b) { return b == 0x20 || b == 0x3E; }
bool isBinaryDataByte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// A pattern with a mask: byte i matches when (input[i] & mask[i]) == pattern[i].
struct Pattern {
  std::string_view pattern;
  std::string_view mask;
  bool skipWhitespace;
  std::string_view type;
};

bool matches(Bytes input, const Pattern& p) {
  std::size_t s = 0;
  if (p.skipWhitespace)
    while (s < input.size() && isWhitespace(input[s])) ++s;
  if (input.size() - s < p.pattern.size()) return false;
  for (std::size_t i = 0; i < p.pattern.size(); ++i) {
    auto mask = static_cast<std::uint8_t>(p.mask[i]);
    if ((input[s + i] & mask) != static_cast<std::uint8_t>(p.pattern[i])) return false;
  }
  return true;
}

// An HTML tag opener: the tag (ASCII case-insensitive) then a space or ">".
bool matchesTag(Bytes input, std::string_view tag) {
  std::size_t s = 0;
  while (s < input.size() && isWhitespace(input[s])) ++s;
  if (input.size() - s < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto c = input[s + i];
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 32);
    if (c != static_cast<std::uint8_t>(tag[i])) return false;
  }
  return isTagTerminator(input[s + tag.size()]);
}

using namespace std::string_view_literals;

constexpr std::array kHtmlTags = {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
                                  "<DIV"sv, "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv,
                                  "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv};

constexpr std::string_view kFF4 = "\xFF\xFF\xFF\xFF"sv;

const std::array kOtherPatterns = {
    Pattern{"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml"sv},
    Pattern{"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/pdf"sv},
    Pattern{"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "application/postscript"sv},
    Pattern{"\xFE\xFF\x00\x00"sv.substr(0, 2), "\xFF\xFF"sv, false, "text/plain"sv},
    Pattern{"\xFF\xFE"sv, "\xFF\xFF"sv, false, "text/plain"sv},
    Pattern{"\xEF\xBB\xBF"sv, "\xFF\xFF\xFF"sv, false, "text/plain"sv},
};

const std::array kImagePatterns = {
    Pattern{"\x00\x00\x01\x00"sv, kFF4, false, "image/x-icon"sv},
    Pattern{"\x00\x00\x02\x00"sv, kFF4, false, "image/x-icon"sv},
    Pattern{"BM"sv, "\xFF\xFF"sv, false, "image/bmp"sv},
    Pattern{"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"sv},
    Pattern{"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"sv},
    Pattern{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
            "image/webp"sv},
    Pattern{"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/png"sv},
    Pattern{"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, false, "image/jpeg"sv},
};

const std::array kAudioVideoPatterns = {
    Pattern{"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
            "audio/aiff"sv},
    Pattern{"ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"sv},
    Pattern{"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"sv},
    Pattern{"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"sv},
    Pattern{"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
            "video/avi"sv},
    Pattern{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
            "audio/wave"sv},
};

const std::array kArchivePatterns = {
    Pattern{"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, false, "application/x-gzip"sv},
    Pattern{"PK\x03\x04"sv, kFF4, false, "application/zip"sv},
    Pattern{"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "application/x-rar-compressed"sv},
};

bool startsWith(Bytes b, std::size_t at, std::string_view s) {
  return at <= b.size() && b.size() - at >= s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

bool isMp4(Bytes b) {
  if (b.size() < 12) return false;
  std::uint32_t boxSize = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (b.size() < boxSize || boxSize % 4 != 0) return false;
  if (!startsWith(b, 4, "ftyp")) return false;
  if (startsWith(b, 8, "mp4")) return true;
  for (std::size_t read = 16; read < boxSize; read += 4)
    if (startsWith(b, read, "mp4")) return true;
  return false;
}

// Length of the EBML variable-size integer at b[at].
std::size_t vintSize(Bytes b, std::size_t at) {
  std::uint8_t mask = 0x80;
  std::size_t size = 1;
  while (size < 8 && at + size <= b.size() && !(b[at] & mask)) {
    mask >>= 1;
    ++size;
  }
  return size;
}

bool isWebm(Bytes b) {
  if (b.size() < 4 || !startsWith(b, 0, "\x1A\x45\xDF\xA3")) return false;
  for (std::size_t iter = 4; iter < b.size() && iter < 38; ++iter) {
    if (iter + 1 < b.size() && b[iter] == 0x42 && b[iter + 1] == 0x82) {
      iter += 2;
      if (iter >= b.size()) return false;
      iter += vintSize(b, iter);
      if (iter + 4 > b.size()) return false;
      std::size_t at = iter;
      while (at < b.size() && b[at] == 0) ++at;  // a padded "webm"
      if (startsWith(b, at, "webm")) return true;
    }
  }
  return false;
}

template <std::size_t N>
std::string_view firstMatch(Bytes b, const std::array<Pattern, N>& patterns) {
  for (const auto& p : patterns)
    if (matches(b, p)) return p.type;
  return {};
}

}  // namespace

std::string_view sniffUnknownType(std::span<const std::uint8_t> bytes) {
  Bytes b = bytes.first(std::min(bytes.size(), kHeaderLimit));
  for (auto tag : kHtmlTags)
    if (matchesTag(b, tag)) return "text/html";
  if (auto t = firstMatch(b, kOtherPatterns); !t.empty()) return t;
  if (auto t = firstMatch(b, kImagePatterns); !t.empty()) return t;
  if (auto t = firstMatch(b, kAudioVideoPatterns); !t.empty()) return t;
  if (isMp4(b)) return "video/mp4";
  if (isWebm(b)) return "video/webm";
  if (auto t = firstMatch(b, kArchivePatterns); !t.empty()) return t;
  if (std::none_of(b.begin(), b.end(), isBinaryDataByte)) return "text/plain";
  return "application/octet-stream";
}

}  // namespace korvel::content
