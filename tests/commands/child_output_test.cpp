#include "commands/child_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_encoding.h"

namespace korvel::commands {
namespace {

using Lines = std::vector<std::string>;

Lines split(const std::vector<std::string>& reads, LineSplitter::Units units = LineSplitter::Units::Bytes) {
  LineSplitter splitter(units);
  Lines lines;
  auto line = [&](std::string&& l) { lines.push_back(std::move(l)); };
  for (const auto& r : reads)
    splitter.feed(std::span(reinterpret_cast<const std::uint8_t*>(r.data()), r.size()), line);
  splitter.finish(line);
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

}  // namespace
}  // namespace korvel::commands
