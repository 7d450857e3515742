#pragma once
// Desktop notifications. Showing one never fails as far as the caller knows:
// a desktop that refuses or has no notification service shows nothing.

#include <string>

namespace korvel::platform {

// One notification as the portable layer plans it; commands/toast.h has the
// document a Windows toast is made of.
struct ToastPlan {
  std::string identity;  // the application identity it is posted under
  std::string appName;   // the program's display name
  std::string title;
  std::string body;  // empty when there is none
  // The toast document Windows shows (commands/toast.h), composed by the
  // portable layer for the running system's version.
  std::string document;
};

class Toasts {
 public:
  virtual ~Toasts() = default;
  // Shows the notification silently, for a short time; failures are dropped.
  virtual void show(const ToastPlan& toast) = 0;
};

}  // namespace korvel::platform
