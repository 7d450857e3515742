#pragma once
// A child program's output as the page receives it: the byte stream cut into
// lines, and each line turned into text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::commands {

// The size of one read from a child's output stream.
inline constexpr std::size_t kChildReadBuffer = 8192;

// Cuts a byte stream into lines. Within the bytes of one read, a line ends at
// the first line feed; when there is none, at the first carriage return;
// otherwise the bytes wait for the next read. One trailing line feed is
// removed, a carriage return stays: "a\r\nb\n" gives "a\r" and "b", and
// "50%\r60%\r" gives "50%\r" and "60%\r".
//
// For UTF-16 output the line feed and carriage return are code units (two
// bytes, at even offsets from the line's start), so the second line of a
// UTF-16 stream is not cut in the middle of a character.
class LineSplitter {
 public:
  enum class Units { Bytes, Utf16LE, Utf16BE };

  explicit LineSplitter(Units units = Units::Bytes) : units_(units) {}

  // Takes the bytes of one read; calls `line(std::string&&)` for every line it ends.
  template <class F>
  void feed(std::span<const std::uint8_t> bytes, F&& line) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (units_ != Units::Bytes && partial_.size() % 2 != 0 && !view.empty()) {
      // A code unit began in the previous read: look at it together with this one.
      std::string joined(1, partial_.back());
      partial_.pop_back();
      joined.append(view);
      return split(joined, line);
    }
    split(view, line);
  }

  // At the end of the stream: the unfinished line, if there is one.
  template <class F>
  void finish(F&& line) {
    if (!partial_.empty()) line(std::exchange(partial_, {}));
  }

 private:
  template <class F>
  void split(std::string_view bytes, F& line) {
    while (!bytes.empty()) {
      std::size_t end = find(bytes, '\n');
      bool feed = end != std::string_view::npos;
      if (!feed) end = find(bytes, '\r');
      if (end == std::string_view::npos) {
        partial_.append(bytes);
        return;
      }
      const std::size_t unit = units_ == Units::Bytes ? 1 : 2;
      partial_.append(bytes.substr(0, end + unit));
      if (feed) partial_.resize(partial_.size() - unit);
      bytes.remove_prefix(end + unit);
      line(std::exchange(partial_, {}));
    }
  }

  // The offset in `bytes` of the first `c` (as a code unit aligned to the
  // line's start), or npos.
  std::size_t find(std::string_view bytes, char c) const;

  Units units_;
  std::string partial_;  // the line so far
};

// Turns one line into text. Without an encoding the line must be UTF-8;
// with one, a byte-order mark of that encoding at the line's start is
// removed and the rest decoded, malformed sequences replaced.
class LineDecoder {
 public:
  // `encoding` is an encoding name (base::encodingForLabel), or none for UTF-8 as it is.
  explicit LineDecoder(std::optional<std::string_view> encoding = std::nullopt) : encoding_(encoding) {}

  // The text, or the decoder's message for a line that is not UTF-8.
  std::expected<std::string, std::string> decode(std::string&& line) const;

  // How lines of this encoding are cut.
  LineSplitter::Units units() const;

 private:
  std::optional<std::string_view> encoding_;
};

// The message for bytes that are not UTF-8, or nothing when they are:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8Error(std::string_view bytes);

}  // namespace korvel::commands
