#include "platform/linux/gtk/glib_main_thread.h"

#include <glib.h>

namespace korvel::platform::linux_backend {

GlibMainThread::GlibMainThread(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      owner_(std::this_thread::get_id()) {}

GlibMainThread::~GlibMainThread() {
  close();
  g_main_context_unref(context_);
}

void GlibMainThread::post(base::Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;  // dropped
  queue_.push_back(std::move(task));
  if (wakeScheduled_) return;
  wakeScheduled_ = true;
  // Attached under the lock, so that close() finds every wake-up that points here.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibMainThread::runQueued, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

int GlibMainThread::runQueued(void* self) {
  auto* t = static_cast<GlibMainThread*>(self);
  std::deque<base::Task> batch;
  {
    std::lock_guard lock(t->mutex_);
    t->wakeScheduled_ = false;
    if (t->closed_) return G_SOURCE_REMOVE;
    batch.swap(t->queue_);
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(t->mutex_);
      if (t->closed_) break;  // a task of this batch ended the loop
    }
    task();
  }
  return G_SOURCE_REMOVE;
}

bool GlibMainThread::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void GlibMainThread::close() {
  std::deque<base::Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // A pending wake-up still points here: remove it before this object can go.
  while (GSource* source = g_main_context_find_source_by_user_data(context_, this)) g_source_destroy(source);
}

}  // namespace korvel::platform::linux_backend
