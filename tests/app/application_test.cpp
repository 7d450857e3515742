// The application's life on a window system the test drives: what runs at exit.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/application.h"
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

}  // namespace
}  // namespace korvel::testing
