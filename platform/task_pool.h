#pragma once
// The shared worker pool on which module commands run.

#include <cstddef>
#include <memory>

#include "base/task.h"
#include "platform/task_runner.h"

namespace korvel::platform {

class TaskPool final : public TaskRunner {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // waits for queued tasks
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(base::Task task) override;
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
