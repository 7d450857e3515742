// The user's text size in the web view's rasterization scale: the view draws
// at the window's monitor scale times the text size, at start-up and after
// every change of either, applying a change the system reports on a thread of
// its own on the UI thread, once. The window's own scale stays the monitor's.
// Then the text size read through Windows.UI.ViewManagement.UISettings, over
// runtime classes of the test's own and over the system's (Wine has no such
// class: the normal size), and our declarations of its interfaces against the
// facts they were written from.
#include <windows.h>
#include <bcrypt.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/ui/text_scale.h"
#include "platform/windows/ui/text_scale_api.h"
#include "platform/windows/ui/webview2_view.h"
#include "platform/windows/ui/win32_window_system.h"
#include "tests/platform/windows/fake_webview2.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend {
namespace {

using testing::fake_webview2::FakeWebView2Runtime;
namespace rt = korvel::platform::windows_backend::winrt;

// A text size the test sets, reported to its subscribers on a thread of its own
// as the system does.
class FakeTextScale final : public TextScaleSource {
 public:
  explicit FakeTextScale(double factor) : factor_(factor) {}

  double factor() const override { return factor_.load(); }

  std::unique_ptr<Subscription> subscribe(std::function<void()> changed) override {
    std::lock_guard lock(state_->mutex);
    const int id = ++state_->next;
    state_->subscribers[id] = std::move(changed);
    return std::make_unique<Entry>(state_, id);
  }

  // The user chose another size. The system may raise its event more than
  // once for one change; here it does so twice, from another thread, and that
  // thread is done before this returns.
  void changeOnAnotherThread(double factor) {
    factor_ = factor;
    std::thread([state = state_] {
      for (int i = 0; i < 2; ++i) {
        std::lock_guard lock(state->mutex);
        for (auto& [id, changed] : state->subscribers) changed();
      }
    }).join();
  }

  std::size_t subscriptions() const {
    std::lock_guard lock(state_->mutex);
    return state_->subscribers.size();
  }

 private:
  struct State {
    std::mutex mutex;  // guards subscribers and next
    std::map<int, std::function<void()>> subscribers;
    int next = 0;
  };
  class Entry final : public Subscription {
   public:
    Entry(std::shared_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
    ~Entry() override {
      std::lock_guard lock(state_->mutex);
      state_->subscribers.erase(id_);
    }

   private:
    std::shared_ptr<State> state_;
    int id_;
  };

  std::atomic<double> factor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

WindowOptions windowOptions() {
  WindowOptions o;
  o.label = "main";
  o.title = "Korvel";
  o.width = 640;
  o.height = 480;
  o.startUrl = "https://app.example/";
  return o;
}

// Dispatches what this thread's queue holds now.
void dispatchQueued() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

double monitorScaleOf(HWND window) { return double(GetDpiForWindow(window)) / USER_DEFAULT_SCREEN_DPI; }

TEST(WebView2TextScale, TheEngineDrawsAtTheMonitorScaleTimesTheTextSizeAndFollowsBoth) {
  struct Case {
    const char* what;
    double atStart;                   // the text size when the window opens
    std::optional<double> changedTo;  // the user's new text size after start-up
    std::optional<UINT> dpiAfter;     // then the window moves to a monitor of this DPI
  };
  const Case cases[] = {
      {"the normal text size", 1.0, std::nullopt, std::nullopt},
      {"larger text from the start, then a monitor of another scale", 1.5, std::nullopt, 144},
      {"text made larger after start-up, then a monitor of another scale", 1.0, 1.25, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWebView2Runtime runtime;
    auto text = std::make_shared<FakeTextScale>(c.atStart);
    auto system = createWin32WindowSystem([text](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
      return createWebView2View(w, o, std::move(e), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt}, text);
    });
    ASSERT_TRUE(system);
    auto window = (*system)->createWindow(windowOptions(), {});
    ASSERT_TRUE(window) << window.error().text();
    ASSERT_TRUE(runtime.runPending());
    ASSERT_EQ(runtime.viewCount(), 1u);

    const HWND hwnd = runtime.view().controller.parent;
    const double monitor = monitorScaleOf(hwnd);
    EXPECT_DOUBLE_EQ((*window)->scaleFactor(), monitor);
    EXPECT_FALSE(runtime.view().controller.shouldDetectMonitorScaleChanges);
    EXPECT_DOUBLE_EQ(runtime.view().controller.rasterizationScale, monitor * c.atStart);
    EXPECT_EQ(text->subscriptions(), 1u);

    double factor = c.atStart;
    if (c.changedTo) {
      const std::size_t before = runtime.view().controller.scalesSet.size();
      text->changeOnAnotherThread(*c.changedTo);
      factor = *c.changedTo;
      ASSERT_TRUE(testing::win32::pumpUntil([&] { return runtime.view().controller.scalesSet.size() > before; }))
          << "the change never reached the engine";
      dispatchQueued();  // the second report of the change, already posted
      ASSERT_EQ(runtime.view().controller.scalesSet.size(), before + 1) << "the new scale is applied once";
      EXPECT_DOUBLE_EQ(runtime.view().controller.scalesSet.back(), monitor * factor);
    }
    if (c.dpiAfter) {
      RECT suggested{};
      GetWindowRect(hwnd, &suggested);
      SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(*c.dpiAfter, *c.dpiAfter), reinterpret_cast<LPARAM>(&suggested));
      EXPECT_DOUBLE_EQ(runtime.view().controller.rasterizationScale,
                       double(*c.dpiAfter) / USER_DEFAULT_SCREEN_DPI * factor)
          << "the text size is kept across a monitor change";
    }
    // The engine was only ever called on this thread, and the window's own
    // scale, the one its sizes and queries use, is still the monitor's.
    EXPECT_EQ(runtime.view().wrongThreadCalls, 0);
    EXPECT_DOUBLE_EQ((*window)->scaleFactor(), monitorScaleOf(hwnd));

    (*window)->destroy();
    EXPECT_TRUE(runtime.view().controller.closed);
    EXPECT_EQ(text->subscriptions(), 0u) << "the view stops listening when it goes";
  }
}

// Windows.UI.ViewManagement.UISettings as this system has it: under Wine the
// class is not there and the size is the normal one; on Windows it is the
// user's, within the range the reference gives (1 to 2.25). A view made the
// production way draws at the monitor scale times that size.
TEST(WebView2TextScale, TheSystemsTextSizeIsAUsableFactorAndTheProductionViewUsesIt) {
  testing::win32::UiApartment apartment;
  auto source = systemTextScale();
  const double factor = source->factor();
  EXPECT_GE(factor, 1.0);
  EXPECT_LE(factor, 2.25);
  source->subscribe([] {}).reset();

  FakeWebView2Runtime runtime;
  auto system = createWin32WindowSystem([](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
    return createWebView2View(w, o, std::move(e), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
  });
  ASSERT_TRUE(system);
  auto window = (*system)->createWindow(windowOptions(), {});
  ASSERT_TRUE(window) << window.error().text();
  ASSERT_TRUE(runtime.runPending());
  EXPECT_DOUBLE_EQ(runtime.view().controller.rasterizationScale, (*window)->scaleFactor() * factor);
  (*window)->destroy();
}

// --- UISettings over runtime classes of the test's own ----------------------

template <class... I>
using Fake = testing::win32::RuntimeObject<I...>;

// What the fake settings saw.
struct SettingsRecord {
  DOUBLE factor = 1.0;
  HRESULT readResult = S_OK;
  std::vector<INT64> added, removed;  // handler tokens
  bool handlerIsAgile = false;        // the handler answered IAgileObject
  std::mutex mutex;                   // guards handlers
  std::map<INT64, rt::IUISettingsEventHandler*> handlers;  // each holding a reference
};

// Windows 10's UISettings: the default interface and the text size's.
class FakeSettings final : public Fake<rt::IUISettings, rt::IUISettings2> {
 public:
  explicit FakeSettings(SettingsRecord& r) : r_(r) {}
  ~FakeSettings() override {
    for (auto& [token, handler] : r_.handlers) handler->Release();  // as the system drops its handlers
    r_.handlers.clear();
  }
  HRESULT STDMETHODCALLTYPE get_TextScaleFactor(DOUBLE* value) override {
    *value = r_.factor;
    return r_.readResult;
  }
  HRESULT STDMETHODCALLTYPE add_TextScaleFactorChanged(rt::IUISettingsEventHandler* handler,
                                                       EventRegistrationToken* cookie) override {
    IUnknown* agile = nullptr;
    r_.handlerIsAgile = SUCCEEDED(handler->QueryInterface(__uuidof(IAgileObject), reinterpret_cast<void**>(&agile)));
    if (agile) agile->Release();
    rt::IUISettingsEventHandler* own = nullptr;
    if (FAILED(handler->QueryInterface(rt::IUISettingsEventHandler::iid, reinterpret_cast<void**>(&own))))
      return E_INVALIDARG;
    std::lock_guard lock(r_.mutex);
    cookie->value = 40 + static_cast<INT64>(r_.added.size());
    r_.added.push_back(cookie->value);
    r_.handlers[cookie->value] = own;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_TextScaleFactorChanged(EventRegistrationToken cookie) override {
    std::lock_guard lock(r_.mutex);
    r_.removed.push_back(cookie.value);
    if (auto it = r_.handlers.find(cookie.value); it != r_.handlers.end()) {
      it->second->Release();
      r_.handlers.erase(it);
    }
    return S_OK;
  }
  // The user changed the text size: the event, raised on a thread of the system's.
  void raiseOnAnotherThread() {
    std::thread([this] {
      std::lock_guard lock(r_.mutex);
      for (auto& [token, handler] : r_.handlers) handler->Invoke(this, nullptr);
    }).join();
  }

 private:
  SettingsRecord& r_;
};

// UISettings before Windows 10: no text size.
class FakeOldSettings final : public Fake<rt::IUISettings> {};

class FakeActivation final : public WinRtActivation {
 public:
  enum class Offers { Nothing, OldSettings, Settings };
  FakeActivation(Offers offers, SettingsRecord& r) : offers_(offers), r_(r) {}
  HRESULT activateInstance(const wchar_t* className, IInspectable** instance) const override {
    activated.push_back(className);
    if (std::wstring(className) != rt::kUISettingsClass) return REGDB_E_CLASSNOTREG;
    switch (offers_) {
      case Offers::Nothing: return REGDB_E_CLASSNOTREG;
      case Offers::OldSettings: *instance = static_cast<rt::IUISettings*>(new FakeOldSettings); return S_OK;
      case Offers::Settings:
        settings = new FakeSettings(r_);
        *instance = static_cast<rt::IUISettings*>(settings);
        return S_OK;
    }
    return E_UNEXPECTED;
  }
  HRESULT activationFactory(const wchar_t*, REFIID, void**) const override { return REGDB_E_CLASSNOTREG; }

  mutable std::vector<std::wstring> activated;
  mutable FakeSettings* settings = nullptr;  // the last one made (not a reference)

 private:
  Offers offers_;
  SettingsRecord& r_;
};

TEST(UiSettingsTextScale, TheFactorAndItsChangesComeFromUiSettingsAndEveryReferenceIsReturned) {
  using Offers = FakeActivation::Offers;
  struct Case {
    const char* what;
    Offers offers;
    DOUBLE factor;
    HRESULT readResult;
    double expected;
    bool subscribes;
  };
  const Case cases[] = {
      {"no such class (Wine)", Offers::Nothing, 1.0, S_OK, 1.0, false},
      {"a system from before the text size", Offers::OldSettings, 1.0, S_OK, 1.0, false},
      {"the normal size", Offers::Settings, 1.0, S_OK, 1.0, true},
      {"larger text", Offers::Settings, 1.75, S_OK, 1.75, true},
      {"a size that cannot be read", Offers::Settings, 2.0, E_FAIL, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long alive = testing::win32::liveRuntimeObjects.load();
    SettingsRecord r;
    r.factor = c.factor;
    r.readResult = c.readResult;
    auto activation = std::make_shared<FakeActivation>(c.offers, r);
    auto reports = std::make_shared<std::atomic<int>>(0);
    {
      auto source = createUiSettingsTextScale(activation);
      EXPECT_EQ(activation->activated, std::vector<std::wstring>{L"Windows.UI.ViewManagement.UISettings"});
      EXPECT_EQ(source->factor(), c.expected);
      auto subscription = source->subscribe([reports] { ++*reports; });
      ASSERT_EQ(subscription != nullptr, c.subscribes);
      if (c.subscribes) {
        ASSERT_EQ(r.added.size(), 1u);
        EXPECT_TRUE(r.handlerIsAgile) << "the handler may be called from the system's thread";
        activation->settings->raiseOnAnotherThread();
        activation->settings->raiseOnAnotherThread();
        EXPECT_EQ(reports->load(), 2);
        subscription.reset();
        EXPECT_EQ(r.removed, r.added) << "the handler added is the one removed";
        activation->settings->raiseOnAnotherThread();
        EXPECT_EQ(reports->load(), 2) << "nothing is reported once unsubscribed";
      }
    }
    EXPECT_EQ(testing::win32::liveRuntimeObjects.load(), alive) << "the settings are released with the source";
    EXPECT_EQ(reports.use_count(), 1) << "the handler is released once removed";
  }
}

// --- The declarations ---------------------------------------------------------

using testing::win32::SlotRow;
#define SLOT KORVEL_SLOT
#define CALLED KORVEL_CALLED

TEST(WinRtTextScaleDeclarations, MethodsSitInTheirVtableSlots) {
  const SlotRow rows[] = {
      // IInspectable as mingw-w64 declares it.
      SLOT(rt::IUISettings2, Release, 2),
      SLOT(rt::IUISettings2, GetTrustLevel, 5),
      // IUISettings2's own, in the SDK's declaration order.
      CALLED(rt::IUISettings2, get_TextScaleFactor, 6, HRESULT(DOUBLE*)),
      CALLED(rt::IUISettings2, add_TextScaleFactorChanged, 7,
             HRESULT(rt::IUISettingsEventHandler*, EventRegistrationToken*)),
      CALLED(rt::IUISettings2, remove_TextScaleFactorChanged, 8, HRESULT(EventRegistrationToken)),
      // A delegate: IUnknown, then Invoke(sender, args).
      CALLED(rt::IUISettingsEventHandler, Invoke, 3, HRESULT(rt::IUISettings*, IInspectable*)),
  };
  testing::win32::expectSlots(rows);
}

#undef SLOT
#undef CALLED

// An IID in small letters, as a Windows Runtime type signature writes it.
std::string lowerIid(const GUID& guid) {
  std::string text = testing::win32::iidText(guid);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The IID the Windows Runtime gives an instance of a parameterized type: a
// name-based (version 5) UUID, the SHA-1 of the namespace
// 11f47ad5-7b73-42c0-abae-878b1e16adee (its bytes in network order) followed
// by the instance's signature in UTF-8
// (https://learn.microsoft.com/uwp/winrt-cref/winrt-type-system).
std::optional<std::string> parameterizedIid(const std::string& signature) {
  const std::uint8_t space[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                  0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
  std::vector<std::uint8_t> input(space, space + sizeof space);
  input.insert(input.end(), signature.begin(), signature.end());
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::uint8_t digest[20] = {};
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) >= 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
            BCryptHashData(hash, input.data(), static_cast<ULONG>(input.size()), 0) >= 0 &&
            BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);
  GUID guid{};
  guid.Data1 = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) | (std::uint32_t(digest[2]) << 8) |
               digest[3];
  guid.Data2 = static_cast<std::uint16_t>((digest[4] << 8) | digest[5]);
  guid.Data3 = static_cast<std::uint16_t>((digest[6] << 8) | digest[7]);
  std::memcpy(guid.Data4, digest + 8, 8);
  return lowerIid(guid);
}

TEST(WinRtTextScaleDeclarations, InterfacesCarryTheirIids) {
  EXPECT_EQ(lowerIid(rt::IUISettings::iid), "85361600-1c63-4627-bcb1-3a89e0bc9c55");
  EXPECT_EQ(lowerIid(rt::IUISettings2::iid), "bad82401-2721-44f9-bb91-2bb228be442f");
  // TypedEventHandler<UISettings, IInspectable>: the generic delegate's IID,
  // the class by its name and its default interface's IID, then IInspectable.
  const std::string signature = "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(" +
                                std::string("Windows.UI.ViewManagement.UISettings") + ";{" +
                                lowerIid(rt::IUISettings::iid) + "});cinterface(IInspectable))";
  EXPECT_EQ(std::optional(lowerIid(rt::IUISettingsEventHandler::iid)), parameterizedIid(signature));
  EXPECT_EQ(std::wstring(rt::kUISettingsClass), L"Windows.UI.ViewManagement.UISettings");
}

}  // namespace
}  // namespace korvel::platform::windows_backend
