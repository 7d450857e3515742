// The fake WebView2 runtime's own tricky parts: filter patterns, completions
// that arrive through the message loop in call order, and objects that are all
// released once the shell's side lets go.
#include "tests/platform/windows/fake_webview2.h"
#include "tests/platform/windows/win32_test_support.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::testing::fake_webview2 {
namespace {

TEST(FakeWebView2, FilterPatternsMatchTheWholeUriWithGlobWildcards) {
  win32::UiApartment apartment;
  struct Case {
    const wchar_t* pattern;
    const wchar_t* uri;
    bool matches;
  };
  const Case cases[] = {
      {L"*", L"https://contoso.com/a/b/c", true},
      {L"https://korvel.localhost/*", L"https://korvel.localhost/", true},
      {L"https://korvel.localhost/*", L"https://korvel.localhost/assets/app.js?v=1", true},
      {L"https://korvel.localhost/*", L"https://korvel.localhost", false},
      {L"https://korvel.localhost/*", L"https://korvel.localhost.evil.com/", false},
      {L"https://korvel.localhost/*", L"http://korvel.localhost/", false},
      {L"https://korvel.localhost/*", L"HTTPS://KORVEL.LOCALHOST/", false},
      {L"*://contoso.com/*", L"https://example.com/?https://contoso.com/", true},
      {L"example", L"https://contoso.com/example", false},
      {L"*example", L"https://contoso.com/path/?example", true},
      {L"*a*b", L"xaxxb", true},
      {L"*a*b", L"xaxxbc", false},
      {L"*a*a", L"aaa", true},
      {L"https://a/?", L"https://a/b", true},
      {L"https://a/?", L"https://a/", false},
      {L"https://a/?", L"https://a/bc", false},
      {L"https://a/\\*", L"https://a/*", true},
      {L"https://a/\\*", L"https://a/b", false},
      {L"https://a/\\?x", L"https://a/?x", true},
      {L"https://a/\\?x", L"https://a/bx", false},
      {L"", L"https://a/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filterMatches(c.pattern, c.uri), c.matches)
        << "pattern " << ::testing::PrintToString(std::wstring(c.pattern)) << " uri "
        << ::testing::PrintToString(std::wstring(c.uri));
}

HRESULT copyOut(const wchar_t* text, LPWSTR* out) {
  std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  memcpy(*out, text, bytes);
  return S_OK;
}

// A stream holding `bytes`, at its start.
ComRef<IStream> streamOf(std::string_view bytes) {
  ComRef<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return nullptr;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Options as the shell hands them over: getters give CoTaskMemAlloc'd copies.
class Options final : public ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copyOut(L"--disable-features=msSmartScreenProtection", value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copyOut(L"fr-FR", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
};

// A window to parent the view: message-only, so no display is needed.
struct ParentWindow {
  HWND handle = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ~ParentWindow() { DestroyWindow(handle); }
};

// An environment and a controller made through the loader, the way the shell does.
struct Started {
  ComRef<wv2::ICoreWebView2Environment> environment;
  ComRef<wv2::ICoreWebView2Controller> controller;
  ComRef<wv2::ICoreWebView2> view;
};

Started start(FakeWebView2Runtime& runtime, HWND parent) {
  Started started;
  auto options = ComRef<Options>::adopt(new Options);
  auto environmentMade = makeHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT error, wv2::ICoreWebView2Environment* environment) {
        EXPECT_EQ(error, S_OK);
        started.environment = ComRef<wv2::ICoreWebView2Environment>::share(environment);
      });
  EXPECT_EQ(FakeWebView2Runtime::loader()(nullptr, L"C:\\data", options.get(), environmentMade.get()), S_OK);
  EXPECT_TRUE(runtime.runPending());
  if (!started.environment) return started;
  auto controllerMade = makeHandler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT error, wv2::ICoreWebView2Controller* controller) {
        EXPECT_EQ(error, S_OK);
        started.controller = ComRef<wv2::ICoreWebView2Controller>::share(controller);
      });
  EXPECT_EQ(started.environment->CreateCoreWebView2Controller(parent, controllerMade.get()), S_OK);
  EXPECT_TRUE(runtime.runPending());
  if (started.controller) {
    EXPECT_EQ(started.controller->get_CoreWebView2(started.view.put()), S_OK);
  }
  return started;
}

TEST(FakeWebView2, CompletionsArriveThroughTheMessageLoopInCallOrder) {
  win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  ParentWindow parent;
  std::vector<std::wstring> order;

  ComRef<wv2::ICoreWebView2Environment> environment;
  auto options = ComRef<Options>::adopt(new Options);
  auto environmentMade = makeHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, wv2::ICoreWebView2Environment* made) {
        order.push_back(L"environment");
        environment = ComRef<wv2::ICoreWebView2Environment>::share(made);
      });
  ASSERT_EQ(FakeWebView2Runtime::loader()(nullptr, L"C:\\data", options.get(), environmentMade.get()), S_OK);
  EXPECT_TRUE(order.empty()) << "never inside the call";
  ASSERT_EQ(runtime.environmentCalls().size(), 1u);
  const auto& call = runtime.environmentCalls()[0];
  EXPECT_FALSE(call.browserFolder);
  EXPECT_EQ(call.userDataFolder, L"C:\\data");
  EXPECT_EQ(call.additionalBrowserArguments, L"--disable-features=msSmartScreenProtection");
  EXPECT_EQ(call.language, L"fr-FR");
  EXPECT_FALSE(call.targetCompatibleBrowserVersion) << "its getter failed";
  ASSERT_TRUE(runtime.runPending());
  ASSERT_TRUE(environment);

  // The controller's completion comes from the loop too, even when asked for
  // inside another completion.
  ComRef<wv2::ICoreWebView2Controller> controller;
  auto controllerMade = makeHandler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT, wv2::ICoreWebView2Controller* made) {
        order.push_back(L"controller");
        controller = ComRef<wv2::ICoreWebView2Controller>::share(made);
      });
  ASSERT_EQ(environment->CreateCoreWebView2Controller(parent.handle, controllerMade.get()), S_OK);
  EXPECT_EQ(runtime.pendingCompletions(), 1u);
  ASSERT_TRUE(runtime.runPending());
  ASSERT_TRUE(controller);
  EXPECT_EQ(runtime.view().controller.parent, parent.handle);

  ComRef<wv2::ICoreWebView2> view;
  ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
  auto scriptAdded = makeHandler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [&](HRESULT error, LPCWSTR id) {
        EXPECT_EQ(error, S_OK);
        order.push_back(std::wstring(L"added ") + id);
      });
  auto scriptRan = makeHandler<wv2::ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT error, LPCWSTR result) {
    EXPECT_EQ(error, S_OK);
    order.push_back(std::wstring(L"ran ") + result);
  });
  view->AddScriptToExecuteOnDocumentCreated(L"first()", scriptAdded.get());
  view->ExecuteScript(L"now()", scriptRan.get());
  view->AddScriptToExecuteOnDocumentCreated(L"second()", scriptAdded.get());
  EXPECT_EQ(order.size(), 2u);
  ASSERT_TRUE(runtime.runPending());
  EXPECT_EQ(order, (std::vector<std::wstring>{L"environment", L"controller", L"added 1", L"ran null", L"added 2"}));
  ASSERT_EQ(runtime.view().documentScripts.size(), 2u);
  EXPECT_EQ(runtime.view().documentScripts[1].script, L"second()");
  EXPECT_EQ(runtime.view().executedScripts, std::vector<std::wstring>{L"now()"});

  // Only the runtime's thread may call the view.
  HRESULT fromOtherThread = S_OK;
  std::thread([&] { fromOtherThread = view->ExecuteScript(L"late()", nullptr); }).join();
  EXPECT_EQ(fromOtherThread, RPC_E_WRONG_THREAD);
  EXPECT_EQ(runtime.view().wrongThreadCalls, 1);
  EXPECT_EQ(runtime.view().executedScripts.size(), 1u);
}

TEST(FakeWebView2, EnvironmentCreationFailsAsChosen) {
  win32::UiApartment apartment;
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  for (bool inCompletion : {false, true}) {
    FakeWebView2Runtime runtime;
    runtime.failEnvironmentCreation(missing, inCompletion);
    int calls = 0;
    HRESULT completed = S_OK;
    auto handler = makeHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, wv2::ICoreWebView2Environment* environment) {
          ++calls;
          completed = error;
          EXPECT_EQ(environment, nullptr);
        });
    HRESULT returned = FakeWebView2Runtime::loader()(nullptr, L"C:\\data", nullptr, handler.get());
    ASSERT_TRUE(runtime.runPending());
    EXPECT_EQ(returned, inCompletion ? S_OK : missing) << inCompletion;
    EXPECT_EQ(calls, inCompletion ? 1 : 0) << inCompletion;
    if (inCompletion) {
      EXPECT_EQ(completed, missing);
    }
  }
}

// Environments are made on a single-threaded apartment only: a thread in none
// is refused with CO_E_NOTINITIALIZED, one in the multithreaded apartment with
// RPC_E_CHANGED_MODE.
TEST(FakeWebView2, EnvironmentCreationNeedsASingleThreadedApartment) {
  FakeWebView2Runtime runtime;
  auto handler = makeHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [](HRESULT, wv2::ICoreWebView2Environment*) { return S_OK; });
  EXPECT_EQ(FakeWebView2Runtime::loader()(nullptr, L"C:\\data", nullptr, handler.get()), CO_E_NOTINITIALIZED);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(FakeWebView2Runtime::loader()(nullptr, L"C:\\data", nullptr, handler.get()), RPC_E_CHANGED_MODE);
  CoUninitialize();
  win32::UiApartment apartment;
  EXPECT_EQ(FakeWebView2Runtime::loader()(nullptr, L"C:\\data", nullptr, handler.get()), S_OK);
  runtime.runPending();
}

// Which requests a filter sees depends on how it was added: the deprecated
// form only the document's own, ICoreWebView2_22's the sources it names. A
// runtime without ICoreWebView2_22 refuses it, and every request no handler
// answers goes on to the network.
TEST(FakeWebView2, FiltersSeeTheRequestSourcesTheirFormCovers) {
  win32::UiApartment apartment;
  constexpr auto kDocument = wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  constexpr auto kServiceWorker = wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
  constexpr auto kAll = wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL;
  using Kinds = std::optional<wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>;
  struct Case {
    Kinds kinds;  // none: the deprecated form
    RequestSource source;
    bool raised;
  };
  const Case cases[] = {
      {std::nullopt, RequestSource::Document, true},
      {std::nullopt, RequestSource::CrossOriginFrame, false},
      {std::nullopt, RequestSource::SharedWorker, false},
      {std::nullopt, RequestSource::ServiceWorker, false},
      {kDocument, RequestSource::Document, true},
      {kDocument, RequestSource::CrossOriginFrame, true},
      {kDocument, RequestSource::ServiceWorker, false},
      {kServiceWorker, RequestSource::Document, false},
      {kServiceWorker, RequestSource::ServiceWorker, true},
      {kAll, RequestSource::SharedWorker, true},
      {kAll, RequestSource::ServiceWorker, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kinds " << (c.kinds ? static_cast<long long>(*c.kinds) : -1LL)
                                      << " source " << static_cast<int>(c.source));
    FakeWebView2Runtime runtime;
    ParentWindow parent;
    Started started = start(runtime, parent.handle);
    ASSERT_TRUE(started.view);
    EventRegistrationToken token;
    auto handler = makeHandler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs*) {});
    started.view->add_WebResourceRequested(handler.get(), &token);
    constexpr auto kContext = wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    if (c.kinds) {
      ComRef<wv2::ICoreWebView2_22> view22;
      ASSERT_EQ(wv2::queryInterface(started.view.get(), view22.put()), S_OK);
      ASSERT_EQ(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"https://korvel.localhost/*", kContext,
                                                                            *c.kinds),
                S_OK);
    } else {
      ASSERT_EQ(started.view->AddWebResourceRequestedFilter(L"https://korvel.localhost/*", kContext), S_OK);
    }
    auto outcome = runtime.requestResource(L"https://korvel.localhost/app.js", L"GET",
                                           wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, c.source);
    EXPECT_EQ(outcome.raised, c.raised);
    EXPECT_TRUE(outcome.wentToNetwork) << "the handler put no response";
    EXPECT_EQ(runtime.view().networkRequests, std::vector<std::wstring>{L"https://korvel.localhost/app.js"});
  }

  // Removal: by the form it was added with; a source kind removed leaves the others.
  FakeWebView2Runtime runtime;
  ParentWindow parent;
  Started started = start(runtime, parent.handle);
  ComRef<wv2::ICoreWebView2_22> view22;
  ASSERT_EQ(wv2::queryInterface(started.view.get(), view22.put()), S_OK);
  constexpr auto kContext = wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
  const wchar_t* pattern = L"https://korvel.localhost/*";
  ASSERT_EQ(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(pattern, kContext, kAll), S_OK);
  EXPECT_EQ(view22->RemoveWebResourceRequestedFilter(pattern, kContext), E_INVALIDARG);
  EXPECT_EQ(view22->RemoveWebResourceRequestedFilterWithRequestSourceKinds(pattern, kContext, kServiceWorker), S_OK);
  ASSERT_EQ(runtime.view().filters.size(), 1u);
  EXPECT_EQ(runtime.view().filters[0].sourceKinds, static_cast<wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(
                                                       kAll & ~kServiceWorker));
  EXPECT_EQ(view22->RemoveWebResourceRequestedFilterWithRequestSourceKinds(pattern, kContext, kServiceWorker),
            E_INVALIDARG);
  EXPECT_EQ(view22->RemoveWebResourceRequestedFilterWithRequestSourceKinds(pattern, kContext, kAll), S_OK);
  EXPECT_TRUE(runtime.view().filters.empty());

  // An older runtime: no ICoreWebView2_22 on its views.
  runtime.offerSourceKindFilters(false);
  ParentWindow older;
  Started old = start(runtime, older.handle);
  ComRef<wv2::ICoreWebView2_22> none;
  EXPECT_EQ(wv2::queryInterface(old.view.get(), none.put()), E_NOINTERFACE);
  ComRef<wv2::ICoreWebView2_13> view13;
  EXPECT_EQ(wv2::queryInterface(old.view.get(), view13.put()), S_OK);
}

// Texts as long as WebView2's page engine holds cross between the runtime and
// its pages whole, in both directions: none of PostWebMessageAsString,
// WebMessageReceived or ExecuteScript names a bound of its own
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasstring,
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webmessagereceivedeventargs,
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript),
// so the page's engine's (V8's) holds. Run by the korvel_windows_pages tests,
// which start the page host.
TEST(WebView2Pages, TextsOf120MiBCrossBothWays) {
  const auto address = FakeWebView2Runtime::pageHostAddress();
  if (!address) GTEST_SKIP() << "needs the page host: run by the korvel_windows_pages test";
  win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  ASSERT_EQ(runtime.playPages(*address), std::nullopt);
  ParentWindow parent;
  Started started = start(runtime, parent.handle);
  ASSERT_TRUE(started.view);
  // The page echoes a string it is sent with one character more, and keeps it.
  runtime.servePage(L"https://app.example/",
                    {"chrome.webview.addEventListener('message', (e) => {\n"
                     "  window.last = e.data;\n"
                     "  chrome.webview.postMessage(e.data + '!');\n"
                     "});\n"
                     "console.log('ready');\n",
                     {}});
  std::vector<std::wstring> jsonTexts;
  std::vector<std::wstring> strings;
  EventRegistrationToken token;
  auto onMessage = makeHandler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
      [&](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR json = nullptr, text = nullptr;
        if (SUCCEEDED(args->get_WebMessageAsJson(&json))) jsonTexts.emplace_back(json);
        if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) strings.emplace_back(text);
        CoTaskMemFree(json);
        CoTaskMemFree(text);
      });
  started.view->add_WebMessageReceived(onMessage.get(), &token);
  ASSERT_EQ(started.view->Navigate(L"https://app.example/"), S_OK);
  auto ready = [&] {
    for (const auto& line : runtime.view().pageConsole)
      if (line.text == "ready") return true;
    return false;
  };
  ASSERT_TRUE(win32::pumpUntil(ready, std::chrono::seconds(20)));

  // What JSON and the line escape, a character beyond the first plane (a
  // surrogate pair), and none where a piece of the line could end.
  const std::wstring tail = L"\"\u00e9\\\n\U0001F600";
  const std::size_t length = std::size_t{120} << 20;
  std::wstring big(length - tail.size(), L'x');
  big += tail;
  ASSERT_EQ(started.view->PostWebMessageAsString(big.c_str()), S_OK);
  ASSERT_TRUE(win32::pumpUntil([&] { return !strings.empty(); }, std::chrono::seconds(100)));
  EXPECT_TRUE(strings[0] == big + L"!") << "a string of " << strings[0].size() << " units came back";
  ASSERT_EQ(jsonTexts.size(), 1u);
  EXPECT_EQ(jsonTexts[0].size(), big.size() + 1 + 2 + 3) << "its JSON text: quoted, 3 escapes";
  strings.clear();
  jsonTexts.clear();

  std::vector<std::pair<HRESULT, std::wstring>> results;
  auto onResult = makeHandler<wv2::ICoreWebView2ExecuteScriptCompletedHandler>(
      [&](HRESULT error, LPCWSTR json) { results.emplace_back(error, json != nullptr ? json : L"(none)"); });
  // A script of 120 MiB, whose value is short; a short one whose value is 120 MiB.
  const std::wstring script = L"'" + std::wstring(length, L'y') + L"'.length";
  ASSERT_EQ(started.view->ExecuteScript(script.c_str(), onResult.get()), S_OK);
  ASSERT_EQ(started.view->ExecuteScript(L"window.last", onResult.get()), S_OK);
  ASSERT_TRUE(win32::pumpUntil([&] { return results.size() == 2; }, std::chrono::seconds(100)));
  EXPECT_EQ(results[0], std::make_pair(S_OK, std::to_wstring(length)));
  EXPECT_EQ(results[1].first, S_OK);
  const std::wstring bigJson = L"\"" + std::wstring(length - tail.size(), L'x') + L"\\\"\u00e9\\\\\\n\U0001F600\"";
  EXPECT_TRUE(results[1].second == bigJson) << "a result of " << results[1].second.size() << " units";
  for (const auto& line : runtime.view().pageConsole)
    EXPECT_NE(line.level, "error") << "the page reported an error: " << line.text;
  started.controller->Close();
}

// The request a handler of WebResourceRequested reads: its method, its
// headers (names without regard to case) and its body as a stream, "POST
// data should be here", null for a request without one
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webresourcerequest,
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2httprequestheaders).
TEST(FakeWebView2, RequestsCarryTheirMethodHeadersAndBody) {
  win32::UiApartment apartment;
  FakeWebView2Runtime runtime;
  ParentWindow parent;
  Started started = start(runtime, parent.handle);
  ASSERT_TRUE(started.view);
  struct Seen {
    std::wstring method, contentType, missing;
    HRESULT missingResult = S_OK;
    BOOL hasOrigin = FALSE;
    std::vector<std::wstring> all;
    std::optional<std::string> body;
  };
  std::vector<Seen> seen;
  EventRegistrationToken token;
  auto handler = makeHandler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
      [&](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
        Seen s;
        ComRef<wv2::ICoreWebView2WebResourceRequest> request;
        ASSERT_EQ(args->get_Request(request.put()), S_OK);
        LPWSTR text = nullptr;
        ASSERT_EQ(request->get_Method(&text), S_OK);
        s.method = text;
        CoTaskMemFree(text);
        ComRef<wv2::ICoreWebView2HttpRequestHeaders> headers;
        ASSERT_EQ(request->get_Headers(headers.put()), S_OK);
        if (SUCCEEDED(headers->GetHeader(L"content-type", &text))) s.contentType = text;
        CoTaskMemFree(text);
        text = nullptr;
        s.missingResult = headers->GetHeader(L"X-Missing", &text);
        headers->Contains(L"ORIGIN", &s.hasOrigin);
        ComRef<wv2::ICoreWebView2HttpHeadersCollectionIterator> it;
        ASSERT_EQ(headers->GetIterator(it.put()), S_OK);
        for (BOOL has = FALSE; SUCCEEDED(it->get_HasCurrentHeader(&has)) && has;) {
          LPWSTR name = nullptr, value = nullptr;
          ASSERT_EQ(it->GetCurrentHeader(&name, &value), S_OK);
          s.all.push_back(std::wstring(name) + L": " + value);
          CoTaskMemFree(name);
          CoTaskMemFree(value);
          BOOL next = FALSE;
          it->MoveNext(&next);
        }
        ComRef<IStream> content;
        ASSERT_EQ(request->get_Content(content.put()), S_OK);
        if (content) {
          std::string body;
          char buffer[4096];
          ULONG read = 0;
          while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
          s.body = body;
        }
        seen.push_back(std::move(s));
      });
  started.view->add_WebResourceRequested(handler.get(), &token);
  ASSERT_EQ(started.view->AddWebResourceRequestedFilter(L"https://korvel.localhost/*",
                                                        wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  // A body of every byte value, longer than a stream's first read.
  std::string body;
  for (int i = 0; i < 100000; ++i) body += static_cast<char>(i * 7 % 256);
  runtime.requestResource(L"https://korvel.localhost/save", L"POST", wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
                          RequestSource::Document,
                          {{L"Content-Type", L"application/octet-stream"}, {L"Origin", L"https://korvel.localhost"}},
                          body);
  runtime.requestResource(L"https://korvel.localhost/app.js", L"GET", wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
                          RequestSource::Document, {{L"Accept", L"*/*"}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, L"POST");
  EXPECT_EQ(seen[0].contentType, L"application/octet-stream");
  EXPECT_TRUE(seen[0].hasOrigin);
  EXPECT_EQ(seen[0].missingResult, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(seen[0].all, (std::vector<std::wstring>{L"Content-Type: application/octet-stream",
                                                    L"Origin: https://korvel.localhost"}));
  ASSERT_TRUE(seen[0].body);
  EXPECT_TRUE(*seen[0].body == body) << "a body of " << seen[0].body->size() << " bytes";
  EXPECT_EQ(seen[1].method, L"GET");
  EXPECT_FALSE(seen[1].body) << "no content for a request without a body";
  EXPECT_EQ(seen[1].all, std::vector<std::wstring>{L"Accept: */*"});
}

TEST(FakeWebView2, EveryObjectIsReleasedOnceTheShellLetsGo) {
  win32::UiApartment apartment;
  long before = liveObjects();
  {
    FakeWebView2Runtime runtime;
    ParentWindow parent;
    Started started = start(runtime, parent.handle);
    ASSERT_TRUE(started.view);

    // QueryInterface answers each interface of the chain and IUnknown only.
    ComRef<wv2::ICoreWebView2_13> view13;
    EXPECT_EQ(wv2::queryInterface(started.view.get(), view13.put()), S_OK);
    ComRef<wv2::ICoreWebView2_2> view2;
    EXPECT_EQ(wv2::queryInterface(view13.get(), view2.put()), S_OK);
    ComRef<wv2::ICoreWebView2Controller3> controller3;
    EXPECT_EQ(wv2::queryInterface(started.controller.get(), controller3.put()), S_OK);
    ComRef<IUnknown> unknown;
    EXPECT_EQ(started.controller->QueryInterface(kIidUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
    ComRef<wv2::ICoreWebView2Controller> notAController;
    EXPECT_EQ(wv2::queryInterface(started.view.get(), notAController.put()), E_NOINTERFACE);
    EXPECT_EQ(notAController.get(), nullptr);

    ComRef<wv2::ICoreWebView2Settings> settings;
    ASSERT_EQ(started.view->get_Settings(settings.put()), S_OK);
    settings->put_AreDevToolsEnabled(FALSE);
    ComRef<wv2::ICoreWebView2Profile> profile;
    ASSERT_EQ(view13->get_Profile(profile.put()), S_OK);
    profile->put_PreferredColorScheme(wv2::COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK);

    // Handlers that hold the controller: a cycle that only Close breaks.
    std::vector<std::wstring> messages;
    EventRegistrationToken token;
    auto onMessage = makeHandler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
        [&, keep = started.controller](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
          LPWSTR source = nullptr, text = nullptr;
          args->get_Source(&source);
          args->TryGetWebMessageAsString(&text);
          messages.push_back(std::wstring(source) + L" " + text);
          CoTaskMemFree(source);
          CoTaskMemFree(text);
        });
    started.view->add_WebMessageReceived(onMessage.get(), &token);
    auto onResource = makeHandler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
        [&, environment = started.environment](wv2::ICoreWebView2*,
                                               wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
          ComRef<IStream> body = streamOf("<p>");
          ComRef<wv2::ICoreWebView2WebResourceResponse> response;
          environment->CreateWebResourceResponse(body.get(), 200, L"OK", L"Content-Type: text/html", response.put());
          args->put_Response(response.get());
        });
    started.view->add_WebResourceRequested(onResource.get(), &token);
    started.view->AddWebResourceRequestedFilter(L"https://korvel.localhost/*",
                                                wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    onMessage.reset();
    onResource.reset();

    EXPECT_TRUE(runtime.postWebMessage(L"https://korvel.localhost/", L"top"));
    EXPECT_FALSE(runtime.postWebMessage(L"https://korvel.localhost/frame.html", L"sub", false));
    EXPECT_EQ(messages, std::vector<std::wstring>{L"https://korvel.localhost/ top"});
    ASSERT_EQ(runtime.view().droppedMessages.size(), 1u);
    EXPECT_EQ(runtime.view().droppedMessages[0].text, L"sub");

    auto index = runtime.requestResource(L"https://korvel.localhost/#top");
    EXPECT_TRUE(index.raised);
    ASSERT_TRUE(index.response);
    EXPECT_EQ(index.response->status, 200);
    EXPECT_EQ(index.response->headers, L"Content-Type: text/html");
    EXPECT_EQ(index.response->body, "<p>");
    EXPECT_FALSE(runtime.requestResource(L"https://korvel.localhost/a.png", L"GET",
                                         wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE)
                     .raised)
        << "another context";
    EXPECT_FALSE(runtime.requestResource(L"https://elsewhere.test/").raised);

    EXPECT_EQ(runtime.view().settings.puts, (std::vector<std::pair<std::string, bool>>{{"AreDevToolsEnabled", false}}));
    EXPECT_EQ(runtime.view().preferredColorScheme, wv2::COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK);

    EXPECT_EQ(started.controller->Close(), S_OK);
    EXPECT_EQ(runtime.view().viewEvents.count("WebMessageReceived"), 0u);
    EXPECT_FALSE(runtime.postWebMessage(L"https://korvel.localhost/", L"after close"));
    LPWSTR source = nullptr;
    EXPECT_EQ(started.view->get_Source(&source), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  }
  EXPECT_EQ(liveObjects(), before);
}

}  // namespace
}  // namespace korvel::testing::fake_webview2
