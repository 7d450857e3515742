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
//
// A line longer than `longest` bytes is not kept: once it has outgrown that,
// its bytes are only counted, so a child that never ends a line costs no more
// than the longest line the page could be given. Its end is reported with its
// length alone.
class LineSplitter {
 public:
  enum class Units { Bytes, Utf16LE, Utf16BE };

  explicit LineSplitter(Units units = Units::Bytes, std::size_t longest = SIZE_MAX)
      : units_(units), longest_(longest) {}

  // Takes the bytes of one read; calls `line(std::string&&)` for every line it
  // ends, or `tooLong(std::size_t length)` for one longer than `longest`.
  template <class F, class G>
  void feed(std::span<const std::uint8_t> bytes, F&& line, G&& tooLong) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (units_ != Units::Bytes && length_ % 2 != 0 && !view.empty()) {
      // A code unit began in the previous read: look at it together with this one.
      std::string joined(1, partial_.back());
      partial_.pop_back();
      --length_;
      joined.append(view);
      return split(joined, line, tooLong);
    }
    split(view, line, tooLong);
  }

  // At the end of the stream: the unfinished line, if there is one.
  template <class F, class G>
  void finish(F&& line, G&& tooLong) {
    if (length_ != 0) endLine(line, tooLong);
  }

 private:
  template <class F, class G>
  void split(std::string_view bytes, F& line, G& tooLong) {
    while (!bytes.empty()) {
      std::size_t end = find(bytes, '\n');
      bool feed = end != std::string_view::npos;
      if (!feed) end = find(bytes, '\r');
      if (end == std::string_view::npos) return keep(bytes);
      const std::size_t unit = units_ == Units::Bytes ? 1 : 2;
      keep(bytes.substr(0, feed ? end : end + unit));
      bytes.remove_prefix(end + unit);
      endLine(line, tooLong);
    }
  }

  template <class F, class G>
  void endLine(F& line, G& tooLong) {
    const std::size_t length = std::exchange(length_, 0);
    if (!std::exchange(lost_, false)) return line(std::exchange(partial_, {}));
    partial_.clear();
    tooLong(length);
  }

  // Adds `bytes` to the line so far: kept while the line is no longer than
  // `longest`, only counted after.
  void keep(std::string_view bytes);

  // The offset in `bytes` of the first `c` (as a code unit aligned to the
  // line's start), or npos.
  std::size_t find(std::string_view bytes, char c) const;

  Units units_;
  std::size_t longest_;
  std::string partial_;     // the line so far; once lost, only a code unit's first byte
  std::size_t length_ = 0;  // the bytes of the line so far, kept or not
  bool lost_ = false;       // the line has outgrown `longest`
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

  // The longest line worth keeping when the page can be given no text longer
  // than `text` bytes: a longer line's text is longer, or (for an encoding
  // whose text does not depend on the bytes) lost() knows it without them.
  std::uint64_t longestKept(std::uint64_t text) const;
  // What a line of `length` bytes that was not kept stands for: the text it
  // has whatever its bytes, or the lineTooLong() message.
  std::expected<std::string, std::string> lost(std::size_t length) const;

 private:
  std::optional<std::string_view> encoding_;
};

// The text of the Error event that stands for a line the page's engine could
// not hold; `bytes` is the line's length as the child wrote it.
std::string lineTooLong(std::size_t bytes);

// The message for bytes that are not UTF-8, or nothing when they are:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8Error(std::string_view bytes);

}  // namespace korvel::commands
