// The shell on the Windows web view, with the fake WebView2 runtime standing
// in for Microsoft's: what start-up asks of the engine, the bridge through
// web messages, local content through resource requests, and closing. The
// test thread is the UI thread; the real start-up runs its loop here.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "app/application.h"
#include "base/json.h"
#include "bridge/bridge_error.h"
#include "bridge/download_plan.h"
#include "bridge/responder.h"
#include "platform/webview2_page_layer.h"
#include "platform/windows/file_system_windows.h"
#include "platform/windows/known_folders_windows.h"
#include "platform/windows/processes_windows.h"
#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/ui/webview2_view.h"
#include "platform/windows/ui/win32_window_system.h"
#include "platform/windows/win_text.h"
#include "support/bridge_harness.h"
#include "tests/platform/windows/fake_webview2.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend {
namespace {

using testing::fake_webview2::FakeWebView2Runtime;
namespace wv2 = korvel::platform::windows_backend::wv2;

std::wstring wide(std::string_view s) { return toWide(s).value_or(L""); }
std::string narrow(std::wstring_view s) { return fromWideLossy(s); }

WindowOptions viewOptions() {
  WindowOptions o;
  o.label = "main";
  o.title = "Korvel";
  o.width = 640;
  o.height = 480;
  o.darkTheme = true;
  o.startUrl = "https://app.example/login";
  o.dataFolderName = "com.korvel.test";
  o.documentStartScripts = {"window.first = 1;", "window.second = 2;"};
  return o;
}

TEST(WebView2View, StartUpAsksTheEngineForWhatTheWindowNeedsThenNavigates) {
  FakeWebView2Runtime runtime;
  auto system = createWin32WindowSystem([](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
    // The normal text size, whatever the machine's: the engine draws at the monitor's scale.
    return createWebView2View(w, o, std::move(e), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt},
                              nullptr);
  });
  ASSERT_TRUE(system);
  std::vector<std::string> loaded;
  WindowCallbacks callbacks;
  callbacks.onLoadFinished = [&](const std::string& url) { loaded.push_back(url); };
  auto window = (*system)->createWindow(viewOptions(), std::move(callbacks));
  ASSERT_TRUE(window) << window.error().text();
  (*window)->evaluateScript("early()");  // before the engine is ready: kept for the page
  ASSERT_TRUE(runtime.runPending());

  ASSERT_EQ(runtime.environmentCalls().size(), 1u);
  const auto& env = runtime.environmentCalls()[0];
  EXPECT_EQ(env.browserFolder, std::nullopt);
  ASSERT_TRUE(env.userDataFolder);
  EXPECT_TRUE(env.userDataFolder->ends_with(L"\\com.korvel.test")) << narrow(*env.userDataFolder);
  EXPECT_EQ(env.additionalBrowserArguments, L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  ASSERT_TRUE(env.language);
  EXPECT_FALSE(env.language->empty());

  ASSERT_EQ(runtime.viewCount(), 1u);
  auto& v = runtime.view();
  // The page channel first, then the page scripts; each for the top-level document only.
  ASSERT_EQ(v.documentScripts.size(), 3u);
  EXPECT_EQ(narrow(v.documentScripts[0].script), topFrameOnly(webView2LayerScript()));
  EXPECT_EQ(narrow(v.documentScripts[1].script), topFrameOnly("window.first = 1;"));
  EXPECT_EQ(narrow(v.documentScripts[2].script), topFrameOnly("window.second = 2;"));
  EXPECT_EQ(v.navigations, std::vector<std::wstring>{L"https://app.example/login"});
  EXPECT_EQ(v.executedScripts, std::vector<std::wstring>{L"early()"});
  EXPECT_FALSE(v.settings.isStatusBarEnabled);
  EXPECT_FALSE(v.settings.areDevToolsEnabled);
  EXPECT_TRUE(v.settings.areDefaultContextMenusEnabled);
  EXPECT_FALSE(v.settings.isZoomControlEnabled);
  EXPECT_EQ(v.preferredColorScheme, wv2::COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK);
  const PhysicalSize inner = (*window)->innerSize();
  EXPECT_EQ(v.controller.bounds.right - v.controller.bounds.left, static_cast<LONG>(inner.width));
  EXPECT_EQ(v.controller.bounds.bottom - v.controller.bounds.top, static_cast<LONG>(inner.height));
  EXPECT_EQ(v.controller.rasterizationScale, (*window)->scaleFactor());
  EXPECT_FALSE(v.controller.shouldDetectMonitorScaleChanges) << "the window reports its own scale";

  const int notices = v.controller.parentPositionNotices;
  SetWindowPos(v.controller.parent, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GT(v.controller.parentPositionNotices, notices) << "the engine hears that its window moved";
  const int whileMoving = v.controller.parentPositionNotices;
  RECT dragged{60, 70, 700, 550};
  SendMessageW(v.controller.parent, WM_MOVING, 0, reinterpret_cast<LPARAM>(&dragged));
  EXPECT_EQ(v.controller.parentPositionNotices, whileMoving + 1) << "and while it is being dragged";
  EXPECT_TRUE(runtime.requestNewWindow(L"https://elsewhere.example/")) << "pages open no windows of their own";
  runtime.completeNavigation(true);
  EXPECT_EQ(loaded, std::vector<std::string>{"https://app.example/login"});
  (*window)->destroy();
  EXPECT_TRUE(runtime.view().controller.closed);
}

// A reply the engine fails to run (longer than its page engine holds) rejects
// the request instead of leaving the page's promise unsettled; a reply it
// runs is answered once.
TEST(WebView2View, AReplyTheEngineCannotRunRejectsTheRequest) {
  FakeWebView2Runtime runtime;
  runtime.setLongestString(2000);
  auto system = createWin32WindowSystem([](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
    return createWebView2View(w, o, std::move(e), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt},
                              nullptr);
  });
  ASSERT_TRUE(system);
  auto window = (*system)->createWindow(viewOptions(), {});
  ASSERT_TRUE(window) << window.error().text();
  EXPECT_EQ((*window)->maxScriptLength(), kV8MaxString);
  testing::ManualMainThread ui;
  std::shared_ptr<WebView> view = *window;
  const bridge::ReplyChannel channel = bridge::ReplyChannel::to(view, ui);
  bridge::Responder(channel, 1, 2).resolve(base::Json(std::string(100, 'a')));  // before the engine is ready
  bridge::Responder(channel, 3, 4).resolve(base::Json(std::string(5000, 'b')));
  ASSERT_TRUE(runtime.runPending());
  ASSERT_TRUE(runtime.runPending());  // the failures' completions, then the rejections they sent
  std::vector<std::uint64_t> answered;
  for (const auto& script : runtime.view().executedScripts)
    if (auto reply = testing::decodeReply(narrow(script))) {
      answered.push_back(reply->id);
      if (reply->id == 4) {
        EXPECT_EQ(reply->value, std::string(bridge::kFailedToSendMessage));
      }
    }
  EXPECT_EQ(answered, (std::vector<std::uint64_t>{1, 3, 4}));
  (*window)->destroy();
}

TEST(WebView2View, AnEngineThatCannotStartFailsWithTheReason) {
  testing::win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  auto make = [&](HWND w) {
    return createWebView2View(w, viewOptions(), {}, WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
  };
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  runtime.failEnvironmentCreation(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false);
  auto missing = make(parent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), std::string(kInstallRuntime));

  // Failing later, in the completion: reported through the view's events.
  runtime.failEnvironmentCreation(E_ACCESSDENIED, true);
  std::vector<std::string> failures;
  EmbeddedViewEvents events;
  events.onFailed = [&](const base::Error& e) { failures.push_back(e.text()); };
  auto late = createWebView2View(parent, viewOptions(), std::move(events),
                                 WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
  ASSERT_TRUE(late);
  runtime.runPending();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("failed to create the web view environment: ")) << failures[0];
  DestroyWindow(parent);
}

// A view of its own in a message-only window, started on the fake engine.
struct StartedView {
  testing::win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::unique_ptr<EmbeddedView> view;

  ~StartedView() {
    view.reset();
    DestroyWindow(parent);
  }
  void start(const WindowOptions& o) {
    auto made = createWebView2View(parent, o, {}, WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
    ASSERT_TRUE(made) << made.error().text();
    view = std::move(*made);
    ASSERT_TRUE(runtime.runPending());
    ASSERT_EQ(runtime.viewCount(), 1u);
  }
};


// --- Focus, the first frames, a controller that fails, engines that end ------

// Turns this thread's loop (the fake's completions and the window's timers)
// until `done` holds; false after ten seconds.
bool pumpUntil(FakeWebView2Runtime& runtime, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    runtime.runPending(std::chrono::milliseconds(100));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

base::Result<std::unique_ptr<WindowSystem>> systemOnTheFakeEngine(EmbeddedViewEvents* seen = nullptr) {
  return createWin32WindowSystem([seen](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
    if (seen) *seen = e;
    return createWebView2View(w, o, std::move(e), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt},
                              nullptr);
  });
}

TEST(WebView2View, AViewMadeInTheActiveWindowTakesTheKeyboardAndTakesItBackOnEachActivation) {
  FakeWebView2Runtime runtime;
  auto system = systemOnTheFakeEngine();
  ASSERT_TRUE(system);
  WindowOptions o = viewOptions();
  o.visible = true;  // shown and activated, before the engine has made the view
  auto window = (*system)->createWindow(o, {});
  ASSERT_TRUE(window) << window.error().text();
  HWND hwnd = GetActiveWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetFocus(), hwnd) << "the window holds the keyboard while there is no view";
  ASSERT_TRUE(runtime.runPending());
  auto& v = runtime.view();
  ASSERT_EQ(v.controller.parent, hwnd);
  EXPECT_EQ(v.controller.focusMoves,
            std::vector<wv2::COREWEBVIEW2_MOVE_FOCUS_REASON>{wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC})
      << "made in the active window, the view takes the keyboard";
  SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(v.controller.focusMoves.size(), 3u) << "again on each activation and each focus the window gets";
  for (auto reason : v.controller.focusMoves) EXPECT_EQ(reason, wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  (*window)->destroy();
}

TEST(WebView2View, TheFirstFramesHaveTheWindowsBackgroundOnEveryRuntime) {
  struct Case {
    const char* what;
    bool environment10, options3, dark;
    bool withOptions;
  };
  const Case cases[] = {
      {"options with a background", true, true, true, true},
      {"options without one: the environment variable", true, false, true, true},
      {"no options: the environment variable", false, false, true, false},
      {"a light window", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartedView v;
    v.runtime.offerControllerOptions(c.environment10, c.options3);
    WindowOptions o = viewOptions();
    o.darkTheme = c.dark;
    v.start(o);
    const auto& controller = v.runtime.view().controller;
    const wv2::COREWEBVIEW2_COLOR expected = c.dark ? wv2::COREWEBVIEW2_COLOR{255, 0x20, 0x20, 0x20}
                                                    : wv2::COREWEBVIEW2_COLOR{255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(&controller.firstFrameColor, &expected, sizeof expected), 0)
        << int(controller.firstFrameColor.A) << " " << int(controller.firstFrameColor.R) << " "
        << int(controller.firstFrameColor.G) << " " << int(controller.firstFrameColor.B);
    EXPECT_EQ(controller.madeWithOptions, c.withOptions);
    EXPECT_EQ(GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0), 0u)
        << "the variable is gone once the engine has started: the shell's children do not inherit it";
  }
}

TEST(WebView2View, AControllerThatFailsIsTriedOnceMoreFromANewEnvironment) {
  struct Case {
    const char* what;
    HRESULT error;
    int failures;
    std::size_t environments;
    bool made;
  };
  const Case cases[] = {
      {"the second try succeeds", E_FAIL, 1, 2, true},
      {"both tries fail", E_ACCESSDENIED, -1, 2, false},
      {"another process holds the data folder with other options", HRESULT_FROM_WIN32(ERROR_INVALID_STATE), -1, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::win32::UiApartment apartment;
    FakeWebView2Runtime runtime;
    runtime.failControllerCreation(c.error, c.failures);
    HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::vector<std::string> failures;
    EmbeddedViewEvents events;
    events.onFailed = [&](const base::Error& e) { failures.push_back(e.text()); };
    auto view = createWebView2View(parent, viewOptions(), std::move(events),
                                   WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt}, nullptr);
    ASSERT_TRUE(view);
    EXPECT_TRUE(pumpUntil(runtime, [&] { return runtime.viewCount() > 0 || !failures.empty(); }));
    EXPECT_EQ(runtime.environmentCalls().size(), c.environments);
    EXPECT_EQ(runtime.viewCount() == 1, c.made);
    if (c.made) {
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(runtime.view().navigations, std::vector<std::wstring>{L"https://app.example/login"});
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_TRUE(failures[0].starts_with("failed to create the web view: ")) << failures[0];
    }
    view->reset();
    DestroyWindow(parent);
  }
}

TEST(WebView2View, AnEngineWhoseProcessesEndComesBackWithTheAddressShownAFewTimes) {
  testing::win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::vector<std::string> stopped;
  EmbeddedViewEvents events;
  events.onEngineStopped = [&](const std::string& url) { stopped.push_back(url); };
  auto made = createWebView2View(parent, viewOptions(), std::move(events),
                                 WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt}, nullptr);
  ASSERT_TRUE(made);
  auto& view = *made;
  ASSERT_TRUE(runtime.runPending());
  runtime.followLink(L"https://app.example/home");
  runtime.completeNavigation(true);

  // The main frame's renderer: the same view loads its page again.
  EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(runtime.view().reloads, 1);
  // A helper process: the page goes on.
  EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_EQ(runtime.view().reloads, 1);

  // The browser process: a new environment and view, at the address shown,
  // with the page scripts; what was meant for the lost page is dropped.
  EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  EXPECT_TRUE(runtime.view(0).controller.closed);
  view->evaluateScript("replyForTheLostPage()");
  ASSERT_TRUE(pumpUntil(runtime, [&] { return runtime.viewCount() == 2 && !runtime.view().navigations.empty(); }));
  EXPECT_EQ(runtime.environmentCalls().size(), 2u);
  EXPECT_EQ(runtime.view().navigations, std::vector<std::wstring>{L"https://app.example/home"});
  EXPECT_EQ(runtime.view().documentScripts.size(), 3u);
  EXPECT_TRUE(runtime.view().executedScripts.empty()) << narrow(runtime.view().executedScripts[0]);
  view->evaluateScript("forTheNewPage()");
  EXPECT_EQ(runtime.view().executedScripts, std::vector<std::wstring>{L"forTheNewPage()"});
  EXPECT_TRUE(stopped.empty());

  // One recovery more than three a minute: the engine is taken as stopped.
  EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(runtime.view().reloads, 1);
  EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(runtime.view().reloads, 1) << "no reload past the budget";
  EXPECT_EQ(stopped, std::vector<std::string>{"https://app.example/home"});
  view.reset();
  DestroyWindow(parent);
}

// No page can say so without an engine: the window shows it stopped itself.
TEST(WebView2View, AnEngineThatCannotBeStartedAgainLeavesTheWindowWithoutEndingTheProgram) {
  testing::win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::vector<std::string> stopped, failed, halted;
  EmbeddedViewEvents events;
  events.onEngineStopped = [&](const std::string& url) { stopped.push_back(url); };
  events.onEngineHalted = [&](const std::string& reason) { halted.push_back(reason); };
  events.onFailed = [&](const base::Error& e) { failed.push_back(e.text()); };
  auto made = createWebView2View(parent, viewOptions(), std::move(events),
                                 WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt}, nullptr);
  ASSERT_TRUE(made);
  ASSERT_TRUE(runtime.runPending());
  runtime.completeNavigation(true);
  runtime.failEnvironmentCreation(E_ACCESSDENIED, true);
  EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  EXPECT_TRUE(pumpUntil(runtime, [&] { return !halted.empty(); }));
  ASSERT_EQ(halted.size(), 1u);
  EXPECT_TRUE(halted[0].starts_with("the engine could not be started again: failed to create the web view "
                                    "environment: "))
      << halted[0];
  EXPECT_TRUE(stopped.empty()) << "no page without an engine";
  EXPECT_TRUE(failed.empty()) << "start-up was over: the program goes on";
  EXPECT_EQ(runtime.environmentCalls().size(), 2u);
  (*made)->evaluateScript("dropped()");  // nowhere to go, and not kept
  made->reset();
  DestroyWindow(parent);
}

// An engine whose processes end at every start, the stopped page's too: three
// recoveries, the stopped page once, then nothing more by itself, whatever
// ends (the view hides, the window is told why, once); "Try again" loads the
// address shown, in the same view after a renderer's end and in a new engine
// after the browser's, and within the same minute the budget is still spent.
TEST(WebView2View, AnEngineThatEndsAtEveryStartIsLeftStoppedAfterItsStoppedPageUntilAskedAgain) {
  using enum wv2::COREWEBVIEW2_PROCESS_FAILED_KIND;
  testing::win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::vector<std::string> stopped, halted;
  EmbeddedView* shown = nullptr;
  EmbeddedViewEvents events;
  events.onEngineStopped = [&](const std::string& url) {
    stopped.push_back(url);
    shown->showDocument("<p>stopped</p>");  // as the application does
  };
  events.onEngineHalted = [&](const std::string& reason) { halted.push_back(reason); };
  auto made = createWebView2View(parent, viewOptions(), std::move(events),
                                 WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt}, nullptr);
  ASSERT_TRUE(made);
  auto& view = *made;
  shown = view.get();
  ASSERT_TRUE(runtime.runPending());
  runtime.followLink(L"https://app.example/home");
  runtime.completeNavigation(true);

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(runtime.view().reloads, 3);
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(stopped, std::vector<std::string>{"https://app.example/home"});
  EXPECT_EQ(runtime.view().navigatedStrings.size(), 1u) << "the stopped page";
  EXPECT_TRUE(halted.empty());

  // The stopped page's renderer ends too: nothing more starts.
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(halted, std::vector<std::string>{"the page's renderer process exited "
                                             "(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)"});
  EXPECT_FALSE(runtime.view().controller.isVisible) << "the window shows it stopped in the view's place";
  auto nothingStarted = [&](std::size_t views, int reloads, std::size_t pages, std::size_t navigations) {
    EXPECT_EQ(runtime.viewCount(), views);
    EXPECT_EQ(runtime.environmentCalls().size(), views);
    EXPECT_EQ(runtime.view().reloads, reloads);
    EXPECT_EQ(runtime.view().navigatedStrings.size(), pages);
    EXPECT_EQ(runtime.view().navigations.size(), navigations);
    EXPECT_EQ(stopped.size(), 1u);
  };
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  view->showDocument("<p>more</p>");  // nothing shows it
  view->evaluateScript("dropped()");
  const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(4);  // past the unresponsive wait
  pumpUntil(runtime, [&] { return std::chrono::steady_clock::now() > waited; });
  nothingStarted(1, 3, 1, 2);
  EXPECT_TRUE(runtime.view().executedScripts.empty());
  EXPECT_EQ(halted.size(), 1u) << "said once";

  // "Try again": the same view loads the address shown. It ends at once, in
  // the same minute: the window is left stopped again, without a reload or
  // the stopped page.
  view->startAgain();
  EXPECT_TRUE(runtime.view().controller.isVisible);
  EXPECT_EQ(runtime.view().navigations.back(), L"https://app.example/home");
  nothingStarted(1, 3, 1, 3);
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  EXPECT_EQ(halted.size(), 2u);
  nothingStarted(1, 3, 1, 3);

  // The browser process ends while the window shows it stopped: no new
  // engine until "Try again", which makes one at the address shown.
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  pumpUntil(runtime, [&] { return std::chrono::steady_clock::now() > waited + std::chrono::milliseconds(300); });
  nothingStarted(1, 3, 1, 3);
  EXPECT_EQ(halted.size(), 2u);
  view->startAgain();
  ASSERT_TRUE(pumpUntil(runtime, [&] { return runtime.viewCount() == 2 && !runtime.view().navigations.empty(); }));
  EXPECT_EQ(runtime.view().navigations, std::vector<std::wstring>{L"https://app.example/home"});
  EXPECT_EQ(runtime.environmentCalls().size(), 2u);
  EXPECT_TRUE(runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  EXPECT_EQ(halted.size(), 3u);
  EXPECT_EQ(halted.back(), "the browser process exited (COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)");
  pumpUntil(runtime, [&] { return std::chrono::steady_clock::now() > waited + std::chrono::milliseconds(600); });
  EXPECT_EQ(runtime.environmentCalls().size(), 2u) << "no engine made by itself";
  EXPECT_EQ(stopped.size(), 1u);
  view.reset();
  DestroyWindow(parent);
}

// The window's own stopped state: the stopped page's words in Win32
// controls over the hidden view, the button with the keyboard; pressing it
// hides them and starts the engine again at the address shown.
TEST(WebView2View, TheWindowShowsItsEngineStoppedInItsOwnControlsAndStartsItAgainFromTheButton) {
  using enum wv2::COREWEBVIEW2_PROCESS_FAILED_KIND;
  FakeWebView2Runtime runtime;
  auto system = systemOnTheFakeEngine();
  ASSERT_TRUE(system);
  WindowOptions o = viewOptions();
  o.visible = true;
  o.stoppedNotice = {"Korvel", "The Korvel window stopped working.", "The engine stopped.", "Try again"};
  std::vector<std::string> halted;
  WindowCallbacks callbacks;
  std::shared_ptr<NativeWindow> window;
  callbacks.onEngineStopped = [&](const std::string&) { window->showDocument("<p>stopped</p>"); };
  callbacks.onEngineHalted = [&](const std::string& reason) { halted.push_back(reason); };
  auto made = (*system)->createWindow(o, std::move(callbacks));
  ASSERT_TRUE(made) << made.error().text();
  window = *made;
  ASSERT_TRUE(runtime.runPending());
  HWND hwnd = runtime.view().controller.parent;
  runtime.completeNavigation(true);

  // The visible child controls and their texts, from the top down.
  auto controls = [&] {
    std::vector<std::pair<HWND, std::string>> found;
    EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM data) -> BOOL {
          if (!IsWindowVisible(child)) return TRUE;
          wchar_t text[512] = L"";
          GetWindowTextW(child, text, 512);
          reinterpret_cast<std::vector<std::pair<HWND, std::string>>*>(data)->emplace_back(child, narrow(text));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    auto top = [](HWND w) {
      RECT r{};
      GetWindowRect(w, &r);
      return r.top;
    };
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return top(a.first) < top(b.first); });
    return found;
  };
  EXPECT_TRUE(controls().empty()) << "none while the engine runs";
  for (int i = 0; i < 5; ++i) runtime.failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_EQ(halted.size(), 1u);
  const auto shown = controls();
  std::vector<std::string> texts;
  for (const auto& [child, text] : shown) texts.push_back(text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Korvel", "The Korvel window stopped working.", "The engine stopped.",
                                             "Try again"}));
  EXPECT_FALSE(runtime.view().controller.isVisible);
  ASSERT_EQ(shown.size(), 4u);
  HWND button = shown[3].first;
  EXPECT_EQ(GetFocus(), button) << "the keyboard goes to \"Try again\"";
  RECT client{}, placed{};
  GetClientRect(hwnd, &client);
  GetWindowRect(button, &placed);
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_TRUE(placed.left > client.left && placed.right < client.right && placed.top > client.top &&
              placed.bottom < client.bottom)
      << "inside the window";

  const std::size_t navigations = runtime.view().navigations.size();
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_TRUE(controls().empty());
  EXPECT_TRUE(runtime.view().controller.isVisible);
  ASSERT_EQ(runtime.view().navigations.size(), navigations + 1);
  EXPECT_EQ(runtime.view().navigations.back(), L"https://app.example/login");
  window->destroy();
}

TEST(WebView2View, ARendererThatStopsAnsweringIsReloadedAfterAWaitUnlessItAnswers) {
  StartedView v;
  v.start(viewOptions());
  v.runtime.completeNavigation(true);
  EXPECT_TRUE(v.runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  v.runtime.postWebMessage(L"https://app.example/login", L"{}");  // it answers after all
  const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  pumpUntil(v.runtime, [&] { return std::chrono::steady_clock::now() > waited; });
  EXPECT_EQ(v.runtime.view().reloads, 0);
  EXPECT_TRUE(v.runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  EXPECT_EQ(v.runtime.view().reloads, 0) << "not at once";
  EXPECT_TRUE(pumpUntil(v.runtime, [&] { return v.runtime.view().reloads == 1; }));
}

// Downloads ask the user, and only for the top-level document of a listed
// page: a frame's download and an unlisted page's are cancelled before
// anything is saved, with a warning in the page; one the user declines is
// cancelled; one the user places goes where the user chose, and is cancelled
// when the view goes before it is done.
TEST(WebView2View, DownloadsAreSavedOnlyWhereTheUserChoseForTheListedPage) {
  testing::win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  auto descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl(testing::kLocalOrigin));
  std::vector<std::string> asked;                      // the names the save dialog was shown with
  std::optional<std::string> answer;                   // what the user picks next
  EmbeddedViewEvents events;
  events.onDownload = [&](const DownloadRequest& r) {
    return bridge::planDownload(access, "main", r, bridge::FileNameRules::Windows);
  };
  events.chooseDownloadPath = [&](const std::string& name, std::function<void(std::optional<std::string>)> done) {
    asked.push_back(name);
    done(answer);
  };
  WindowOptions o = viewOptions();
  o.startUrl = "https://app.korvel.com/login";
  auto view = createWebView2View(parent, o, std::move(events), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
  ASSERT_TRUE(view) << view.error().text();
  ASSERT_TRUE(runtime.runPending());
  const std::wstring downloads = L"C:\\Users\\ann\\Downloads\\";
  auto warned = [&](std::string_view url) {
    for (const auto& script : runtime.view().executedScripts)
      if (narrow(script).find(std::string(bridge::kDownloadCancelled) + std::string(url)) != std::string::npos)
        return true;
    return false;
  };

  auto frame = runtime.startDownload(L"https://files.example/a.pdf", downloads + L"a.pdf", true);
  EXPECT_TRUE(frame->raised && frame->cancelled && frame->completed);
  EXPECT_FALSE(frame->resultFilePath);
  EXPECT_TRUE(warned("https://files.example/a.pdf"));

  answer = std::nullopt;  // the user cancels the dialog
  auto declined = runtime.startDownload(L"https://files.example/b.lnk", downloads + L"b.lnk", false);
  EXPECT_TRUE(declined->cancelled && declined->completed);
  EXPECT_FALSE(declined->resultFilePath);

  answer = "C:\\Users\\ann\\Documents\\report.pdf";
  auto saved = runtime.startDownload(L"https://files.example/c.pdf", downloads + L"c.pdf", false);
  EXPECT_TRUE(saved->handled && saved->deferred && saved->completed);
  EXPECT_FALSE(saved->cancelled);
  EXPECT_EQ(saved->resultFilePath, L"C:\\Users\\ann\\Documents\\report.pdf");
  EXPECT_EQ(asked, (std::vector<std::string>{"b.lnk.download", "c.pdf"})) << "the suggested names, made plain";

  runtime.followLink(L"https://unlisted.example/");
  auto unlisted = runtime.startDownload(L"https://files.example/d.pdf", downloads + L"d.pdf", false);
  EXPECT_TRUE(unlisted->cancelled);
  EXPECT_TRUE(warned("https://files.example/d.pdf"));
  EXPECT_EQ(asked.size(), 2u);

  // The view goes with the download still running.
  EXPECT_EQ(saved->state, wv2::COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
  view->reset();
  EXPECT_TRUE(saved->operationCancelled);
  EXPECT_EQ(saved->state, wv2::COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
  DestroyWindow(parent);
}

// Local content as the program serves it: the index, and a failure for anything else.
WindowOptions localContentOptions() {
  WindowOptions o = viewOptions();
  o.startUrl = "https://korvel.localhost/";
  o.localScheme = "korvel";
  o.localContent = [](const std::string& url) -> std::expected<SchemeResponse, std::string> {
    if (url != "korvel://localhost/") return std::unexpected("asset not found: " + url);
    return SchemeResponse{200, "OK", {{"content-type", "text/html"}}, {'<', 'p', '>'}};
  };
  return o;
}

TEST(WebView2View, EveryLocalRequestIsAnsweredAndNoneIsLeftToTheNetwork) {
  StartedView v;
  v.start(localContentOptions());
  struct Case {
    const wchar_t* uri;
    int status;  // 0: not ours, left to the engine
    const char* body;
  };
  const Case cases[] = {
      {L"https://korvel.localhost/", 200, "<p>"},
      {L"https://korvel.localhost/missing.js", 404, "404 Not Found"},
      {L"https://korvel.localhost/a/b?c=d#e", 404, "404 Not Found"},
      {L"https://elsewhere.example/", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.uri));
    const auto outcome = v.runtime.requestResource(c.uri);
    EXPECT_EQ(outcome.wentToNetwork, c.status == 0);
    if (c.status == 0) continue;
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->status, c.status);
    EXPECT_EQ(outcome.response->body, c.body);
    if (c.status != 200) {
      EXPECT_EQ(outcome.response->headers, L"content-type: text/plain; charset=utf-8");
    }
  }
  EXPECT_EQ(v.runtime.view().networkRequests, std::vector<std::wstring>{L"https://elsewhere.example/"});
}

// Local content is ours whoever asks for it: a cross-origin frame or a worker
// that is not answered would reach the network, and this machine.
TEST(WebView2View, LocalContentFiltersCoverEveryRequestSourceTheRuntimeCanFilter) {
  using testing::fake_webview2::RequestSource;
  struct Case {
    bool runtimeHasSourceKinds;
    std::optional<wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> registered;  // none: the deprecated form
    std::vector<RequestSource> answered;
  };
  const Case cases[] = {
      {true, wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL,
       {RequestSource::Document, RequestSource::CrossOriginFrame, RequestSource::SharedWorker,
        RequestSource::ServiceWorker}},
      // An older runtime: the deprecated form, which sees the document alone.
      {false, std::nullopt, {RequestSource::Document}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtimeHasSourceKinds ? "ICoreWebView2_22" : "no ICoreWebView2_22");
    StartedView v;
    v.runtime.offerSourceKindFilters(c.runtimeHasSourceKinds);
    v.start(localContentOptions());
    const auto& filters = v.runtime.view().filters;
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].uri, L"https://korvel.localhost/*");
    EXPECT_EQ(filters[0].context, wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EXPECT_EQ(filters[0].sourceKinds, c.registered);
    for (const auto source : c.answered) {
      const auto outcome = v.runtime.requestResource(L"https://korvel.localhost/", L"GET",
                                                     wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, source);
      ASSERT_TRUE(outcome.response) << "source " << static_cast<int>(source);
      EXPECT_EQ(outcome.response->status, 200);
    }
  }
}

// The product's platform with the Win32 window system on the fake engine;
// the document scripts the window was made with go to `scriptsGiven`.
app::Platform platformOnTheFakeEngine(std::vector<std::string>& scriptsGiven) {
  return app::Platform{
      [&scriptsGiven]() -> base::Result<std::unique_ptr<WindowSystem>> {
        return createWin32WindowSystem([&scriptsGiven](HWND w, const WindowOptions& o, EmbeddedViewEvents e) {
          scriptsGiven = o.documentStartScripts;
          return createWebView2View(w, o, std::move(e), WebView2Engine{FakeWebView2Runtime::loader(), std::nullopt});
        });
      },
      std::make_shared<WindowsKnownFolders>(), std::make_shared<WindowsFileSystem>(), createCurlTransport,
      std::make_shared<const WindowsProcesses>()};
}

// Runs the application with `steps` taken from its loop by a timer: one step
// per tick, each returning false until what the previous one caused has
// happened (ten seconds at most, then the run ends with a failure); the
// program must end within ten seconds of the last. Returns the exit status;
// `taken` is the number of steps done (one more than there are after a stall).
int runWithSteps(const descriptor::AppDescriptor& descriptor, const app::Platform& platform,
                 std::vector<std::function<bool()>>& steps, int& taken, app::RunObservers observers = {}) {
  struct Driver {
    std::vector<std::function<bool()>>* steps;
    int* step;
    int ticks = 0;
  };
  static Driver* driver = nullptr;
  taken = 0;
  Driver d{&steps, &taken};
  driver = &d;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    auto& s = *driver;
    if (*s.step > static_cast<int>(s.steps->size())) return;
    if (++s.ticks > 1000) {
      if (*s.step == static_cast<int>(s.steps->size()))
        ADD_FAILURE() << "the program did not end after the last step";
      else
        ADD_FAILURE() << "step " << *s.step << " did not happen";
      PostQuitMessage(3);
      *s.step = static_cast<int>(s.steps->size()) + 1;
      return;
    }
    if (*s.step < static_cast<int>(s.steps->size()) && (*s.steps)[*s.step]()) {
      ++*s.step;
      s.ticks = 0;
    }
  });
  const int status = app::run(descriptor, platform, std::move(observers));
  KillTimer(nullptr, timer);
  driver = nullptr;
  return status;
}

// The real start-up (the product's descriptor) on the fake engine, the page's
// part played by the test.
TEST(WebView2Shell, PagesReachTheBridgeByTheirOwnSourceAndLocalContentIsServed) {
  FakeWebView2Runtime runtime;
  auto descriptor = descriptor::buildDescriptor();
  ASSERT_TRUE(descriptor);
  const std::wstring listed = wide(descriptor->windows[0].startUrl.href());
  std::vector<std::string> scriptsGiven;
  const app::Platform platform = platformOnTheFakeEngine(scriptsGiven);

  auto envelope = [](int callback, int error, std::string_view module, base::Json message) {
    return wide(base::Json{{"cmd", "korvel"}, {"callback", callback}, {"error", error}, {"__korvelModule", module},
                           {"message", std::move(message)}}
                    .dump());
  };
  // The reply scripts the page was sent for callback or error `id`.
  auto replyFor = [&](std::uint64_t id) -> std::optional<testing::DecodedReply> {
    for (const auto& script : runtime.view().executedScripts)
      if (auto reply = testing::decodeReply(narrow(script)); reply && reply->id == id) return reply;
    return std::nullopt;
  };
  auto executedContaining = [&](std::string_view text) {
    for (const auto& script : runtime.view().executedScripts)
      if (narrow(script).find(text) != std::string::npos) return true;
    return false;
  };
  HWND mainWindow = nullptr;
  int step = 0;
  std::vector<std::function<bool()>> steps = {
      [&] {  // started: the scripts in order, then the start address
        if (runtime.viewCount() == 0 || runtime.view().navigations.empty()) return false;
        std::vector<std::string> added;
        for (const auto& s : runtime.view().documentScripts) added.push_back(narrow(s.script));
        EXPECT_EQ(added, webView2DocumentScripts(scriptsGiven));
        EXPECT_FALSE(added.empty());
        EXPECT_EQ(runtime.view().navigations, std::vector<std::wstring>{listed});
        mainWindow = runtime.view().controller.parent;
        runtime.postWebMessage(listed, envelope(1, 2, "App", {{"cmd", "getAppName"}}));
        return true;
      },
      [&] {  // a listed page is answered through ExecuteScript
        auto reply = replyFor(1);
        if (!reply) return false;
        EXPECT_EQ(reply->value, "Korvel");
        // The view shows a listed page, but this message comes from elsewhere.
        runtime.postWebMessage(L"https://unlisted.example/", envelope(3, 4, "App", {{"cmd", "getAppName"}}));
        return true;
      },
      [&] {
        auto refusal = replyFor(4);
        if (!refusal) return false;
        EXPECT_FALSE(replyFor(3));
        EXPECT_TRUE(refusal->value.is_string() &&
                    refusal->value.get<std::string>().find("unlisted.example") != std::string::npos)
            << refusal->value.dump();
        // A subframe's message never reaches the bridge.
        runtime.postWebMessage(listed, envelope(5, 6, "App", {{"cmd", "getAppName"}}), false);
        EXPECT_EQ(runtime.view().droppedMessages.size(), 1u);
        auto index = runtime.requestResource(L"https://korvel.localhost/");
        EXPECT_TRUE(index.raised);
        if (index.response) {
          EXPECT_EQ(index.response->status, 200);
          EXPECT_EQ(index.response->reason, L"OK");
          EXPECT_TRUE(index.response->headers.starts_with(L"content-type: text/html")) << narrow(index.response->headers);
          std::ifstream file(std::string(KORVEL_SOURCE_DIR) + "/resources/local/index.html", std::ios::binary);
          std::stringstream expected;
          expected << file.rdbuf();
          EXPECT_EQ(index.response->body, expected.str());
        } else {
          ADD_FAILURE() << "no response for the local index";
        }
        // The page listens for this window's close requests.
        runtime.postWebMessage(listed, envelope(7, 8, "Event",
                                                {{"cmd", "listen"},
                                                 {"event", "korvel://close-requested"},
                                                 {"windowLabel", "main"},
                                                 {"handler", 42}}));
        return true;
      },
      [&] {
        if (!replyFor(7)) return false;
        SendMessageW(mainWindow, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(mainWindow)) << "a listening page keeps its window";
        EXPECT_TRUE(executedContaining("close-requested"));
        EXPECT_FALSE(replyFor(5) || replyFor(6)) << "the subframe's message got an answer";
        // The service cannot be reached: the shell's own page stands in for the engine's.
        runtime.completeNavigation(false, wv2::COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
        return true;
      },
      [&] {
        const auto& shown = runtime.view().navigatedStrings;
        if (shown.empty()) return false;
        EXPECT_EQ(shown.size(), 1u);
        const std::string page = narrow(shown[0]);
        EXPECT_NE(page.find("The Korvel service cannot be reached."), std::string::npos) << page;
        EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
        // It retries the address that failed, by itself and from its button.
        EXPECT_NE(page.find("var target = " + base::Json(narrow(listed)).dump() + ";"), std::string::npos);
        EXPECT_NE(page.find("location.replace(target)"), std::string::npos);
        // A navigation that was cancelled is no network failure.
        runtime.completeNavigation(false, wv2::COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        EXPECT_EQ(runtime.view().navigatedStrings.size(), 1u);
        runtime.requestWindowClose();  // the page closes its own window: the program ends
        return true;
      },
  };
  const int status = runWithSteps(*descriptor, platform, steps, step);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(step, static_cast<int>(steps.size()));
}


// The program on the fake engine: its engine's processes end and the bridge
// answers again from the page brought back; then the session ends, which ends
// the program with its views closed and status 0.
TEST(WebView2Shell, TheBridgeAnswersAgainAfterTheEngineComesBackAndTheSessionEndEndsTheProgram) {
  FakeWebView2Runtime runtime;
  auto descriptor = descriptor::buildDescriptor();
  ASSERT_TRUE(descriptor);
  const std::wstring listed = wide(descriptor->windows[0].startUrl.href());
  std::vector<std::string> scriptsGiven;
  const app::Platform platform = platformOnTheFakeEngine(scriptsGiven);
  auto askName = [&](int callback) {
    runtime.postWebMessage(listed, wide(base::Json{{"cmd", "korvel"}, {"callback", callback}, {"error", callback + 1},
                                                   {"__korvelModule", "App"}, {"message", {{"cmd", "getAppName"}}}}
                                            .dump()));
  };
  auto answered = [&](std::uint64_t id) {
    for (const auto& script : runtime.view().executedScripts)
      if (auto reply = testing::decodeReply(narrow(script)); reply && reply->id == id) return true;
    return false;
  };
  HWND mainWindow = nullptr;
  int step = 0;
  std::vector<std::function<bool()>> steps = {
      [&] {
        if (runtime.viewCount() == 0 || runtime.view().navigations.empty()) return false;
        mainWindow = runtime.view().controller.parent;
        runtime.completeNavigation(true);
        askName(1);
        return true;
      },
      [&] {
        if (!answered(1)) return false;
        // The renderer ends: the same view loads the page again.
        EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
        EXPECT_EQ(runtime.view().reloads, 1);
        // The browser process ends: a new one, with the page shown before.
        EXPECT_TRUE(runtime.failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
        return true;
      },
      [&] {
        if (runtime.viewCount() < 2 || runtime.view().navigations.empty()) return false;
        EXPECT_EQ(runtime.view().navigations, std::vector<std::wstring>{listed});
        EXPECT_EQ(runtime.view().controller.parent, mainWindow) << "in the same window";
        runtime.completeNavigation(true);
        askName(3);
        return true;
      },
      [&] {
        if (!answered(3)) return false;
        // The user logs off: the system asks, then ends the session.
        EXPECT_EQ(SendMessageW(mainWindow, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        SendMessageW(mainWindow, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        EXPECT_FALSE(IsWindow(mainWindow));
        EXPECT_TRUE(runtime.view().controller.closed) << "the view is closed before the session ends";
        return true;
      },
  };
  const int status = runWithSteps(*descriptor, platform, steps, step);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(step, static_cast<int>(steps.size()));
}

// The pages played by the page host (page_host.mjs) in a real JavaScript
// engine: the shell's own document, reply and event scripts run as they run
// in WebView2, in a page that has only what WebView2 gives one. Run by the
// korvel_windows_pages test, which starts the host.
std::vector<base::Json> reports(const testing::fake_webview2::ViewRecord& view, int navigation,
                                std::string_view what) {
  std::vector<base::Json> found;
  for (const auto& line : view.pageConsole) {
    if (line.navigation != navigation || !line.text.starts_with("REPORT ")) continue;
    auto report = base::Json::parse(line.text.substr(7), nullptr, false);
    if (report.is_array() && report.size() == 2 && report[0] == what) found.push_back(report[1]);
  }
  return found;
}

std::string everythingThePagesWrote(const testing::fake_webview2::ViewRecord& view) {
  std::string out;
  for (const auto& line : view.pageConsole)
    out += "  [" + std::to_string(line.navigation) + " " + line.frame + " " + line.level + "] " + line.text + "\n";
  return out;
}

TEST(WebView2Pages, RealPageScriptsReachTheBridgeOnlyFromTheListedTopLevelDocument) {
  const auto address = FakeWebView2Runtime::pageHostAddress();
  if (!address) GTEST_SKIP() << "needs the page host: run by the korvel_windows_pages test";
  FakeWebView2Runtime runtime;
  ASSERT_EQ(runtime.playPages(*address), std::nullopt);
  auto descriptor = descriptor::buildDescriptor();
  ASSERT_TRUE(descriptor);
  const std::string listed = descriptor->windows[0].startUrl.href();
  const std::string unlisted = "https://unlisted.example/";

  // A file the scope allows: the temporary folder.
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring file = std::wstring(temp) + L"korvel-pages-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::string text = "Brand colours: #0a2540 \xC3\xA9t\xC3\xA9 \xE2\x9C\x93\n";
  {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
  }
  struct Cleanup {
    std::wstring path;
    ~Cleanup() { DeleteFileW(path.c_str()); }
  } cleanup{file};

  const std::string report = "const report = (what, value) => console.log('REPORT ' + JSON.stringify([what, value ?? null]));\n";
  testing::fake_webview2::PlayedPage listedPage;
  listedPage.script = report + "(async () => {\n"
                      "  const api = window.__KORVEL__;\n"
                      "  report('api', typeof api);\n"
                      "  try { report('name', await api.app.getName()); } catch (e) { report('name refused', String(e)); }\n"
                      "  try { report('file', await api.fs.readTextFile(" + base::Json(narrow(file)).dump() + ")); }\n"
                      "  catch (e) { report('file refused', String(e)); }\n"
                      "  await api.window.getCurrent().onCloseRequested((e) => {\n"
                      "    e.preventDefault();\n"
                      "    report('close requested', e.windowLabel);\n"
                      "    setTimeout(() => window.close());  // the page closes its window itself\n"
                      "  });\n"
                      "  report('listening', true);\n"
                      "})();\n";
  // A cross-origin frame of the listed page posts a well-formed call itself.
  listedPage.frames.push_back(
      {L"https://frame.example/",
       report + "report('frame sees', [typeof window.__KORVEL__, typeof window.ipc, window === window.top]);\n"
                "chrome.webview.postMessage(JSON.stringify({cmd: 'korvel', callback: 9001, error: 9002,\n"
                "  __korvelModule: 'App', message: {cmd: 'getAppName'}}));\n"
                "report('frame posted', true);\n"});
  runtime.servePage(wide(listed), listedPage);
  runtime.servePage(wide(unlisted),
                    {report + "window.__KORVEL__.app.getName().then((n) => report('name', n), (e) => report('name refused', String(e)));\n",
                     {}});

  std::vector<std::string> scriptsGiven;
  const app::Platform platform = platformOnTheFakeEngine(scriptsGiven);
  std::vector<std::string> notices;
  app::RunObservers observers;
  observers.onPageLoadNotice = [&](const std::string&, const std::string& url) { notices.push_back(url); };
  auto view = [&]() -> testing::fake_webview2::ViewRecord& { return runtime.view(); };
  auto repliedTo = [&](std::uint64_t id) {
    for (const auto& script : view().executedScripts)
      if (auto reply = testing::decodeReply(narrow(script)); reply && reply->id == id) return true;
    return false;
  };
  int step = 0;
  std::vector<std::function<bool()>> steps = {
      [&] {  // the listed page: its calls answered, its listener added; the frame's post dropped
        // A real engine runs the cross-origin frame in a process of its own,
        // in no order with the top document's script: both have reported.
        if (runtime.viewCount() == 0 || reports(view(), 1, "listening").empty() ||
            reports(view(), 1, "frame posted").empty())
          return false;
        EXPECT_EQ(reports(view(), 1, "api"), std::vector<base::Json>{"object"});
        EXPECT_EQ(reports(view(), 1, "name"), std::vector<base::Json>{"Korvel"});
        EXPECT_EQ(reports(view(), 1, "file"), std::vector<base::Json>{text});
        EXPECT_EQ(reports(view(), 1, "frame sees"),
                  std::vector<base::Json>{base::Json::array({"undefined", "undefined", false})});
        EXPECT_EQ(reports(view(), 1, "frame posted").size(), 1u);
        const auto& dropped = view().droppedMessages;
        EXPECT_EQ(dropped.size(), 1u);
        if (!dropped.empty()) {
          EXPECT_EQ(dropped[0].source, L"https://frame.example/");
          EXPECT_FALSE(dropped[0].topFrame);
        }
        EXPECT_FALSE(repliedTo(9001) || repliedTo(9002)) << "the frame's call was answered";
        EXPECT_EQ(notices, std::vector<std::string>{listed}) << "one notice, from the top-level document";
        runtime.followLink(wide(unlisted));
        return true;
      },
      [&] {  // an unlisted page has the page API, but its calls are refused
        if (reports(view(), 2, "name refused").empty()) return false;
        EXPECT_TRUE(reports(view(), 2, "name").empty());
        const std::string refusal = reports(view(), 2, "name refused")[0].get<std::string>();
        EXPECT_TRUE(refusal.starts_with("Scope not defined for URL `" + unlisted + "`")) << refusal;
        EXPECT_EQ(notices, (std::vector<std::string>{listed, unlisted}));
        runtime.followLink(wide(listed));
        return true;
      },
      [&] {  // back on the listed page: a new document, a new notice, a new listener
        if (reports(view(), 3, "listening").empty()) return false;
        EXPECT_EQ(reports(view(), 3, "name"), std::vector<base::Json>{"Korvel"});
        EXPECT_EQ(notices, (std::vector<std::string>{listed, unlisted, listed}));
        // The window is asked to close: the event reaches the page's listener,
        // which keeps the window, then closes it with window.close(), which
        // ends the program.
        PostMessageW(view().controller.parent, WM_CLOSE, 0, 0);
        return true;
      },
  };
  const int status = runWithSteps(*descriptor, platform, steps, step, observers);
  EXPECT_EQ(step, static_cast<int>(steps.size()));
  EXPECT_EQ(status, 0);
  ASSERT_GT(runtime.viewCount(), 0u);
  EXPECT_EQ(reports(view(), 3, "close requested"), std::vector<base::Json>{"main"});
  EXPECT_TRUE(reports(view(), 1, "close requested").empty()) << "a listener of a page that is gone was called";
  for (const auto& line : view().pageConsole)
    EXPECT_NE(line.level, "error") << "the page reported an error: " << line.text;
  if (HasFailure()) std::cerr << "The pages wrote:\n" << everythingThePagesWrote(view());
}

}  // namespace
}  // namespace korvel::platform::windows_backend
