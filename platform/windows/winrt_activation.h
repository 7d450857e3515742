#pragma once
// Reaching Windows Runtime classes by name, shared by the backends that use
// them (toasts, the text size): the activation seam tests replace, and a
// Windows Runtime string for the length of a call.

#include <windows.h>
#include <inspectable.h>

#include <memory>
#include <string>

namespace korvel::platform::windows_backend {

// How runtime classes are reached by name: an instance of an activatable
// class, or a class's factory or statics interface.
class WinRtActivation {
 public:
  virtual ~WinRtActivation() = default;
  virtual HRESULT activateInstance(const wchar_t* className, IInspectable** instance) const = 0;
  virtual HRESULT activationFactory(const wchar_t* className, REFIID iid, void** factory) const = 0;
};

// The system's own runtime classes (RoActivateInstance and
// RoGetActivationFactory of combase.dll), on the calling thread's apartment.
std::shared_ptr<const WinRtActivation> systemWinRtActivation();

// A Windows Runtime string for the length of a call.
class RuntimeString {
 public:
  explicit RuntimeString(const std::wstring& text);
  ~RuntimeString();
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  HSTRING get() const { return s_; }
  bool failed() const { return s_ == nullptr; }

 private:
  HSTRING s_ = nullptr;
};

}  // namespace korvel::platform::windows_backend
