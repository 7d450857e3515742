#pragma once
// The UI thread's task queue on a message-only window.

#include <windows.h>

#include <deque>
#include <mutex>

#include "platform/main_thread.h"

namespace korvel::platform::windows_backend {

// Tasks run on the thread that built the object (and runs its message loop),
// in the order posted, never on the posting thread. One posted message wakes
// the loop for every task queued by then. After close() every task, queued or
// posted later, is dropped without running.
class Win32MainThread final : public MainThread {
 public:
  Win32MainThread();
  ~Win32MainThread() override;
  Win32MainThread(const Win32MainThread&) = delete;
  Win32MainThread& operator=(const Win32MainThread&) = delete;

  void post(base::Task task) override;
  bool isCurrent() const override { return GetCurrentThreadId() == owner_; }
  bool isOpen() const override;

  // The loop has ended (or is ending): nothing posted runs from now on.
  void close();
  // The message-only window the wake-ups go to (UI thread).
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  void runQueued();

  DWORD owner_;
  HWND window_ = nullptr;
  mutable std::mutex mutex_;  // guards queue_, wakePosted_ and closed_
  std::deque<base::Task> queue_;
  bool wakePosted_ = false;
  bool closed_ = false;
};

// Runs the calling thread's message loop until WM_QUIT; its exit code.
int runMessageLoop();

}  // namespace korvel::platform::windows_backend
