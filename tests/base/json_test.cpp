// The strict reader and the compact writer.

#include <random>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"
#include "base/reader.h"

namespace korvel::base {
namespace {

TEST(JsonReader, ReadsValuesExactly) {
  auto doc = readJson(" {\"a\":[1,-2,18446744073709551615,1.5e2,\"\\u00e9\\ud83d\\ude00\",true,null],\"b\":{}} \n");
  ASSERT_TRUE(doc) << doc.error();
  const Json& a = doc->value["a"];
  EXPECT_EQ(a[0].get<std::uint64_t>(), 1u);
  EXPECT_EQ(a[1].get<std::int64_t>(), -2);
  EXPECT_EQ(a[2].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(a[3].get<double>(), 150.0);
  EXPECT_EQ(a[4].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(doc->value["b"].is_object());
}

TEST(JsonReader, RejectsWithPositions) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"[\n\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto doc = readJson(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error(), c.message) << c.text;
  }
}

TEST(JsonReader, RepeatedNamesOutsideTheEnvelopeKeepTheLast) {
  auto doc = readJson(R"({"a":1,"a":{"b":2}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value["a"]["b"], 2);
}

TEST(JsonWriter, CompactUtf8AndEscapedControls) {
  Json v = {{"s", "é\n\x01\u2028"}, {"n", {1, 2.5, nullptr}}};
  EXPECT_EQ(*writeJson(v), "{\"n\":[1,2.5,null],\"s\":\"é\\n\\u0001\u2028\"}");
  EXPECT_FALSE(writeJson(Json("\xFF")));
  for (auto append : {appendByteArray, appendByteArrayExact}) {
    std::string bytes = "x";
    append(bytes, std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255});
    EXPECT_EQ(bytes, "x[0,9,10,99,100,255]");
    bytes.clear();
    append(bytes, {});
    EXPECT_EQ(bytes, "[]");
  }
}

TEST(JsonWriter, ByteArraysOfEveryLengthAndValue) {
  // Lengths around the sixteen-byte steps and the 127-step blocks of the
  // length count; values from every digit count.
  for (std::size_t n : {std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{16 * 127}, std::size_t{16 * 127 + 5},
                        std::size_t{70000}}) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919 + n) % 256);
    const std::string expected = Json(bytes).dump();

    std::string exact;
    appendByteArrayExact(exact, bytes);
    EXPECT_EQ(exact, expected) << n;
    EXPECT_LE(exact.capacity() - exact.size(), 1024u) << "sized from the exact length";
    std::string plain;
    appendByteArray(plain, bytes);
    EXPECT_EQ(plain, expected) << n;

    std::string pieces = "x";
    ByteArrayWriter writer(pieces);
    for (std::size_t at = 0; at < n; at += 4000) writer.add(std::span(bytes).subspan(at, std::min<std::size_t>(4000, n - at)));
    writer.finish();
    EXPECT_EQ(pieces, "x" + expected) << n;
  }
  std::string none;
  ByteArrayWriter(none).finish();
  EXPECT_EQ(none, "[]");
}

TEST(TypedReaders, MessageCatalogue) {
  EXPECT_EQ(readU32(Json("a")).error(), "invalid type: string \"a\", expected u32");
  EXPECT_EQ(readU32(Json(5000000000ULL)).error(), "invalid value: integer `5000000000`, expected u32");
  EXPECT_EQ(readU64(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(readU64(Json(1.5)).error(), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(readString(Json::array()).error(), "invalid type: sequence, expected a string");
  std::string_view two[] = {"A", "B"};
  std::string_view three[] = {"A", "B", "C"};
  EXPECT_EQ(unknownVariant("x", two), "unknown variant `x`, expected `A` or `B`");
  EXPECT_EQ(unknownVariant("x", three), "unknown variant `x`, expected one of `A`, `B`, `C`");
  EXPECT_EQ(invalidValue("7", "one of: 1, 2, 3"), "invalid value: 7, expected one of: 1, 2, 3");
  EXPECT_EQ(noUntaggedVariant("Buffer"), "data did not match any variant of untagged enum Buffer");
  EXPECT_EQ(requiredField(Json::object(), "x", readString).error(), "missing field `x`");
  EXPECT_EQ(*optionalField(Json{{"x", nullptr}}, "x", readString), std::nullopt);
}

}  // namespace
}  // namespace korvel::base

namespace korvel::base {
namespace {

TEST(ErrorText, JoinsCausesWithColons) {
  EXPECT_EQ(Error("a").text(), "a");
  EXPECT_EQ(Error("outer", Error("middle", Error("inner"))).text(), "outer: middle: inner");
  EXPECT_EQ(Error("").context("ctx").text(), "ctx: ");
  EXPECT_EQ(osError("No such file or directory", 2).text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvel::base

namespace korvel::base {
namespace {

std::string byteArrayText(std::size_t n, std::string_view separator = ",") {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? std::string(separator) : "") + std::to_string(i * 37 % 256);
  return s + "]";
}

TEST(JsonReader, ByteArraysAreKeptCompactAndReadBackTheSame) {
  for (std::string text : {byteArrayText(64), byteArrayText(1000), byteArrayText(100, " , "), byteArrayText(63)}) {
    auto doc = readJson("{\"c\":" + text + "}");
    ASSERT_TRUE(doc) << doc.error();
    auto bytes = readByteArray(doc->value["c"]);
    ASSERT_TRUE(bytes);
    auto again = writeJson(doc->value["c"]);
    std::string compact = text;
    std::erase(compact, ' ');
    EXPECT_EQ(*again, compact);
  }
  EXPECT_TRUE(readJson(byteArrayText(64))->value.is_binary());
  EXPECT_FALSE(readJson(byteArrayText(63))->value.is_binary());
  // Anything but integers 0-255 makes it an ordinary array, values unchanged.
  for (std::string tail : {"256", "-1", "1.5", "\"x\"", "[1]", "01"}) {
    std::string text = byteArrayText(80);
    text.insert(text.size() - 1, "," + tail);
    auto doc = readJson(text);
    if (tail == "01") {
      EXPECT_FALSE(doc);
      continue;
    }
    ASSERT_TRUE(doc) << tail;
    EXPECT_TRUE(doc->value.is_array()) << tail;
    EXPECT_EQ(doc->value.size(), 81u);
    EXPECT_EQ(*writeJson(doc->value), text) << tail;
  }
  EXPECT_EQ(readJson("[1,2,3,x]").error(), "expected value at line 1 column 8");
  EXPECT_EQ(readJson("[1,2,3,]").error(), "trailing comma at line 1 column 8");
  EXPECT_EQ(readJson("[1,2,3").error(), "EOF while parsing a list at line 1 column 6");
  EXPECT_EQ(readStringList(readJson(byteArrayText(70))->value).error(), "invalid type: integer `0`, expected a string");
}

// Byte arrays are read by a vector loop where it can and element by element
// elsewhere; both must agree with a general reader on every form, wherever in
// the text an unusual element falls.
TEST(JsonReader, ByteArraysAgreeWithAGeneralReader) {
  std::mt19937 random(20261215);
  const std::vector<std::string> odd = {"256", "999", "01", "00", "-1", "1.5", "1e2", " 7", "7 ", "\"x\"", "[]", "", "0x1", "2550"};
  for (int round = 0; round < 2000; ++round) {
    std::string text = "[";
    // Now and then an array long enough to be decoded in several steps.
    const int count = static_cast<int>(round % 250 == 0 ? 40000 + random() % 20000 : random() % 200);
    const int oddAt = round % 4 == 0 ? -1 : static_cast<int>(random() % (count + 1));
    for (int i = 0; i < count; ++i) {
      if (i) text += ',';
      if (i == oddAt) {
        text += odd[random() % odd.size()];
      } else {
        // One-, two- and three-digit values in equal measure, so every length pattern occurs.
        const unsigned digits = random() % 3;
        text += std::to_string(digits == 0 ? random() % 10 : digits == 1 ? 10 + random() % 90 : 100 + random() % 156);
      }
    }
    text += "]";
    auto ours = readJson(text);
    auto general = nlohmann::json::parse(text, nullptr, false);
    ASSERT_EQ(ours.has_value(), !general.is_discarded()) << text;
    if (ours) {
      EXPECT_EQ(*writeJson(ours->value), general.dump()) << text;
    }
  }
}

TEST(JsonRawValues, ValueAtAPathAsWrittenWithoutSpacing) {
  struct Case {
    std::string text;
    std::vector<std::string_view> path;
    std::optional<std::string> expected;
  } cases[] = {
      {R"( {"m": {"p": { "z" : 1, "a": [ 1, 2 ] }}} )", {"m", "p"}, R"({"z":1,"a":[1,2]})"},
      {R"({"p": " spaced \" text ", "q": 1})", {"p"}, R"(" spaced \" text ")"},
      {R"({"p": 1, "p": {"b": 2, "a": 1}})", {"p"}, R"({"b":2,"a":1})"},  // the last, as the reader keeps
      {R"({"\u0070": 3.50e1})", {"p"}, "3.50e1"},                      // a name written with an escape
      {R"({"x": {"p": 1}, "y": "{\"p\": 2}"})", {"p"}, std::nullopt},  // not at the top
      {R"({"m": [ {"p": 1} ]})", {"m", "p"}, std::nullopt},                 // an array is no object
      {R"( [1, 2] )", {}, "[1,2]"},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    if (!c.text.empty()) {
      ASSERT_TRUE(readJson(c.text)) << c.text;
    }
    EXPECT_EQ(compactValueAt(c.text, c.path), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace korvel::base
