// The "Dialog" module with a window that answers its dialogs as told: what a
// pick does to the file scope, and what the page receives.
#include "commands/dialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "descriptor/descriptor.h"
#include "support/fake_platform.h"
#include "support/test_drive.h"

namespace korvel::commands {
namespace {

using base::Json;

// A window whose dialogs close with the answers set beforehand: at once, or
// when the test closes them (`hold`).
class AnsweringWindow final : public testing::StubWindow {
 public:
  std::optional<std::vector<std::string>> picks;
  int button = 0;
  bool hold = false;
  std::vector<platform::FileDialogPlan> filePlans;
  std::vector<platform::MessageBoxPlan> boxPlans;
  std::deque<std::function<void()>> open;  // closes each held dialog, in the order shown

  void showFileDialog(const platform::FileDialogPlan& plan, platform::FileDialogDone done) override {
    filePlans.push_back(plan);
    if (!hold) return done(picks);
    open.push_back([this, done = std::move(done)] { done(picks); });
  }
  void showMessageBox(const platform::MessageBoxPlan& plan, platform::MessageBoxDone done) override {
    boxPlans.push_back(plan);
    if (!hold) return done(button);
    open.push_back([this, done = std::move(done)] { done(button); });
  }
  // Closes the dialog shown first of those still open.
  void closeOldest() {
    ASSERT_FALSE(open.empty());
    auto close = std::move(open.front());
    open.pop_front();
    close();
  }
};

class InlineRunner final : public platform::TaskRunner {
 public:
  void post(base::Task task) override { task(); }
};

struct DialogWorld {
  testing::TestDrive drive;
  testing::ManualMainThread ui;
  InlineRunner worker;
  std::shared_ptr<AnsweringWindow> window = std::make_shared<AnsweringWindow>();
  std::shared_ptr<AnsweringWindow> other = std::make_shared<AnsweringWindow>();  // labelled "other"
  bool windowOpen = true;
  descriptor::AppDescriptor descriptor = *descriptor::buildDescriptor();
  std::shared_ptr<scope::FsScope> scope;
  std::shared_ptr<bridge::ModuleHandler> module;

  DialogWorld() {
    auto fileSystem = drive.fileSystem();
    scope = std::shared_ptr<scope::FsScope>(
        std::move(*scope::FsScope::build(descriptor.fsScope, {}, *drive.knownFolders(), "com.korvel.app", fileSystem)));
    ModuleServices s;
    s.mainThread = &ui;
    s.worker = &worker;
    s.fileSystem = fileSystem;
    s.fsScope = scope;
    s.findWindow = [this](std::string_view label) -> std::shared_ptr<platform::NativeWindow> {
      if (label == "other") return other;
      return windowOpen && label == "main" ? window : nullptr;
    };
    module = makeDialogModule(descriptor, s);
  }

  void file(std::string_view windowsPath) {
    std::filesystem::create_directories(drive.native(windowsPath).parent_path());
    std::ofstream(drive.native(windowsPath)) << "x";
  }

  // Sends the request; its answer lands in `answer` when it comes: the value's
  // JSON text or "error: " and the text.
  void send(const std::string& message, std::shared_ptr<std::string> answer, std::string label = "main") {
    Json m = Json::parse(message);
    bridge::CallContext context{std::move(label), {}, {}, "null"};
    auto task = module->read(m, context);
    if (!task) {
      *answer = "read error: " + task.error();
      return;
    }
    std::move(*task)([answer](bridge::CommandOutcome o) { *answer = o ? o->text : "error: " + o.error().text(); });
  }

  // The page's answer, once the UI thread has run.
  std::string call(const char* message) {
    auto answer = std::make_shared<std::string>("(none)");
    send(message, answer);
    ui.runPending();
    return *answer;
  }
};

TEST(DialogModule, PicksJoinTheScopeBeforeTheAnswer) {
  DialogWorld w;
  const std::string data = w.drive.c() + "\\Data";
  w.file(data + "\\a.txt");
  w.file(data + "\\b.txt");
  w.file(data + "\\Sub\\c.txt");
  ASSERT_FALSE(w.scope->isAllowed(data + "\\a.txt"));

  w.window->picks = std::vector<std::string>{data + "\\a.txt", data + "\\b.txt"};
  EXPECT_EQ(w.call(R"({"cmd":"openDialog","options":{"multiple":true}})"),
            Json::array({data + "\\a.txt", data + "\\b.txt"}).dump());
  EXPECT_TRUE(w.scope->isAllowed(data + "\\a.txt"));
  EXPECT_TRUE(w.scope->isAllowed(data + "\\b.txt"));
  EXPECT_FALSE(w.scope->isAllowed(data + "\\Sub\\c.txt"));

  // A folder, without and then with what lies below it.
  w.window->picks = std::vector<std::string>{data};
  EXPECT_EQ(w.call(R"({"cmd":"openDialog","options":{"directory":true}})"), Json(data).dump());
  EXPECT_FALSE(w.scope->isAllowed(data + "\\Sub\\c.txt"));
  EXPECT_EQ(w.call(R"({"cmd":"openDialog","options":{"directory":true,"recursive":true}})"), Json(data).dump());
  EXPECT_TRUE(w.scope->isAllowed(data + "\\Sub\\c.txt"));

  // The save dialog's name joins as a file; nothing is created.
  w.window->picks = std::vector<std::string>{data + "\\new.csv"};
  EXPECT_EQ(w.call(R"({"cmd":"saveDialog","options":{"filters":[{"name":"CSV","extensions":["csv"]}]}})"),
            Json(data + "\\new.csv").dump());
  EXPECT_TRUE(w.scope->isAllowed(data + "\\new.csv"));
  EXPECT_FALSE(std::filesystem::exists(w.drive.native(data + "\\new.csv")));
  EXPECT_EQ(w.window->filePlans.back().defaultExtension, "csv");
}

TEST(DialogModule, CancelsFailuresAndNamesThatAreNotText) {
  DialogWorld w;
  const std::string data = w.drive.c() + "\\Data";
  w.window->picks = std::nullopt;
  EXPECT_EQ(w.call(R"({"cmd":"openDialog","options":{"multiple":true}})"), "null");

  // The scope step runs for a name the page cannot be given, then the error.
  w.file(data + "\\ok.txt");
  w.window->picks = std::vector<std::string>{data + "\\ok.txt", data + "\\bad\xff.txt"};
  EXPECT_EQ(w.call(R"({"cmd":"openDialog","options":{"multiple":true}})"),
            "error: path contains invalid UTF-8 characters");
  EXPECT_TRUE(w.scope->isAllowed(data + "\\ok.txt"));

  // A window that is gone shows nothing: no pick, no yes.
  w.windowOpen = false;
  EXPECT_EQ(w.call(R"({"cmd":"openDialog","options":{}})"), "null");
  EXPECT_EQ(w.call(R"({"cmd":"askDialog","message":"x"})"), "false");

  // Malformed requests show nothing.
  w.windowOpen = true;
  w.window->filePlans.clear();
  EXPECT_EQ(w.call(R"({"cmd":"openDialog"})"), "read error: missing field `options`");
  EXPECT_EQ(w.call(R"({"cmd":"askDialog","message":"x","buttonLabels":["a"]})"),
            "read error: invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(w.call(R"({"cmd":"messageDialog","message":"x","type":1})"),
            "read error: invalid type: integer `1`, expected a string");
  EXPECT_TRUE(w.window->filePlans.empty());
  EXPECT_TRUE(w.window->boxPlans.empty());

  // After the loop has ended.
  w.ui.close();
  EXPECT_EQ(w.call(R"({"cmd":"messageDialog","message":"x"})"),
            "error: runtime error: failed to send message to the webview");
}

TEST(DialogModule, MessageBoxesAnswerByTheirClosingButton) {
  DialogWorld w;
  const std::pair<int, const char*> cases[] = {{1, "true"}, {6, "true"}, {1000, "true"}, {1001, "false"}, {0, "false"}};
  for (const auto& [button, answer] : cases) {
    w.window->button = button;
    EXPECT_EQ(w.call(R"({"cmd":"confirmDialog","message":"Go?","buttonLabels":["Go","Stay"]})"), answer) << button;
  }
  EXPECT_EQ(w.window->boxPlans.back().caption, "Korvel");
  EXPECT_EQ(w.window->boxPlans.back().customButtons.size(), 2u);
  // The page's own alert sends only the message.
  EXPECT_EQ(w.call(R"({"cmd":"messageDialog","message":"From the page"})"), "false");
  EXPECT_EQ(w.window->boxPlans.back().commonButtons, platform::kOkButton);
}

TEST(DialogModule, AWindowShowsOneDialogAtATimeAndTheRestWaitTheirTurnInOrder) {
  DialogWorld w;
  w.window->hold = true;
  w.other->hold = true;
  w.window->picks = std::nullopt;
  // Thousands of requests from one page: a file dialog first, then message boxes.
  constexpr int kRequests = 3000;
  std::vector<std::shared_ptr<std::string>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::make_shared<std::string>("(none)"));
    const std::string message = i == 0 ? R"({"cmd":"openDialog","options":{}})"
                                       : R"({"cmd":"confirmDialog","message":"n)" + std::to_string(i) + R"("})";
    w.send(message, answers.back());
  }
  w.ui.runPending();
  EXPECT_EQ(w.window->filePlans.size() + w.window->boxPlans.size(), 1u) << "one dialog shown, the rest held back";
  // Sixteen wait their turn; the others are answered at once.
  const std::string refused = "error: too many dialogs: a window shows one at a time and keeps at most 16 waiting";
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(*answers[i], i <= 16 ? "(none)" : refused) << i;

  // Another window is not held back by this one's queue.
  auto otherAnswer = std::make_shared<std::string>("(none)");
  w.send(R"({"cmd":"messageDialog","message":"elsewhere"})", otherAnswer, "other");
  w.ui.runPending();
  ASSERT_EQ(w.other->boxPlans.size(), 1u);

  // Each closing answers its request, and only then does the next one show, in order.
  w.window->button = 1;
  for (int i = 0; i <= 16; ++i) {
    ASSERT_EQ(w.window->open.size(), 1u) << i;
    w.window->closeOldest();
    w.ui.runPending();
    EXPECT_EQ(*answers[i], i == 0 ? "null" : "true") << i;
    if (i < 16) {
      ASSERT_EQ(w.window->boxPlans.size(), static_cast<std::size_t>(i + 1));
      EXPECT_EQ(w.window->boxPlans.back().text, "n" + std::to_string(i + 1));
    }
  }
  EXPECT_TRUE(w.window->open.empty());
  EXPECT_EQ(w.window->boxPlans.size(), 16u);
  EXPECT_EQ(*otherAnswer, "(none)");

  // The queue is empty again: the next request shows at once.
  auto again = std::make_shared<std::string>("(none)");
  w.send(R"({"cmd":"messageDialog","message":"again"})", again);
  w.ui.runPending();
  ASSERT_EQ(w.window->open.size(), 1u);
  // Requests waiting when the window goes are answered as for a window that is gone.
  auto waiting = std::make_shared<std::string>("(none)");
  w.send(R"({"cmd":"askDialog","message":"late"})", waiting);
  w.ui.runPending();
  w.windowOpen = false;
  w.window->closeOldest();
  w.ui.runPending();
  EXPECT_EQ(*again, "true");
  EXPECT_EQ(*waiting, "false");
  EXPECT_EQ(w.window->boxPlans.back().text, "again");

  // A dialog whose callback is dropped unrun is answered as lost, and its turn still ends.
  w.windowOpen = true;
  auto lost = std::make_shared<std::string>("(none)");
  auto next = std::make_shared<std::string>("(none)");
  w.send(R"({"cmd":"messageDialog","message":"lost"})", lost);
  w.send(R"({"cmd":"messageDialog","message":"next"})", next);
  w.ui.runPending();
  ASSERT_EQ(w.window->open.size(), 1u);
  w.window->open.pop_front();
  w.ui.runPending();
  EXPECT_EQ(*lost, "error: runtime error: failed to receive message from webview");
  EXPECT_EQ(w.window->boxPlans.back().text, "next");
  EXPECT_EQ(w.window->open.size(), 1u);
}

}  // namespace
}  // namespace korvel::commands
