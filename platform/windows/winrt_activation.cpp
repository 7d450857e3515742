#include "platform/windows/winrt_activation.h"

#include <roapi.h>
#include <winstring.h>

namespace korvel::platform::windows_backend {

namespace {

class SystemActivation final : public WinRtActivation {
 public:
  HRESULT activateInstance(const wchar_t* className, IInspectable** instance) const override {
    RuntimeString name(className);
    return name.failed() ? E_OUTOFMEMORY : RoActivateInstance(name.get(), instance);
  }
  HRESULT activationFactory(const wchar_t* className, REFIID iid, void** factory) const override {
    RuntimeString name(className);
    return name.failed() ? E_OUTOFMEMORY : RoGetActivationFactory(name.get(), iid, factory);
  }
};

}  // namespace

std::shared_ptr<const WinRtActivation> systemWinRtActivation() { return std::make_shared<SystemActivation>(); }

RuntimeString::RuntimeString(const std::wstring& text) {
  if (FAILED(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &s_))) s_ = nullptr;
}

RuntimeString::~RuntimeString() {
  if (s_) WindowsDeleteString(s_);
}

}  // namespace korvel::platform::windows_backend
