#pragma once
// Notifications on Windows: toasts through the Windows Runtime's notification
// classes, posted under the plan's application identity.

#include <inspectable.h>
#include <windows.h>

#include <memory>

#include "platform/toasts.h"

namespace korvel::platform::windows_backend {

// How runtime classes are reached by name: an instance of an activatable
// class, or a class's factory or statics interface.
class WinRtActivation {
 public:
  virtual ~WinRtActivation() = default;
  virtual HRESULT activateInstance(const wchar_t* className, IInspectable** instance) const = 0;
  virtual HRESULT activationFactory(const wchar_t* className, REFIID iid, void** factory) const = 0;
};

// The system's own runtime classes (combase.dll, looked up when first needed).
std::shared_ptr<Toasts> createWinRtToasts();
// The same over other runtime classes (tests give their own).
std::shared_ptr<Toasts> createWinRtToasts(std::shared_ptr<const WinRtActivation> activation);

}  // namespace korvel::platform::windows_backend
