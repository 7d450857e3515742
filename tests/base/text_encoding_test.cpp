// Labels and decoding by the Encoding Standard's table.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text_encoding.h"

namespace korvel::base {
namespace {

TEST(TextEncoding, EveryLabelOfTheStandardNamesItsEncoding) {
  std::ifstream in(KORVEL_TEST_DATA_DIR "/encodings.json");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto doc = readJson(text);
  ASSERT_TRUE(doc) << doc.error();
  int labels = 0;
  for (const auto& group : doc->value)
    for (const auto& encoding : group["encodings"]) {
      std::string name = encoding["name"].get<std::string>();
      for (const auto& l : encoding["labels"]) {
        std::string label = l.get<std::string>();
        EXPECT_EQ(encodingForLabel(label), name) << label;
        std::string shouted = " \t" + label + "\n";
        for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(encodingForLabel(shouted), name) << shouted;
        ++labels;
      }
      // Every encoding decodes ASCII as itself, so each has a working decoder
      // (the UTF-16 pair and the replacement encoding have no ASCII form).
      if (name != "replacement" && !name.starts_with("UTF-16")) {
        EXPECT_EQ(decodeToUtf8("plain text 123", name), "plain text 123") << name;
      }
    }
  EXPECT_EQ(labels, 228);
  for (std::string_view unknown : {"", "utf-9", "latin-1", "unicode-1-1-utf-8x", "x"})
    EXPECT_FALSE(encodingForLabel(unknown)) << unknown;
}

TEST(TextEncoding, DecodesLegacyEncodings) {
  struct Case {
    std::string_view encoding;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"Shift_JIS", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "こんにちは"},
      {"EUC-KR", "\xC7\xD1\xB1\xB9", "한국"},
      {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"GBK", "\xD6\xD0\xCE\xC4", "中文"},
      {"KOI8-R", "\xED\xC9\xD2", "Мир"},
      {"ISO-8859-16", "\xAA\xDE\xA4", "ȘȚ€"},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"UTF-16LE", std::string("h\0i\0", 4), "hi"},
      {"UTF-16BE", std::string("\0h\xD8\x3D\xDE\x00", 6), "h\xF0\x9F\x98\x80"},
      // A byte-order mark wins over the named encoding and is dropped.
      {"windows-1251", "\xEF\xBB\xBF\xD0\x96", "Ж"},
      {"UTF-8", std::string("\xFF\xFE\x16\x04", 4), "Ж"},
      {"Shift_JIS", std::string("\xFE\xFF\x04\x16", 4), "Ж"},
      // Malformed input becomes U+FFFD and decoding goes on.
      {"UTF-8", "a\xC3(b", "a\xEF\xBF\xBD(b"},
      {"Shift_JIS", "a\x82", "a\xEF\xBF\xBD"},
      {"UTF-16LE", std::string("h\0i", 3), "h\xEF\xBF\xBD"},
      {"UTF-16LE", std::string("\x00\xD8x\0", 4), "\xEF\xBF\xBDx"},
      {"replacement", "anything", "\xEF\xBF\xBD"},
      {"replacement", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeToUtf8(c.bytes, c.encoding), c.utf8) << c.encoding << " " << c.utf8;
}

}  // namespace
}  // namespace korvel::base
