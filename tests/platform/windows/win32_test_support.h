#pragma once
// What the Windows backend tests share: pumping the test thread's messages,
// reading a COM declaration's vtable slots and IIDs, and objects standing in
// for Windows Runtime classes.

#include <windows.h>
#include <inspectable.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

namespace korvel::testing::win32 {

// The test thread as a UI thread: a single-threaded COM apartment while it lives.
class UiApartment {
 public:
  UiApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~UiApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  UiApartment(const UiApartment&) = delete;
  UiApartment& operator=(const UiApartment&) = delete;

 private:
  HRESULT hr_;
};

// Dispatches this thread's messages until `done` holds or the time is up.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// The vtable slot of a virtual member function, read from the member pointer.
// GCC (and so mingw-w64) uses the Itanium C++ ABI's representation: two words,
// the first holding 1 + the slot's byte offset in the vtable for a virtual
// function, the second the adjustment of `this` (0 in single inheritance).
// -1 when the member is not a virtual function of a single-inheritance chain.
template <class Member>
std::ptrdiff_t slotOf(Member member) {
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation representation;
  std::memcpy(&representation, &member, sizeof representation);
  if ((representation.pointer & 1) == 0 || representation.adjustment != 0) return -1;
  return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

// Whether a member function has the function type `Expected`.
template <class Expected, class Class, class Function>
constexpr bool hasSignature(Function Class::*) {
  return std::is_same_v<Function, Expected>;
}

// One row of a slot table: where a declaration puts a method, where the
// facts say it is, and whether its signature is the one the shell calls.
struct SlotRow {
  const char* name;
  const char* method;
  std::ptrdiff_t declared;
  std::ptrdiff_t expected;
  bool signatureMatches;
};

// Checks every row of a slot table.
template <std::size_t N>
void expectSlots(const SlotRow (&rows)[N]) {
  for (const SlotRow& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "::" + row.method);
    EXPECT_EQ(row.declared, row.expected);
    EXPECT_TRUE(row.signatureMatches);
  }
}

// An IID as the registry and the reference pages write it, in capitals.
inline std::string iidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Runtime objects of the tests' own still alive.
inline std::atomic<long> liveRuntimeObjects{0};

// IUnknown and IInspectable for a test's stand-in of a Windows Runtime object
// with interfaces I... (the first answers for IUnknown and IInspectable).
template <class... I>
class RuntimeObject : public I... {
 public:
  RuntimeObject() { ++liveRuntimeObjects; }
  virtual ~RuntimeObject() { --liveRuntimeObjects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IInspectable)))
      *out = static_cast<IInspectable*>(static_cast<std::tuple_element_t<0, std::tuple<I...>>*>(this));
    ((IsEqualIID(iid, I::iid) ? (*out = static_cast<I*>(this), true) : false) || ...);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace korvel::testing::win32

// A method the shell never calls: its slot only.
#define KORVEL_SLOT(I, M, N) ::korvel::testing::win32::SlotRow{#I, #M, ::korvel::testing::win32::slotOf(&I::M), N, true}
// A method the shell calls: its slot and its signature.
#define KORVEL_CALLED(I, M, N, ...)                                                          \
  ::korvel::testing::win32::SlotRow{#I, #M, ::korvel::testing::win32::slotOf(&I::M), N, \
                                    ::korvel::testing::win32::hasSignature<__VA_ARGS__>(&I::M)}
