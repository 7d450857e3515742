#pragma once
// The UI thread's task queue. Everything that touches windows runs there.

#include "platform/task_runner.h"

namespace korvel::platform {

// post() is callable from any thread; a task posted after the loop has ended is dropped.
class MainThread : public TaskRunner {
 public:
  virtual bool isCurrent() const = 0;
  // False once the loop has ended: whatever is posted from then on is dropped.
  virtual bool isOpen() const { return true; }
};

}  // namespace korvel::platform
