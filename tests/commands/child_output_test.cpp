#include "commands/child_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/text_encoding.h"

namespace korvel::commands {
namespace {

using Lines = std::vector<std::string>;
// A line the splitter ended: its bytes, or only its length when it was not kept.
using Piece = std::variant<std::string, std::size_t>;

std::vector<Piece> pieces(const std::vector<std::string>& reads, LineSplitter::Units units, std::size_t longest) {
  LineSplitter splitter(units, longest);
  std::vector<Piece> out;
  auto line = [&](std::string&& l) { out.emplace_back(std::move(l)); };
  auto tooLong = [&](std::size_t length) { out.emplace_back(length); };
  for (const auto& r : reads)
    splitter.feed(std::span(reinterpret_cast<const std::uint8_t*>(r.data()), r.size()), line, tooLong);
  splitter.finish(line, tooLong);
  return out;
}

Lines split(const std::vector<std::string>& reads, LineSplitter::Units units = LineSplitter::Units::Bytes) {
  Lines lines;
  for (auto& p : pieces(reads, units, SIZE_MAX)) lines.push_back(std::get<std::string>(std::move(p)));
  return lines;
}

TEST(LineSplitter, CutsAtLineFeedFirstThenCarriageReturnWithinOneRead) {
  const std::string longLine(kChildReadBuffer + 100, 'x');
  struct Case {
    std::vector<std::string> reads;
    Lines lines;
  } cases[] = {
      {{"a\r\nb\n"}, {"a\r", "b"}},
      {{"50%\r60%\r"}, {"50%\r", "60%\r"}},
      // A line feed later in the same read wins over an earlier carriage return.
      {{"50%\r60%\rdone\n"}, {"50%\r60%\rdone"}},
      {{"a\n\n"}, {"a", ""}},
      {{"ab", "c\n"}, {"abc"}},
      {{"a\r", "\nb"}, {"a\r", "", "b"}},
      {{"no end"}, {"no end"}},
      {{""}, {}},
      // A line longer than one read's buffer arrives whole.
      {{longLine.substr(0, kChildReadBuffer), longLine.substr(kChildReadBuffer) + "\nnext\n"}, {longLine, "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.reads), c.lines) << ::testing::PrintToString(c.reads);
}

TEST(LineSplitter, Utf16LinesEndAtCodeUnitsOnly) {
  using U = LineSplitter::Units;
  const std::string a("\xFF\xFE" "a\0", 4), b("\xFF\xFE" "b\0", 4), lf("\n\0", 2);
  // U+0A41 holds a line-feed byte; it is no line feed.
  const std::string gurmukhi("\x41\x0A", 2);
  EXPECT_EQ(split({a + lf + b + lf}, U::Utf16LE), (Lines{a, b}));
  // The line feed's two bytes in two reads.
  EXPECT_EQ(split({a + "\n", std::string("\0", 1) + b}, U::Utf16LE), (Lines{a, b}));
  EXPECT_EQ(split({gurmukhi + lf}, U::Utf16LE), (Lines{gurmukhi}));
  EXPECT_EQ(split({std::string("\0a\0\r\0b", 6)}, U::Utf16BE), (Lines{std::string("\0a\0\r", 4), std::string("\0b", 2)}));
}

// A line longer than the bound is only counted: it comes out as its length,
// cut exactly where a kept line would have been, and the lines after it are whole.
TEST(LineSplitter, ALineLongerThanTheBoundIsCountedNotKept) {
  using U = LineSplitter::Units;
  auto b = [](const char* bytes, std::size_t n) { return std::string(bytes, n); };
  struct Case {
    U units;
    std::vector<std::string> reads;
    std::vector<Piece> out;
  } cases[] = {
      // Bound 4 throughout.
      {U::Bytes, {"abc\n"}, {"abc"}},
      {U::Bytes, {"abcd\n"}, {"abcd"}},
      {U::Bytes, {"abcde\n"}, {5u}},
      {U::Bytes, {"abcdefgh", "ij", "\nnext\n"}, {10u, "next"}},
      {U::Bytes, {"ab", "cd", "e"}, {5u}},  // the stream ends the line
      {U::Bytes, {"ab", "cd"}, {"abcd"}},
      // A carriage return stays and counts, a line feed goes and does not.
      {U::Bytes, {"abc\r\n"}, {"abc\r"}},
      {U::Bytes, {"abcd\r\n"}, {5u}},
      {U::Bytes, {"abcdef\rgh\r"}, {7u, "gh\r"}},
      {U::Bytes, {"abcdef\r", "\n"}, {7u, ""}},
      {U::Bytes, {"abcdef\rxy\nz\n"}, {9u, "z"}},
      {U::Bytes, {"abcdefgh", "\r", "ok\r"}, {9u, "ok\r"}},
      // UTF-16: the bound is 4 bytes, two code units.
      {U::Utf16LE, {b("a\0b\0\n\0", 6)}, {b("a\0b\0", 4)}},
      {U::Utf16LE, {b("a\0b\0c\0\n\0d\0", 10)}, {6u, b("d\0", 2)}},
      // The line feed's first byte ends a read: the line is not longer for it.
      {U::Utf16LE, {b("a\0b\0\n", 5), b("\0c\0", 3)}, {b("a\0b\0", 4), b("c\0", 2)}},
      // A lost line ending in half a code unit: the next read is still read in whole units.
      {U::Utf16LE, {b("a\0b\0c\0x", 7), b("\0\n\0e\0\n\0", 7)}, {8u, b("e\0", 2)}},
      // U+0A41 holds a line-feed byte; it ends nothing, kept or not.
      {U::Utf16LE, {b("\x41\x0A\x41\x0A\x41\x0A\n\0", 8)}, {6u}},
      {U::Utf16LE, {b("a\0b\0\r\0", 6)}, {6u}},
      {U::Utf16LE, {b("a\0\r\0", 4), b("b\0c\0d\0e", 7)}, {b("a\0\r\0", 4), 7u}},
      {U::Utf16LE, {b("a\0b", 3)}, {b("a\0b", 3)}},
      {U::Utf16BE, {b("\0a\0b\0c\0\n\0d", 10)}, {6u, b("\0d", 2)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pieces(c.reads, c.units, 4), c.out) << ::testing::PrintToString(c.reads);
}

TEST(LineDecoder, Utf8ErrorsNameTheSequenceAndItsIndex) {
  struct Case {
    std::string line;
    std::string error;  // empty: valid
  } cases[] = {
      {"h\xC3\xA9", ""},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"a\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xC3\xA9\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"ok\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 2"},  // above U+10FFFF
  };
  LineDecoder utf8;
  for (const auto& c : cases) {
    auto text = utf8.decode(std::string(c.line));
    if (c.error.empty()) {
      EXPECT_EQ(text, c.line);
    } else {
      ASSERT_FALSE(text) << c.line;
      EXPECT_EQ(text.error(), c.error);
    }
  }
}

TEST(LineDecoder, AnEncodingDropsItsOwnByteOrderMarkOnEveryLineAndReplacesMalformedBytes) {
  struct Case {
    std::string label;
    std::string line;
    std::string text;
  } cases[] = {
      {"utf-8", "\xEF\xBB\xBFx", "x"},
      {"utf-8", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // only one mark is the mark
      {"utf-8", "a\xFF", "a\xEF\xBF\xBD"},
      {"utf-16le", std::string("\xFF\xFE" "a\0", 4), "a"},
      {"utf-16", std::string("\xFF\xFE\xFF\xFE" "a\0", 6), "\xEF\xBB\xBF" "a"},
      // Another encoding's mark is text of this one.
      {"utf-16le", std::string("\xFE\xFF" "a\0", 4), "\xEF\xBF\xBE" "a"},
      {"utf-16be", std::string("\xFE\xFF\0a", 4), "a"},
      {"windows-1252", "\xEF\xBB\xBF", "\xC3\xAF\xC2\xBB\xC2\xBF"},
      {"utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto encoding = base::encodingForLabel(c.label);
    ASSERT_TRUE(encoding) << c.label;
    auto text = LineDecoder(encoding).decode(std::string(c.line));
    ASSERT_TRUE(text) << c.label;
    EXPECT_EQ(*text, c.text) << c.label << " " << ::testing::PrintToString(c.line);
  }
  EXPECT_EQ(LineDecoder(base::encodingForLabel("UTF-16")).units(), LineSplitter::Units::Utf16LE);
  EXPECT_EQ(LineDecoder(base::encodingForLabel("utf-8")).units(), LineSplitter::Units::Bytes);
}

// The lines whose text is shortest for their bytes, in each kind of encoding:
// each is kept by a splitter bounded for its own text, or its text is known
// without its bytes, so no line the page could be given is lost.
TEST(LineDecoder, KeepsEveryLineWhoseTextThePageCouldBeGiven) {
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::optional<std::string> label;
    std::string line;
  } cases[] = {
      {std::nullopt, times("a", 100)},
      {"utf-8", "\xEF\xBB\xBF" + times("a", 100)},
      {"utf-16le", "\xFF\xFE" + times(std::string("a\0", 2), 100) + "b"},
      {"utf-16be", "\xFE\xFF" + times(std::string("\0a", 2), 100)},
      {"windows-1252", times("a", 100)},
      {"x-user-defined", times("a", 100)},
      {"gb18030", times("\x81\x30\x81\x30", 100)},  // U+0080, two bytes of text for four
      {"euc-jp", times("\x8F\xA2\xAF", 100)},        // U+02D8, two for three
      {"iso-2022-jp", times("\x1B(Ba", 100) + "\x1B(B"},  // each escape followed by one letter
      {"iso-2022-jp", times("\x1B(B", 100)},
      {"iso-2022-kr", times("a", 100)},  // the replacement encoding: one U+FFFD whatever the bytes
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> encoding;
    if (c.label) encoding = base::encodingForLabel(*c.label);
    ASSERT_EQ(encoding.has_value(), c.label.has_value()) << *c.label;
    const LineDecoder decoder(encoding);
    auto text = decoder.decode(std::string(c.line));
    ASSERT_TRUE(text) << c.label.value_or("utf-8 as it is");
    if (decoder.longestKept(text->size()) >= c.line.size()) continue;
    EXPECT_EQ(decoder.lost(c.line.size()), text) << c.label.value_or("utf-8 as it is") << ": " << text->size();
  }
  EXPECT_EQ(LineDecoder().lost(70000), std::unexpected(lineTooLong(70000)));
  EXPECT_EQ(LineDecoder(base::encodingForLabel("utf-16")).lost(70000), std::unexpected(lineTooLong(70000)));
}

}  // namespace
}  // namespace korvel::commands
