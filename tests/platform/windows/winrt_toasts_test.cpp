// Toasts through the Windows Runtime classes, over runtime classes of the
// test's own (Wine registers none of the notification classes): the document
// loaded is the plan's, the toast is made from that document, and it is shown
// by a notifier for the plan's identity. A class that cannot be reached shows
// nothing and fails nothing.
#include <windows.h>
#include <winstring.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/windows/toasts_windows.h"
#include "platform/windows/winrt_toast_api.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend {
namespace {

namespace rt = korvel::platform::windows_backend::winrt;

std::wstring textOf(HSTRING s) {
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(s, &length);
  return std::wstring(raw ? raw : L"", length);
}

template <class... I>
using Fake = testing::win32::RuntimeObject<I...>;

struct Record {
  std::vector<std::wstring> loaded;
  std::vector<IUnknown*> toastsMadeFrom;  // the documents
  std::vector<std::wstring> notifierIds;
  std::vector<IUnknown*> shown;           // the toasts
  HRESULT loadResult = S_OK;
};

class FakeDocument final : public Fake<rt::IXmlDocument, rt::IXmlDocumentIO> {
 public:
  explicit FakeDocument(Record& r) : r_(r) {}
  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
    r_.loaded.push_back(textOf(xml));
    return r_.loadResult;
  }

 private:
  Record& r_;
};

class FakeToast final : public Fake<rt::IToastNotification> {};

class FakeToastFactory final : public Fake<rt::IToastNotificationFactory> {
 public:
  explicit FakeToastFactory(Record& r) : r_(r) {}
  HRESULT STDMETHODCALLTYPE CreateToastNotification(rt::IXmlDocument* content, rt::IToastNotification** value) override {
    r_.toastsMadeFrom.push_back(content);
    *value = new FakeToast;
    return S_OK;
  }

 private:
  Record& r_;
};

class FakeNotifier final : public Fake<rt::IToastNotifier> {
 public:
  explicit FakeNotifier(Record& r) : r_(r) {}
  HRESULT STDMETHODCALLTYPE Show(rt::IToastNotification* toast) override {
    r_.shown.push_back(toast);
    return S_OK;
  }

 private:
  Record& r_;
};

class FakeManager final : public Fake<rt::IToastNotificationManagerStatics> {
 public:
  explicit FakeManager(Record& r) : r_(r) {}
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(rt::IToastNotifier**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, rt::IToastNotifier** result) override {
    r_.notifierIds.push_back(textOf(id));
    *result = new FakeNotifier(r_);
    return S_OK;
  }

 private:
  Record& r_;
};

class FakeActivation final : public WinRtActivation {
 public:
  explicit FakeActivation(Record& r, std::wstring missing = L"") : r_(r), missing_(std::move(missing)) {}
  HRESULT activateInstance(const wchar_t* className, IInspectable** instance) const override {
    if (className == missing_ || std::wstring(className) != rt::kXmlDocumentClass) return REGDB_E_CLASSNOTREG;
    *instance = static_cast<rt::IXmlDocument*>(new FakeDocument(r_));
    return S_OK;
  }
  HRESULT activationFactory(const wchar_t* className, REFIID iid, void** factory) const override {
    const std::wstring name = className;
    if (name == missing_) return REGDB_E_CLASSNOTREG;
    if (name == rt::kToastNotificationClass && IsEqualIID(iid, rt::IToastNotificationFactory::iid)) {
      *factory = static_cast<rt::IToastNotificationFactory*>(new FakeToastFactory(r_));
      return S_OK;
    }
    if (name == rt::kToastNotificationManagerClass && IsEqualIID(iid, rt::IToastNotificationManagerStatics::iid)) {
      *factory = static_cast<rt::IToastNotificationManagerStatics*>(new FakeManager(r_));
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  Record& r_;
  std::wstring missing_;
};

ToastPlan plan() {
  return {"com.korvel.app", "Korvel", "Caf\xC3\xA9", "b",
          "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">Caf\xC3\xA9</text>"
          "</binding></visual></toast>"};
}

TEST(WinRtToasts, TheDocumentIsLoadedMadeIntoAToastAndShownUnderTheIdentity) {
  Record r;
  createWinRtToasts(std::make_shared<FakeActivation>(r))->show(plan());
  ASSERT_EQ(r.loaded.size(), 1u);
  EXPECT_EQ(r.loaded[0],
            L"<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">Caf\u00e9</text>"
            L"</binding></visual></toast>");
  ASSERT_EQ(r.toastsMadeFrom.size(), 1u);
  EXPECT_EQ(r.notifierIds, std::vector<std::wstring>{L"com.korvel.app"});
  EXPECT_EQ(r.shown.size(), 1u);
}

TEST(WinRtToasts, AnythingMissingOrRefusedShowsNothing) {
  for (const wchar_t* missing : {rt::kXmlDocumentClass, rt::kToastNotificationClass, rt::kToastNotificationManagerClass}) {
    Record r;
    createWinRtToasts(std::make_shared<FakeActivation>(r, missing))->show(plan());
    EXPECT_TRUE(r.shown.empty());
  }
  Record refused;
  refused.loadResult = E_INVALIDARG;  // a document the system does not accept
  createWinRtToasts(std::make_shared<FakeActivation>(refused))->show(plan());
  EXPECT_EQ(refused.loaded.size(), 1u);
  EXPECT_TRUE(refused.toastsMadeFrom.empty());
  EXPECT_TRUE(refused.shown.empty());
  // The system's own classes: Wine has none of them, and nothing breaks.
  createWinRtToasts()->show(plan());
}

}  // namespace
}  // namespace korvel::platform::windows_backend
