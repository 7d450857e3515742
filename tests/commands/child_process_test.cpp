// The relay between a child's readers and its page, with a UI thread the test runs.

#include "commands/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/task_pool.h"
#include "support/fake_platform.h"

namespace korvel::commands {
namespace {

using namespace std::chrono_literals;

// Long lines while the UI thread is behind: the scripts waiting for it stay
// within their byte budget (the sender is held back), and once the UI thread
// runs every line arrives, in order.
TEST(EventRelay, ASenderIsHeldBackOnceTheWaitingScriptsReachTheirBudgetAndLosesNothing) {
  testing::ManualMainThread ui;
  auto view = std::make_shared<testing::FakeWebView>("main", "https://app.korvel.com/");
  platform::TaskPool pool(2);
  auto relay = std::make_shared<EventRelay>(bridge::ReplyChannel{view, &ui}, 7, pool, nullptr);

  constexpr int kLines = 200;
  const std::string filler(64 * 1024, 'x');
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kLines; ++i) {
      std::string text = std::to_string(i) + filler;
      const std::size_t length = text.size();
      relay->send({{ChildEvent::Kind::Stdout, std::move(text), {}, length}});
      ++sent;
    }
  });
  // Until the sender makes no more progress while the UI thread stands still.
  for (int last = -1; sent != last && sent < kLines;) {
    last = sent;
    std::this_thread::sleep_for(300ms);
  }
  // What waits for the UI thread, and the one sending in the relay's hands.
  EXPECT_LE(static_cast<std::size_t>(sent.load()), EventRelay::kMaxUnevaluatedBytes / filler.size() + 2);

  std::vector<std::string> got;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       got.size() < kLines && std::chrono::steady_clock::now() < deadline;) {
    ui.runPending();
    for (const auto& script : view->scripts) {
      std::string_view rest = script;
      for (auto at = rest.find("{\"event\":\"Stdout\""); at != std::string_view::npos;
           at = rest.find("{\"event\":\"Stdout\"", at + 1)) {
        const auto from = rest.find(":\"", at + 16) + 2;
        got.emplace_back(rest.substr(from, rest.find('x', from) - from));
      }
    }
    view->scripts.clear();
    std::this_thread::sleep_for(1ms);
  }
  sender.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

}  // namespace
}  // namespace korvel::commands
