#include "content/mime_sniff.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace korvel::content {
namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(MimeSniff, WebPlatformTestsUnknownTypes) {
  std::ifstream in(std::string(KORVEL_TEST_DATA_DIR) + "/unknown-mime-types.json");
  auto cases = base::Json::parse(in);
  ASSERT_EQ(cases.size(), 79u);
  for (const auto& c : cases) {
    auto bytes = fromHex(c["payload"].get<std::string>() + " ");
    EXPECT_EQ(sniffUnknownType(bytes), c["expected_mime_type"].get<std::string>()) << c["description"];
  }
}

TEST(MimeSniff, ScriptableAndTextTypes) {
  struct Case {
    std::string_view bytes, type;
  } cases[] = {
      {"<!-- a page that is one comment -->", "text/html"},
      {" \n\t<!DOCTYPE html>", "text/html"},
      {"<html>", "text/html"},
      {"<HTMLX>", "text/plain"},
      {"<p>", "text/html"},
      {"<b", "text/plain"},
      {"  <?xml version=\"1.0\"?>", "text/xml"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", "text/plain"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhello", "text/plain"},
      {"console.log(1)", "text/plain"},
      {"", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffUnknownType(bytesOf(c.bytes)), c.type) << c.bytes;
}

}  // namespace
}  // namespace korvel::content
