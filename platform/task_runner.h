#pragma once
// Somewhere to run work: the worker pool in the program, inline in benchmarks.

#include "base/task.h"

namespace korvel::platform {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(base::Task task) = 0;
};

}  // namespace korvel::platform
