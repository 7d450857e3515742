// The application's life on a window system the test drives: what runs at exit.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/application.h"
#include "content/offline_page.h"
#include "support/fake_platform.h"
#include "support/test_drive.h"

namespace korvel::testing {
namespace {

// Known folders whose lookups take a while once the loop runs, so that
// commands are still running or queued when it ends.
class SlowKnownFolders final : public platform::KnownFolders {
 public:
  explicit SlowKnownFolders(std::shared_ptr<const platform::KnownFolders> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> knownFolder(platform::KnownFolder folder) const override {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return inner_->knownFolder(folder);
  }
  base::Result<std::string> tempPath() const override { return inner_->tempPath(); }
  std::optional<std::string> executablePath() const override { return inner_->executablePath(); }
  base::Result<std::string> currentDirectory() const override { return inner_->currentDirectory(); }

  std::atomic<bool> slow = false;

 private:
  std::shared_ptr<const platform::KnownFolders> inner_;
};

class ScriptedWindow final : public testing::StubWindow {
 public:
  ScriptedWindow(std::string label, std::string url, platform::WindowCallbacks callbacks)
      : StubWindow(std::move(label), std::move(url)), callbacks(std::move(callbacks)) {}
  platform::WindowCallbacks callbacks;
};

// Its loop delivers `messages` from the first window's page, then ends at once.
class ScriptedWindowSystem final : public platform::WindowSystem {
 public:
  ScriptedWindowSystem(std::vector<std::string> messages, std::function<void()> beforeRun)
      : messages_(std::move(messages)), beforeRun_(std::move(beforeRun)) {}
  platform::MainThread& mainThread() override { return mainThread_; }
  base::Result<std::shared_ptr<platform::NativeWindow>> createWindow(const platform::WindowOptions& o,
                                                                     platform::WindowCallbacks c) override {
    auto window = std::make_shared<ScriptedWindow>(o.label, o.startUrl, std::move(c));
    windows_.push_back(window);
    return window;
  }
  int run() override {
    beforeRun_();
    for (const auto& m : messages_) windows_.front()->callbacks.onMessage(m);
    return 0;
  }
  void quit(int) override {}
  std::vector<platform::MonitorInfo> monitors() override { return {}; }
  std::optional<platform::MonitorInfo> primaryMonitor() override { return {}; }

 private:
  ManualMainThread mainThread_;
  std::vector<std::string> messages_;
  std::function<void()> beforeRun_;
  std::vector<std::shared_ptr<ScriptedWindow>> windows_;
};

TEST(ApplicationShutdown, CommandsInFlightFinishBeforeTheirModulesGo) {
  TestDrive drive;
  auto folders = std::make_shared<SlowKnownFolders>(drive.knownFolders());
  // More commands than the pool has threads: some run, the rest wait in its queue.
  std::vector<std::string> messages(
      2 * std::max(2u, std::thread::hardware_concurrency()) + 1,
      R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Fs",)"
      R"("message":{"cmd":"exists","path":"notes.txt","options":{"dir":22}}})");
  app::Platform platform{
      [&]() -> base::Result<std::unique_ptr<platform::WindowSystem>> {
        return std::make_unique<ScriptedWindowSystem>(messages, [&] { folders->slow = true; });
      },
      folders, drive.fileSystem(), nullptr};
  // Under the sanitizers a command that outlives its module is a use after free.
  EXPECT_EQ(app::run(*descriptor::buildDescriptor(), platform), 0);
}

// A window system whose loop plays what the system reports: the engine of the
// first window stopped, then the session ends. What the windows saw outlives it.
struct EndingSeen {
  std::vector<std::string> shown;  // the first window's documents
  platform::StoppedNotice notice;  // the first window's, for its native stopped state
  std::string said;                // standard error while the engine of the first window halted
  bool everyWindowGone = false;    // right after the session's end was reported
  std::optional<int> quitStatus;
};

class EndingWindow final : public testing::StubWindow {
 public:
  EndingWindow(std::string label, std::string url, platform::WindowCallbacks callbacks)
      : StubWindow(std::move(label), std::move(url)), callbacks(std::move(callbacks)) {}
  void destroy() override {
    if (std::exchange(gone, true)) return;
    if (callbacks.onDestroyed) callbacks.onDestroyed();
  }
  void showDocument(const std::string& html) override { shown.push_back(html); }
  platform::WindowCallbacks callbacks;
  std::vector<std::string> shown;
  bool gone = false;
};

class EndingWindowSystem final : public platform::WindowSystem {
 public:
  explicit EndingWindowSystem(EndingSeen& seen) : seen_(seen) {}
  platform::MainThread& mainThread() override { return mainThread_; }
  base::Result<std::shared_ptr<platform::NativeWindow>> createWindow(const platform::WindowOptions& o,
                                                                     platform::WindowCallbacks c) override {
    auto window = std::make_shared<EndingWindow>(o.label, o.startUrl, std::move(c));
    if (windows_.empty()) seen_.notice = o.stoppedNotice;
    windows_.push_back(window);
    return window;
  }
  int run() override {
    auto& first = *windows_.front();
    first.callbacks.onEngineStopped("https://app.korvel.com/home");
    seen_.shown = first.shown;
    ::testing::internal::CaptureStderr();
    first.callbacks.onEngineHalted("the web process crashed (WEBKIT_WEB_PROCESS_CRASHED)");
    seen_.said = ::testing::internal::GetCapturedStderr();
    first.callbacks.onSessionEnding();
    seen_.everyWindowGone = std::all_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->gone; });
    return seen_.quitStatus.value_or(-1);
  }
  void quit(int status) override {
    if (!seen_.quitStatus) seen_.quitStatus = status;
  }
  std::vector<platform::MonitorInfo> monitors() override { return {}; }
  std::optional<platform::MonitorInfo> primaryMonitor() override { return {}; }

 private:
  EndingSeen& seen_;
  ManualMainThread mainThread_;
  std::vector<std::shared_ptr<EndingWindow>> windows_;
};

// The window that stops for good shows the stopped page's words in its own
// controls, and the shell says why on standard error, in one line.
TEST(ApplicationWindows, AStoppedEngineGetsItsPageAndTheSessionsEndClosesEveryWindowWithStatusZero) {
  TestDrive drive;
  EndingSeen seen;
  app::Platform platform{
      [&]() -> base::Result<std::unique_ptr<platform::WindowSystem>> {
        return std::make_unique<EndingWindowSystem>(seen);
      },
      drive.knownFolders(), drive.fileSystem(), nullptr};
  const auto descriptor = descriptor::buildDescriptor();
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(app::run(*descriptor, platform), 0);
  ASSERT_EQ(seen.shown.size(), 1u);
  EXPECT_EQ(seen.shown[0], content::engineStoppedPage("Korvel", "https://app.korvel.com/home"));
  EXPECT_EQ(seen.notice.title, "Korvel");
  EXPECT_EQ(seen.notice.heading, "The Korvel window stopped working.");
  EXPECT_EQ(seen.notice.text, content::engineStoppedText("Korvel"));
  EXPECT_EQ(seen.notice.button, "Try again");
  EXPECT_EQ(seen.said,
            "korvel: window \"main\" stopped working: its web engine is not started again by itself; last reason: the "
            "web process crashed (WEBKIT_WEB_PROCESS_CRASHED). \"Try again\" in the window starts it again.\n");
  EXPECT_TRUE(seen.everyWindowGone) << "the session's end closes every window there and then";
  EXPECT_EQ(seen.quitStatus, 0);
}

}  // namespace
}  // namespace korvel::testing
