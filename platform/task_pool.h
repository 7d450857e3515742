#pragma once
// The shared worker pool on which module commands run.

#include <cstddef>
#include <functional>
#include <memory>

namespace korvel::platform {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // waits for queued tasks
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::move_only_function<void()> task);
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
