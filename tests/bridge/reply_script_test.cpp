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

}  // namespace
}  // namespace korvel::testing
