// The UI thread's queue on a GLib main context: where and when posted tasks run.

#include <glib.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/gtk/glib_main_thread.h"

namespace korvel::platform::linux_backend {
namespace {

// A context iterated by the test as the loop would be: a private one, or the
// process's default context that the program's loop runs.
struct Context {
  explicit Context(bool useDefault = false)
      : context(useDefault ? g_main_context_ref(g_main_context_default()) : g_main_context_new()) {}
  ~Context() { g_main_context_unref(context); }
  void runReady() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  GMainContext* context;
};

TEST(GlibMainThread, TasksRunOnTheLoopThreadInOrderNeverOnThePoster) {
  Context c(/*useDefault=*/true);
  GlibMainThread ui(c.context);
  std::vector<int> order;
  std::atomic<bool> ranOnPoster = false;
  // Nothing iterates the context while the worker posts: a queue that ran
  // tasks at once when the loop is idle would run them on the worker.
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      ui.post([&, i, poster = std::this_thread::get_id()] {
        if (std::this_thread::get_id() == poster) ranOnPoster = true;
        order.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  c.runReady();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(ranOnPoster);
}

TEST(GlibMainThread, NothingRunsOnceClosed) {
  Context c;
  GlibMainThread ui(c.context);
  int ran = 0;
  auto kept = std::make_shared<int>(0);
  ui.post([&] { ++ran; });                    // queued before the close
  ui.post([&] { ui.close(); });               // ends the loop mid-batch
  ui.post([&, kept] { ++ran; });              // behind the close in the same batch
  c.runReady();
  EXPECT_EQ(ran, 1);
  ui.post([&, kept] { ++ran; });  // after the close: dropped at once
  c.runReady();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(kept.use_count(), 1);  // dropped tasks are destroyed, not kept
}

}  // namespace
}  // namespace korvel::platform::linux_backend
