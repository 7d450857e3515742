#pragma once
// The UI thread's task queue on a GLib main context.

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"

typedef struct _GMainContext GMainContext;

namespace korvel::platform::linux_backend {

// Tasks run on the thread that owns the context's loop, in the order posted,
// never on the posting thread: a task posted before the loop runs waits for it.
// One wake-up of the loop serves every task queued by then. After close() every
// task, queued or posted later, is dropped without running.
class GlibMainThread final : public MainThread {
 public:
  // `context` null means the default context. Built on the thread that runs the loop.
  explicit GlibMainThread(GMainContext* context = nullptr);
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  void post(base::Task task) override;
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  bool isOpen() const override;

  // The loop has ended (or is ending): nothing posted runs from now on.
  void close();

 private:
  static int runQueued(void* self);

  GMainContext* context_;
  std::thread::id owner_;
  mutable std::mutex mutex_;  // guards queue_, wakeScheduled_ and closed_
  std::deque<base::Task> queue_;
  bool wakeScheduled_ = false;
  bool closed_ = false;
};

}  // namespace korvel::platform::linux_backend
