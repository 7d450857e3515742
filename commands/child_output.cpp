#include "commands/child_output.h"

#include "base/text_encoding.h"

namespace korvel::commands {

std::size_t LineSplitter::find(std::string_view bytes, char c) const {
  if (units_ == Units::Bytes) return bytes.find(c);
  const char first = units_ == Units::Utf16LE ? c : '\0';
  const char second = units_ == Units::Utf16LE ? '\0' : c;
  // The caller keeps the line's start at an even offset of `bytes`.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    if (bytes[i] == first && bytes[i + 1] == second) return i;
  return std::string_view::npos;
}

void LineSplitter::keep(std::string_view bytes) {
  length_ += bytes.size();
  // In UTF-16 a line is as long as its whole code units: a first byte at the
  // end waits for its second, which the next read brings.
  const std::size_t half = units_ == Units::Bytes ? 0 : length_ % 2;
  if (!lost_ && length_ - half <= longest_) {
    partial_.append(bytes);
    return;
  }
  lost_ = true;
  partial_ = std::string(bytes.substr(bytes.size() - half));  // lets the kept bytes go
}

namespace {

// The encoding whose every line, whatever its bytes, is one U+FFFD.
constexpr std::string_view kReplacementEncoding = "replacement";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The byte-order mark that belongs to an encoding, if it has one.
std::string_view byteOrderMark(std::string_view encoding) {
  if (encoding == "UTF-8") return "\xEF\xBB\xBF";
  if (encoding == "UTF-16LE") return "\xFF\xFE";
  if (encoding == "UTF-16BE") return "\xFE\xFF";
  return {};
}

}  // namespace

LineSplitter::Units LineDecoder::units() const {
  if (encoding_ == "UTF-16LE") return LineSplitter::Units::Utf16LE;
  if (encoding_ == "UTF-16BE") return LineSplitter::Units::Utf16BE;
  return LineSplitter::Units::Bytes;
}

std::uint64_t LineDecoder::longestKept(std::uint64_t text) const {
  // A line of n bytes has at least (n - extra) / per bytes of text.
  struct Shrink {
    std::uint64_t per, extra;
  };
  const Shrink shrink = [&]() -> Shrink {
    // UTF-8 as it is: the text is the line.
    if (!encoding_) return {1, 0};
    // Every byte or sequence becomes as many bytes or U+FFFD; the mark goes.
    if (*encoding_ == "UTF-8") return {1, 3};
    // A code unit becomes one byte at least; the mark goes, an odd last byte is U+FFFD.
    if (*encoding_ == "UTF-16LE" || *encoding_ == "UTF-16BE") return {2, 3};
    // An escape sequence (three bytes, four for JIS X 0212) is followed by at
    // least one byte of text or becomes U+FFFD; one at the end becomes nothing.
    if (*encoding_ == "ISO-2022-JP") return {4, 4};
    // Its text does not depend on the bytes: lost() has it. Any bound does.
    if (*encoding_ == kReplacementEncoding) return {1, 0};
    // Single bytes become one byte at least; gb18030's four-byte sequences
    // two at least (U+0080 upward), the other multi-byte sequences as many
    // bytes as they have or two of three (EUC-JP's JIS X 0212).
    return {2, 0};
  }();
  constexpr std::uint64_t kMax = UINT64_MAX;
  if (text > (kMax - shrink.extra) / shrink.per) return kMax;
  return text * shrink.per + shrink.extra;
}

std::expected<std::string, std::string> LineDecoder::lost(std::size_t length) const {
  // One U+FFFD stands for any line of the replacement encoding.
  if (encoding_ == kReplacementEncoding && length != 0) return std::string(kReplacementCharacter);
  return std::unexpected(lineTooLong(length));
}

std::string lineTooLong(std::size_t bytes) {
  return "a line of " + std::to_string(bytes) + " bytes is too long for the page's engine and was left out";
}

std::expected<std::string, std::string> LineDecoder::decode(std::string&& line) const {
  if (!encoding_) {
    if (auto error = utf8Error(line)) return std::unexpected(std::move(*error));
    return std::move(line);
  }
  std::string_view bytes = line;
  if (std::string_view bom = byteOrderMark(*encoding_); !bom.empty() && bytes.starts_with(bom))
    bytes.remove_prefix(bom.size());
  return base::decodeWithoutBom(bytes, *encoding_);
}

std::optional<std::string> utf8Error(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto invalid = [&](std::size_t length) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
  };
  auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char first = b[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // The error's length counts the bytes of the longest valid beginning of a
    // sequence, as the Unicode standard's "maximal subpart" does (at least 1).
    std::size_t width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                        : first >= 0xF0 && first <= 0xF4                                     ? 4
                                                                                              : 0;
    if (width == 0) return invalid(1);
    if (i + 1 >= n) return incomplete();
    const unsigned char second = b[i + 1];
    bool secondOk = false;
    switch (width) {
      case 2: secondOk = continuation(second); break;
      case 3:
        secondOk = first == 0xE0 ? (second >= 0xA0 && second <= 0xBF)
                   : first == 0xED ? (second >= 0x80 && second <= 0x9F)
                                   : continuation(second);
        break;
      default:
        secondOk = first == 0xF0 ? (second >= 0x90 && second <= 0xBF)
                   : first == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                   : continuation(second);
    }
    if (!secondOk) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!continuation(b[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace korvel::commands
