/*
 * Runs posted tasks on an asio thread pool, kept in a private struct so that the header needs no
 * asio; destruction joins the pool first.
 */
#include "platform/task_pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace korvel::platform {

struct TaskPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}
TaskPool::~TaskPool() { impl_->pool.join(); }

void TaskPool::post(base::Task task) { asio::post(impl_->pool, std::move(task)); }
void TaskPool::join() { impl_->pool.join(); }

}  // namespace korvel::platform
