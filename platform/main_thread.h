#pragma once
// The UI thread's task queue. Everything that touches windows runs there.

#include "base/task.h"

namespace korvel::platform {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `task` to run on the UI thread; callable from any thread. A task
  // posted after the loop has ended is dropped.
  virtual void post(base::Task task) = 0;
  virtual bool isCurrent() const = 0;
};

}  // namespace korvel::platform
