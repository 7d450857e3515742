// The Win32 main window with a stand-in for the web engine's view: its size
// and centring, what the view is told, the window events, the close rule, and
// a view that cannot be made. The test thread is the UI thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/ui/win32_window_system.h"

namespace korvel::platform::windows_backend {
namespace {

struct ViewRecord {
  std::vector<RECT> bounds;
  std::vector<std::string> scripts;
  bool visible = false, dark = false, made = false, gone = false;
  int focused = 0;
  double scale = 0;
  EmbeddedViewEvents events;
};

class RecordingView final : public EmbeddedView {
 public:
  explicit RecordingView(std::shared_ptr<ViewRecord> r) : r_(std::move(r)) { r_->made = true; }
  ~RecordingView() override { r_->gone = true; }
  std::string currentUrl() const override { return "https://app.example/"; }
  void evaluateScript(std::string script) override { r_->scripts.push_back(std::move(script)); }
  void setBounds(const RECT& client) override { r_->bounds.push_back(client); }
  void setVisible(bool visible) override { r_->visible = visible; }
  void setScale(double scale) override { r_->scale = scale; }
  void setDark(bool dark) override { r_->dark = dark; }
  void focus() override { ++r_->focused; }
  void showDocument(const std::string&) override {}
  void parentMoved() override {}

 private:
  std::shared_ptr<ViewRecord> r_;
};

struct Events {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resized;
  int closeRequests = 0, destroyed = 0, sessionEnds = 0;
  bool keepOpen = false;
  std::vector<std::string> messages;
  std::function<void()> onMessage;
};

WindowCallbacks callbacksFor(Events& e) {
  WindowCallbacks c;
  c.onResized = [&e](std::uint32_t w, std::uint32_t h) { e.resized.emplace_back(w, h); };
  c.onCloseRequested = [&e] {
    ++e.closeRequests;
    return e.keepOpen;
  };
  c.onDestroyed = [&e] { ++e.destroyed; };
  c.onSessionEnding = [&e] { ++e.sessionEnds; };
  c.onMessage = [&e](std::string_view text) {
    e.messages.emplace_back(text);
    if (e.onMessage) e.onMessage();
  };
  return c;
}

WindowOptions mainWindow() {
  WindowOptions o;
  o.label = "main";
  o.title = "Korvel \xE2\x80\x94 \xC3\xA9";  // non-ASCII, as the system's UTF-16
  o.width = 640;
  o.height = 480;
  o.darkTheme = true;
  o.visible = false;  // no activation needed for what is checked here
  o.startUrl = "https://app.example/";
  return o;
}

// The window of this thread with the main window's class.
HWND findWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t name[64];
        if (GetClassNameW(w, name, 64) && std::wstring(name) == L"KorvelWindow") {
          *reinterpret_cast<HWND*>(out) = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = std::make_shared<ViewRecord>();
    auto system = createWin32WindowSystem(
        [record = record_](HWND, const WindowOptions&, EmbeddedViewEvents events)
            -> base::Result<std::unique_ptr<EmbeddedView>> {
          record->events = std::move(events);
          return std::make_unique<RecordingView>(record);
        });
    ASSERT_TRUE(system) << system.error().text();
    system_ = std::move(*system);
  }

  std::shared_ptr<ViewRecord> record_;
  std::unique_ptr<WindowSystem> system_;
};

TEST_F(Win32Window, ClientSizeCentringAndWhatTheViewIsTold) {
  Events e;
  auto made = system_->createWindow(mainWindow(), callbacksFor(e));
  ASSERT_TRUE(made) << made.error().text();
  auto& window = **made;
  const double scale = window.scaleFactor();
  const PhysicalSize inner = window.innerSize();
  EXPECT_EQ(inner.width, static_cast<std::uint32_t>(640 * scale));
  EXPECT_EQ(inner.height, static_cast<std::uint32_t>(480 * scale));
  EXPECT_EQ(window.title(), "Korvel \xE2\x80\x94 \xC3\xA9");

  // The frame centred in the monitor's work area.
  HWND placed = findWindow();
  ASSERT_NE(placed, nullptr);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(placed, MONITOR_DEFAULTTONEAREST), &info));
  const RECT& work = info.rcWork;
  const PhysicalPosition outer = window.outerPosition();
  const PhysicalSize outerSize = window.outerSize();
  EXPECT_EQ(outer.x, work.left + (work.right - work.left - static_cast<std::int32_t>(outerSize.width)) / 2);
  EXPECT_EQ(outer.y, work.top + (work.bottom - work.top - static_cast<std::int32_t>(outerSize.height)) / 2);
  const PhysicalPosition client = window.innerPosition();
  EXPECT_GT(client.x, outer.x);
  EXPECT_GT(client.y, outer.y);

  ASSERT_TRUE(record_->made);
  ASSERT_FALSE(record_->bounds.empty());
  EXPECT_EQ(record_->bounds.back().right, static_cast<LONG>(inner.width));
  EXPECT_EQ(record_->bounds.back().bottom, static_cast<LONG>(inner.height));
  EXPECT_TRUE(record_->dark) << "the window's dark theme reaches the view";
  EXPECT_FALSE(record_->visible);
  EXPECT_DOUBLE_EQ(record_->scale, scale);
  EXPECT_TRUE(window.isDark());
  EXPECT_FALSE(window.flags().visible);
  EXPECT_TRUE(window.flags().resizable);

  window.evaluateScript("1+1");
  ASSERT_EQ(record_->scripts.size(), 1u);
  EXPECT_EQ(window.currentUrl(), "https://app.example/");
  // A message is judged by the page that sent it, not by what the view shows now.
  std::string urlSeen;
  e.onMessage = [&] { urlSeen = window.currentUrl(); };
  record_->events.onMessage("https://sender.example/page", "{\"cmd\":1}");
  EXPECT_EQ(e.messages, std::vector<std::string>{"{\"cmd\":1}"});
  EXPECT_EQ(urlSeen, "https://sender.example/page");
  EXPECT_EQ(window.currentUrl(), "https://app.example/");

  // A new size reaches both the view and the application.
  HWND hwnd = findWindow();
  ASSERT_NE(hwnd, nullptr);
  RECT r{0, 0, 300, 200};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0, GetDpiForWindow(hwnd));
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_FALSE(e.resized.empty());
  EXPECT_EQ(e.resized.back(), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
  EXPECT_EQ(record_->bounds.back().right, 300);
  EXPECT_EQ(record_->bounds.back().bottom, 200);
  window.destroy();
  EXPECT_EQ(e.destroyed, 1);
  EXPECT_TRUE(record_->gone);
}

TEST_F(Win32Window, CloseRequestKeptOrGrantedAndPageCloseSkipsTheQuestion) {
  Events e;
  auto made = system_->createWindow(mainWindow(), callbacksFor(e));
  ASSERT_TRUE(made);
  HWND hwnd = findWindow();
  ASSERT_NE(hwnd, nullptr);

  e.keepOpen = true;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(e.closeRequests, 1);
  EXPECT_TRUE(IsWindow(hwnd)) << "a listening page keeps the window";
  EXPECT_EQ(e.destroyed, 0);

  e.keepOpen = false;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(e.closeRequests, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(e.destroyed, 1);
  (*made)->destroy();  // already gone: nothing more happens
  EXPECT_EQ(e.destroyed, 1);

  // The page closing its own window is not a request: no question asked.
  Events page;
  page.keepOpen = true;
  auto second = system_->createWindow(mainWindow(), callbacksFor(page));
  ASSERT_TRUE(second);
  record_->events.onPageClose();
  EXPECT_EQ(page.closeRequests, 0);
  EXPECT_EQ(page.destroyed, 1);
}

TEST_F(Win32Window, TheWindowHoldsTheKeyboardUntilItsViewTakesItAtEachActivation) {
  Events e;
  WindowOptions o = mainWindow();
  o.visible = true;
  auto made = system_->createWindow(o, callbacksFor(e));
  ASSERT_TRUE(made);
  HWND hwnd = findWindow();
  ASSERT_NE(hwnd, nullptr);
  // Activated when shown, before its view existed: the window took the focus itself.
  EXPECT_EQ(GetFocus(), hwnd);
  const int before = record_->focused;
  SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(record_->focused, before + 1) << "each activation gives the view the keyboard";
  SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(record_->focused, before + 2) << "and so does the focus the window gets";
  (*made)->destroy();
}

TEST_F(Win32Window, TheSessionEndingIsReportedOnlyWhenItEnds) {
  Events e;
  auto made = system_->createWindow(mainWindow(), callbacksFor(e));
  ASSERT_TRUE(made);
  HWND hwnd = findWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "the session may end";
  SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // another program refused: it goes on
  EXPECT_EQ(e.sessionEnds, 0);
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(e.sessionEnds, 1);
  (*made)->destroy();
}

// The product's window (1280 by 900 logical pixels, centred, as the program
// opens it) on the display Wine draws on: tests/platform/windows/
// window_fit_check.sh starts Wine on a display of a chosen size, DPI and
// work area, reads the X window Wine draws while this test holds the window
// open, and tells it to end by making the file named here.
TEST_F(Win32Window, TheProductWindowOnTheDisplayStaysInsideTheWorkArea) {
  const char* doneFile = std::getenv("KORVEL_WINDOW_FIT_FROM_X");
  if (!doneFile) GTEST_SKIP() << "driven by window_fit_check.sh";
  // As the program's manifest declares it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  Events e;
  WindowOptions o = mainWindow();
  o.title = "Korvel fit";
  o.width = 1280;
  o.height = 900;
  o.center = true;
  o.visible = true;
  auto made = system_->createWindow(o, callbacksFor(e));
  ASSERT_TRUE(made);
  HWND hwnd = findWindow();
  ASSERT_NE(hwnd, nullptr);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info));
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  const RECT& work = info.rcWork;
  std::printf("FIT dpi %u monitor %ldx%ld work %ld,%ld,%ld,%ld outer %ld,%ld,%ld,%ld\n", GetDpiForWindow(hwnd),
              info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top, work.left,
              work.top, work.right, work.bottom, outer.left, outer.top, outer.right, outer.bottom);
  std::fflush(stdout);
  EXPECT_GE(outer.left, work.left);
  EXPECT_GE(outer.top, work.top);
  EXPECT_LE(outer.right, work.right);
  EXPECT_LE(outer.bottom, work.bottom);
  // Where it fits, the size the program asks for is kept.
  const PhysicalSize inner = (*made)->innerSize();
  if (outer.right - outer.left < work.right - work.left) {
    EXPECT_EQ(inner.width, static_cast<std::uint32_t>(1280 * GetDpiForWindow(hwnd) / 96));
  }
  const std::wstring done = std::wstring(doneFile, doneFile + std::strlen(doneFile));
  for (int i = 0; i < 3000 && GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  (*made)->destroy();
}

TEST(Win32WindowSystem, AViewThatCannotBeMadeFailsTheWindowAndLeavesNothing) {
  auto system = createWin32WindowSystem([](HWND, const WindowOptions&, EmbeddedViewEvents)
                                            -> base::Result<std::unique_ptr<EmbeddedView>> {
    return base::fail("no engine here");
  });
  ASSERT_TRUE(system);
  Events e;
  auto made = (*system)->createWindow(mainWindow(), callbacksFor(e));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "no engine here");
  EXPECT_EQ(findWindow(), nullptr) << "the window is gone";
  EXPECT_EQ(e.destroyed, 0) << "a window that never existed for the application reports nothing";
}

TEST(Win32WindowSystem, MonitorsAndThePrimaryOne) {
  auto system = createWin32WindowSystem();
  ASSERT_TRUE(system);
  auto monitors = (*system)->monitors();
  ASSERT_FALSE(monitors.empty());
  auto primary = (*system)->primaryMonitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->position.x, 0);
  EXPECT_EQ(primary->position.y, 0);
  EXPECT_EQ(primary->size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(primary->size.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_GT(primary->scaleFactor, 0);
}

}  // namespace
}  // namespace korvel::platform::windows_backend
