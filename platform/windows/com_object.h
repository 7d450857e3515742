#pragma once
// The two COM helpers the Windows backends share: an owned interface pointer,
// and the IUnknown of an object of our own. Interfaces are our own
// declarations, each with its IID as `iid`.

#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <utility>

namespace korvel::platform::windows_backend {

// Owns one reference to a COM object.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // takes the reference
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: drops what is held and receives the new reference.
  T** put() {
    *this = Ref();
    return &p_;
  }
  // Another interface of the same object, or none.
  template <class U>
  Ref<U> as() const {
    Ref<U> out;
    if (p_) p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A COM object of our own with one interface (plus IUnknown). An agile one
// also answers IAgileObject: it may be called from any apartment, which an
// event handler the system calls on threads of its own must say
// (https://learn.microsoft.com/windows/win32/api/objidl/nn-objidl-iagileobject).
template <class Interface, bool Agile = false>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Interface::iid) ||
        (Agile && IsEqualIID(riid, __uuidof(IAgileObject)))) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace korvel::platform::windows_backend
