// The JSON.parse form escapes exactly the quotes and backslashes, wherever they stand.

#include <gtest/gtest.h>

#include "bridge/reply_script.h"
#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

TEST(ReplyScript, ParseFormRoundTripsQuotesAndBackslashes) {
  for (std::string unit : {"'", "\\\\", "'\\\\", "a'b\\\\c", "''''"}) {
    std::string inner;
    while (inner.size() < 12000) inner += unit;
    std::string json = "[\"" + inner + "\"]";
    std::string script = bridge::replyScript(5, json);
    auto reply = decodeReply(script);
    ASSERT_TRUE(reply) << unit;
    EXPECT_TRUE(reply->viaJsonParse);
    EXPECT_EQ(reply->value.dump(), json) << unit;
  }
}

TEST(ReplyScript, EscapedTextAtTheLimitFallsBackToThePlainForm) {
  std::string json = "{\"k\":\"" + std::string(10240, 'x') + "'\"}";  // 10250 bytes, one quote
  const std::size_t escaped = std::string_view("JSON.parse('").size() + json.size() + 1 + 2;
  EXPECT_TRUE(decodeReply(bridge::replyScript(1, json, escaped + 1))->viaJsonParse);
  auto plain = decodeReply(bridge::replyScript(1, json, escaped));
  EXPECT_FALSE(plain->viaJsonParse);
  EXPECT_EQ(plain->value.dump(), json);
}

TEST(ReplyScript, InPlaceBuildGivesTheSameScripts) {
  std::string big = "[" + std::string(12000, '1') + "]";
  std::string quoted = "[\"" + std::string(12000, 'x') + "'\"]";
  std::string longString = "\"" + std::string(20000, 's') + "\"";
  for (const std::string& json : {std::string("null"), std::string("{\"a\":1}"), big, quoted, longString}) {
    for (std::size_t limit : {bridge::kMaxParseLiteral, std::size_t{100}}) {
      std::string copy = json;
      EXPECT_EQ(bridge::replyScript(9, std::move(copy), limit), bridge::replyScript(9, std::string_view(json), limit))
          << json.substr(0, 20) << " " << limit;
      // A result with head room gives the same script after the spaces left over
      // in front; its escape check is only taken for a value that has none.
      auto roomy = bridge::JsonText::withHeadRoom();
      roomy.text += json;
      roomy.noEscapes = bridge::hasNoEscapes(json);
      std::string script = bridge::replyScript(9, std::move(roomy), limit);
      script.erase(0, script.find_first_not_of(' '));
      EXPECT_EQ(script, bridge::replyScript(9, std::string_view(json), limit)) << json.substr(0, 20) << " " << limit;
    }
  }
}

}  // namespace
}  // namespace korvel::testing
