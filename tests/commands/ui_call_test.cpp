// Commands answered on the UI thread: exactly one answer whatever the loop does.
#include "commands/ui_call.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/fake_platform.h"

namespace korvel::commands {
namespace {

using testing::ManualMainThread;

struct Answers {
  int count = 0;
  std::string last;  // the value's JSON text or the error text
};

void start(bridge::CommandTask task, Answers& answers) {
  std::move(task)([&answers](bridge::CommandOutcome outcome) {
    ++answers.count;
    answers.last = outcome ? outcome->text : outcome.error().text();
  });
}

TEST(UiCall, TheWorkAnswersOnTheUiThreadAtOnceOrLater) {
  ManualMainThread ui;
  Answers now, later;
  std::optional<bridge::Completion> kept;
  start(onUiThread(ui, [&](bridge::Completion done) {
          EXPECT_TRUE(ui.isCurrent());
          done(bridge::JsonText("true"));
        }), now);
  start(onUiThread(ui, [&](bridge::Completion done) { kept = std::move(done); }), later);
  EXPECT_EQ(now.count, 0);  // nothing runs before the UI thread does
  ui.runPending();
  EXPECT_EQ(now.count, 1);
  EXPECT_EQ(now.last, "true");
  EXPECT_EQ(later.count, 0);  // a dialog still open
  (*kept)(bridge::JsonText("\"picked\""));
  EXPECT_EQ(later.count, 1);
  EXPECT_EQ(later.last, "\"picked\"");
}

TEST(UiCall, WorkThatNeverRunsOrNeverAnswersGetsTheRuntimeErrorTexts) {
  struct Case {
    const char* what;
    void (*arrange)(ManualMainThread& ui, bridge::CommandTask task, Answers& answers);
    std::string_view expected;
  };
  const Case cases[] = {
      {"the loop has ended before the command runs",
       [](ManualMainThread& ui, bridge::CommandTask task, Answers& a) {
         ui.close();
         start(std::move(task), a);
       },
       kUiUnreachable},
      {"the loop ends with the work queued",
       [](ManualMainThread& ui, bridge::CommandTask task, Answers& a) {
         start(std::move(task), a);
         ui.close();
       },
       kUiNoAnswer},
  };
  for (const auto& c : cases) {
    ManualMainThread ui;
    Answers answers;
    bool ran = false;
    c.arrange(ui, onUiThread(ui, [&](bridge::Completion done) { ran = true; done(bridge::JsonText("1")); }), answers);
    ui.runPending();
    EXPECT_FALSE(ran) << c.what;
    EXPECT_EQ(answers.count, 1) << c.what;
    EXPECT_EQ(answers.last, c.expected) << c.what;
  }

  // Work that drops its completion unanswered.
  ManualMainThread ui;
  Answers answers;
  start(onUiThread(ui, [](bridge::Completion) {}), answers);
  ui.runPending();
  EXPECT_EQ(answers.count, 1);
  EXPECT_EQ(answers.last, kUiNoAnswer);
}

}  // namespace
}  // namespace korvel::commands
