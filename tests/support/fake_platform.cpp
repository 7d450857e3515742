/*
 * A mutex-guarded task queue that stands in for the UI loop: any thread may post, and tasks run on
 * whichever thread calls `runPending` or `waitAndRun`.
 */
#include "support/fake_platform.h"

namespace korvel::testing {

void ManualMainThread::post(base::Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropped, outside the lock
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
}

bool ManualMainThread::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void ManualMainThread::close() {
  // Declared before the lock so that it is destroyed after the unlock: a dropped task's destructor
  // may then call `post` without deadlocking.
  std::deque<base::Task> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

std::size_t ManualMainThread::waitAndRun() {
  {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return !tasks_.empty(); });
  }
  return runPending();
}

std::size_t ManualMainThread::runPending() {
  std::size_t ran = 0;
  while (true) {
    base::Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so the task itself can post more work, which this loop also picks up.
    task();
    ++ran;
  }
}

}  // namespace korvel::testing
