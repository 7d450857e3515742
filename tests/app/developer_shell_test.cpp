// korvel-dev's command line and the descriptor it makes.

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/developer_shell.h"
#include "bridge/origin_access.h"
#include "support/fake_platform.h"
#include "support/test_drive.h"

namespace korvel::app {
namespace {

TEST(DeveloperShell, ReadsItsArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string url;
    std::vector<std::string> allow;
    bool inspector = false, help = false;
    std::string error;
  } cases[] = {
      {{}, "", {}, false, false, ""},
      {{"--url", "http://localhost:5173/", "--allow", "http://localhost:5173", "--allow=http://127.0.0.1:8080",
        "--inspector"},
       "http://localhost:5173/", {"http://localhost:5173", "http://127.0.0.1:8080"}, true, false, ""},
      {{"--url=http://x.test/a"}, "http://x.test/a", {}, false, false, ""},
      {{"-h"}, "", {}, false, true, ""},
      {{"--url"}, "", {}, false, false, "`--url` needs a value"},
      {{"--allow"}, "", {}, false, false, "`--allow` needs a value"},
      {{"--urls", "x"}, "", {}, false, false, "unknown argument `--urls`"},
      {{"http://localhost/"}, "", {}, false, false, "unknown argument `http://localhost/`"},
  };
  for (const auto& c : cases) {
    auto parsed = parseDeveloperArguments(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.error;
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->url, c.url);
    EXPECT_EQ(parsed->allow, c.allow);
    EXPECT_EQ(parsed->inspector, c.inspector);
    EXPECT_EQ(parsed->help, c.help);
  }
}

TEST(DeveloperShell, AdmitsExactlyTheOriginsGivenBesideTheProducts) {
  DeveloperOptions options;
  options.url = "http://127.0.0.1:5173/";
  options.allow = {"http://127.0.0.1:5173"};
  options.inspector = true;
  auto d = developerDescriptor(options);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->windows[0].title, "Korvel (developer shell)");
  EXPECT_TRUE(d->windows[0].developerTools);
  EXPECT_EQ(d->windows[0].startUrl.href(), "http://127.0.0.1:5173/");
  bridge::OriginAccess access(d->remoteAccess, *base::parseUrl("korvel://localhost"));
  for (auto [url, admitted] : {std::pair{"http://127.0.0.1:5173/any/page?q", true},
                               {"https://app.korvel.com/login", true},
                               {"http://127.0.0.1:5174/", false},
                               {"https://127.0.0.1:5173/", false},
                               {"http://localhost:5173/", false}})
    EXPECT_EQ(access.entryFor("main", *base::parseUrl(url)).has_value(), admitted) << url;

  // The product itself admits no such origin and has no inspector.
  auto product = descriptor::buildDescriptor();
  ASSERT_TRUE(product);
  EXPECT_EQ(product->windows[0].title, "Korvel");
  EXPECT_FALSE(product->windows[0].developerTools);

  for (const char* bad : {"http://localhost:5173/app", "file:///tmp", "http://user@localhost:1", "localhost:5173"}) {
    DeveloperOptions wrong;
    wrong.allow = {bad};
    EXPECT_FALSE(developerDescriptor(wrong)) << bad;
  }
}

// A window system that keeps the options of each window it is asked for and
// whose loop ends at once.
class RecordingWindowSystem final : public platform::WindowSystem {
 public:
  explicit RecordingWindowSystem(std::vector<platform::WindowOptions>& made) : made_(made) {}
  platform::MainThread& mainThread() override { return mainThread_; }
  base::Result<std::shared_ptr<platform::NativeWindow>> createWindow(const platform::WindowOptions& o,
                                                                     platform::WindowCallbacks) override {
    made_.push_back(o);
    return std::make_shared<testing::StubWindow>(o.label, o.startUrl);
  }
  int run() override { return 0; }
  void quit(int) override {}
  std::vector<platform::MonitorInfo> monitors() override { return {}; }
  std::optional<platform::MonitorInfo> primaryMonitor() override { return {}; }

 private:
  testing::ManualMainThread mainThread_;
  std::vector<platform::WindowOptions>& made_;
};

// The engine refuses a data folder that another process uses with other
// options, so the developer shell, whose options differ (the inspector, other
// origins), keeps its own beside the product's.
TEST(DeveloperShell, KeepsTheEngineDataApartFromTheProducts) {
  auto engineFolder = [](const descriptor::AppDescriptor& d) {
    testing::TestDrive drive;
    std::vector<platform::WindowOptions> made;
    Platform platform{[&]() -> base::Result<std::unique_ptr<platform::WindowSystem>> {
                        return std::make_unique<RecordingWindowSystem>(made);
                      },
                      drive.knownFolders(), drive.fileSystem()};
    EXPECT_EQ(run(d, platform), 0);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? std::optional<std::string>() : made[0].dataFolderName;
  };
  DeveloperOptions options;
  options.inspector = true;
  EXPECT_EQ(engineFolder(*developerDescriptor(options)), "com.korvel.app.dev");
  EXPECT_EQ(engineFolder(*descriptor::buildDescriptor()), "com.korvel.app");
  // Only the engine's folder moves: the files the pages reach stay the product's.
  EXPECT_EQ(developerDescriptor(options)->identifier, "com.korvel.app");
}

}  // namespace
}  // namespace korvel::app
