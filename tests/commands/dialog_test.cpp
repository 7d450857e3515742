// The "Dialog" module with a window that answers its dialogs as told: what a
// pick does to the file scope, and what the page receives.
#include "commands/dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "descriptor/descriptor.h"
#include "support/fake_platform.h"
#include "support/test_drive.h"

namespace korvel::commands {
namespace {

using base::Json;

// A window whose dialogs close at once with the answers set beforehand.
class AnsweringWindow final : public testing::StubWindow {
 public:
  std::optional<std::vector<std::string>> picks;
  int button = 0;
  std::vector<platform::FileDialogPlan> filePlans;
  std::vector<platform::MessageBoxPlan> boxPlans;

  void showFileDialog(const platform::FileDialogPlan& plan, platform::FileDialogDone done) override {
    filePlans.push_back(plan);
    done(picks);
  }
  void showMessageBox(const platform::MessageBoxPlan& plan, platform::MessageBoxDone done) override {
    boxPlans.push_back(plan);
    done(button);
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
      return windowOpen && label == "main" ? window : nullptr;
    };
    module = makeDialogModule(descriptor, s);
  }

  void file(std::string_view windowsPath) {
    std::filesystem::create_directories(drive.native(windowsPath).parent_path());
    std::ofstream(drive.native(windowsPath)) << "x";
  }

  // The page's answer: the value's JSON text or "error: " and the text.
  std::string call(const char* message) {
    Json m = Json::parse(message);
    bridge::CallContext context{"main", {}, {}, "null"};
    auto task = module->read(m, context);
    if (!task) return "read error: " + task.error();
    std::string answer = "(none)";
    std::move(*task)([&](bridge::CommandOutcome o) { answer = o ? o->text : "error: " + o.error().text(); });
    ui.runPending();
    return answer;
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

}  // namespace
}  // namespace korvel::commands
