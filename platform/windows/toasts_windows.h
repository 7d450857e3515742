#pragma once
// Notifications on Windows: toasts through the Windows Runtime's notification
// classes, posted under the plan's application identity.

#include <inspectable.h>
#include <windows.h>

#include <memory>

#include "platform/toasts.h"
#include "platform/windows/winrt_activation.h"

namespace korvel::platform::windows_backend {

// The system's own runtime classes (combase.dll, looked up when first needed).
std::shared_ptr<Toasts> createWinRtToasts();
// The same over other runtime classes (tests give their own).
std::shared_ptr<Toasts> createWinRtToasts(std::shared_ptr<const WinRtActivation> activation);

}  // namespace korvel::platform::windows_backend
