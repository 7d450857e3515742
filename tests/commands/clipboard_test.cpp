// "Clipboard" through the bridge, against a clipboard the test drives.
#include "commands/clipboard.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/bridge_harness.h"

namespace korvel::commands {
namespace {

using base::Json;
using testing::BridgeHarness;

// A clipboard whose reads answer only when the test hands the text over, as
// another program that owns the clipboard would.
class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(platform::MainThread& ui) : ui_(ui) {}
  void writeText(std::string_view text) override {
    EXPECT_TRUE(ui_.isCurrent());
    written.emplace_back(text);
  }
  void readText(base::UniqueFunction<void(std::optional<std::string>)> done) override {
    EXPECT_TRUE(ui_.isCurrent());
    reads.push_back(std::move(done));
  }

  std::vector<std::string> written;
  std::deque<base::UniqueFunction<void(std::optional<std::string>)>> reads;

 private:
  platform::MainThread& ui_;
};

class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() {
    clipboard = std::make_shared<FakeClipboard>(h.mainThread);
    h.bridge.setModule(bridge::CommandModule::Clipboard, makeClipboardModule(h.descriptor, h.mainThread, clipboard));
  }

  // Sends readText and runs the UI thread until the clipboard has the request.
  void startRead() {
    const std::string envelope = Json{{"cmd", "korvel"}, {"callback", 1}, {"error", 2}, {"__korvelModule", "Clipboard"},
                                      {"message", {{"cmd", "readText"}, {"data", nullptr}}}}
                                     .dump();
    h.view->scripts.clear();
    h.bridge.receive(h.view, envelope);
    for (int i = 0; i < 10000 && clipboard->reads.empty(); ++i) {
      h.mainThread.runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(clipboard->reads.size(), 1u);
  }
  // Hands `text` to the pending read; returns the value the page got.
  Json finishRead(std::optional<std::string> text) {
    auto done = std::move(clipboard->reads.front());
    clipboard->reads.pop_front();
    done(std::move(text));
    h.mainThread.runPending();
    EXPECT_EQ(h.view->scripts.size(), 1u);
    auto reply = testing::decodeReply(h.view->scripts.back());
    EXPECT_TRUE(reply && reply->id == 1);
    return reply ? reply->value : Json("<none>");
  }

  BridgeHarness h;
  std::shared_ptr<FakeClipboard> clipboard;
};

TEST_F(ClipboardTest, WriteTextPutsTheTextOnTheClipboardAndRepliesNull) {
  const std::string text = "caf\u00e9 \U0001F600 \U00010348 \u4e2d";
  auto a = h.answer("Clipboard", {{"cmd", "writeText"}, {"data", text}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(clipboard->written, std::vector{text});
}

// The clipboard's text formats end at a NUL character: a text holding one is
// refused whole rather than cut short without a word.
TEST_F(ClipboardTest, ATextWithANulCharacterIsRefusedNotCut) {
  auto a = h.answer("Clipboard", {{"cmd", "writeText"}, {"data", std::string("before\0after", 12)}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "the clipboard cannot hold text with a NUL character");
  EXPECT_TRUE(clipboard->written.empty());
}

TEST_F(ClipboardTest, ReadTextAnswersWhenTheTextArrivesAndTheUiThreadKeepsRunningMeanwhile) {
  startRead();
  // The read is outstanding, and another command still gets its answer.
  EXPECT_TRUE(h.answer("Clipboard", {{"cmd", "writeText"}, {"data", "x"}}).ok);
  h.view->scripts.clear();
  EXPECT_EQ(finishRead("\U0001F600 outside the BMP"), "\U0001F600 outside the BMP");
}

TEST_F(ClipboardTest, ReadTextIsNullWithoutTextOrWithIllFormedText) {
  for (std::optional<std::string> held : {std::optional<std::string>(), std::optional<std::string>("bad \xc3\x28")}) {
    startRead();
    EXPECT_EQ(finishRead(held), nullptr);
  }
  startRead();
  EXPECT_EQ(finishRead(""), "");
}

TEST_F(ClipboardTest, AReadTheClipboardDropsUnansweredStillGetsAnAnswer) {
  startRead();
  clipboard->reads.clear();
  h.mainThread.runPending();
  ASSERT_EQ(h.view->scripts.size(), 1u);
  auto reply = testing::decodeReply(h.view->scripts.back());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 2u);
  EXPECT_EQ(reply->value, "runtime error: failed to receive message from webview");
}

TEST_F(ClipboardTest, WriteTextNeedsAStringInData) {
  struct Case {
    Json message;
    std::string expected;
  };
  const Case cases[] = {
      {{{"cmd", "writeText"}}, "missing field `data`"},
      {{{"cmd", "writeText"}, {"data", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"cmd", "writeText"}, {"data", nullptr}}, "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = h.answer("Clipboard", c.message);
    EXPECT_FALSE(a.ok) << c.message.dump();
    EXPECT_EQ(a.value, c.expected) << c.message.dump();
  }
  EXPECT_TRUE(clipboard->written.empty());
}

}  // namespace
}  // namespace korvel::commands
