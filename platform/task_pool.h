#pragma once
// The shared worker pool on which module commands run.

#include <cstddef>
#include <memory>

#include "base/task.h"

namespace korvel::platform {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // waits for queued tasks
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(base::Task task);
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
