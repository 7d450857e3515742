#include "platform/windows/ui/win32_main_thread.h"

namespace korvel::platform::windows_backend {

namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr wchar_t kClassName[] = L"KorvelTaskQueue";

ATOM registerClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kClassName;
    return RegisterClassExW(&c);
  }();
  return atom;
}

}  // namespace

Win32MainThread::Win32MainThread() : owner_(GetCurrentThreadId()) {
  registerClass();
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32MainThread::windowProc));
  }
}

Win32MainThread::~Win32MainThread() {
  close();
  if (window_) DestroyWindow(window_);
}

void Win32MainThread::post(base::Task task) {
  std::lock_guard lock(mutex_);
  if (closed_ || !window_) return;  // dropped
  queue_.push_back(std::move(task));
  if (wakePosted_) return;
  wakePosted_ = PostMessageW(window_, kWake, 0, 0) != FALSE;
}

LRESULT CALLBACK Win32MainThread::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kWake) {
    if (auto* self = reinterpret_cast<Win32MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->runQueued();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void Win32MainThread::runQueued() {
  std::deque<base::Task> batch;
  {
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
    if (closed_) return;
    batch.swap(queue_);
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) break;  // a task of this batch ended the loop
    }
    task();
  }
}

bool Win32MainThread::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void Win32MainThread::close() {
  std::deque<base::Task> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
}

int runMessageLoop() {
  MSG message{};
  while (true) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got < 0) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace korvel::platform::windows_backend
