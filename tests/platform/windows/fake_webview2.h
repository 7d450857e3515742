#pragma once
// A stand-in for the WebView2 runtime, for tests of the shell's side of the
// interfaces. Its objects are in-process COM objects implementing our own
// declarations (platform/windows/webview2_api.h): they count their references,
// answer QueryInterface for each IID of their interface's chain and IUnknown,
// record what the shell asks of them, and let the test play the page's part
// (post a message from a chosen document and frame, request a resource, ask for
// a new window or to close, finish a navigation).
//
// It behaves like the runtime where the shell depends on it:
//  - creating the environment and the controller completes asynchronously: the
//    completion is posted to the thread that made the FakeWebView2Runtime (a
//    message-only window of its own) and runs when that thread's message loop
//    turns, never inside the call; so do the completions of
//    AddScriptToExecuteOnDocumentCreated and ExecuteScript;
//  - the view and controller answer only on that thread: from another thread
//    they return RPC_E_WRONG_THREAD (and the call is counted);
//  - once the controller is closed (Close, or its last reference released),
//    every controller and view method fails with ERROR_INVALID_STATE, the event
//    handlers are released and no event is raised any more;
//  - a message posted by a subframe does not raise the view's
//    WebMessageReceived (the runtime raises it on the frame's own object);
//  - WebResourceRequested is raised only for a request that a filter matches:
//    its source (below), its context (or the filter's
//    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) and its URI, without fragment, against the filter's glob (`*` any run of
//    characters, `?` one character, `\` before either makes it literal),
//    compared as a whole and case-sensitively (the runtime also normalises
//    the URI first; the fake takes it as given);
//  - a request that no handler answers with put_Response (none raised, or
//    none set a response) goes on to the network, and is recorded so: the
//    runtime completes a request with the response only "if this object is
//    set" (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webresourcerequestedeventargs#get_response);
//  - a filter added with the deprecated ICoreWebView2::AddWebResourceRequestedFilter
//    sees only requests of the document and its same-origin frames; those of
//    cross-origin iframes, shared workers and service workers need a filter
//    added through ICoreWebView2_22 with their source kinds
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_22;
//    the DOCUMENT kind covers "main page including dedicated workers, iframes",
//    https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_web_resource_request_source_kinds).
//    The view offers ICoreWebView2_22 unless offerSourceKindFilters(false)
//    stands for a runtime from before it (SDK 1.0.2365.46);
//  - ExecuteScript of a script longer than the page engine's longest string
//    does not run it and completes with a failure (see setLongestString);
//  - DownloadStarting (startDownload) is raised on the view's thread; a
//    handler that takes a deferral holds the download until the deferral
//    completes; Cancel stops it before anything is saved, and the Handled and
//    ResultFilePath the handler put are what the download uses
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2downloadstartingeventargs).
// Events raised by the test's drivers call the handlers synchronously, in the
// order they were added.
//
// With playPages, the pages are real: each view's documents run in a real
// JavaScript engine, the page host (page_host.mjs, one Node process the test
// program is started by), reached over a loopback socket. Navigate and
// NavigateToString make a new document there that runs the document scripts
// in order, in the top-level document and in every frame, then the page's own
// script (servePage); ExecuteScript runs in the current top-level document and
// completes with the script's JSON result; what the page posts with
// chrome.webview.postMessage comes back as WebMessageReceived (top-level
// document) or a dropped frame message (iframe), in the order posted; the end
// of a document's scripts raises NavigationCompleted; the page's console and
// uncaught errors are recorded. Lines from the host are handled on the
// runtime's thread when its message loop turns. NavigationStarting,
// ContentLoading and DOMContentLoaded are not raised (the shell does not
// listen to them), and the HTML given to NavigateToString is not played: its
// document is about:blank with the document scripts alone.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/windows/webview2_api.h"

namespace korvel::testing::fake_webview2 {

namespace wv2 = platform::windows_backend::wv2;

// IUnknown's IID, spelled here so that nothing needs the uuid library.
inline constexpr GUID kIidUnknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace detail {
inline std::atomic<long> liveObjects{0};
}  // namespace detail

// COM objects made by the fake (its own objects and makeHandler's) still alive.
inline long liveObjects() { return detail::liveObjects.load(); }

// The interface each declared interface extends (IUnknown unless said here).
template <class Interface>
struct ParentInterface {
  using type = IUnknown;
};
template <>
struct ParentInterface<wv2::ICoreWebView2Controller2> {
  using type = wv2::ICoreWebView2Controller;
};
template <>
struct ParentInterface<wv2::ICoreWebView2Controller3> {
  using type = wv2::ICoreWebView2Controller2;
};
template <>
struct ParentInterface<wv2::ICoreWebView2Environment10> {
  using type = wv2::ICoreWebView2Environment;
};
template <>
struct ParentInterface<wv2::ICoreWebView2ControllerOptions2> {
  using type = wv2::ICoreWebView2ControllerOptions;
};
template <>
struct ParentInterface<wv2::ICoreWebView2ControllerOptions3> {
  using type = wv2::ICoreWebView2ControllerOptions2;
};
template <>
struct ParentInterface<wv2::ICoreWebView2_2> {
  using type = wv2::ICoreWebView2;
};
template <>
struct ParentInterface<wv2::ICoreWebView2_4> {
  using type = wv2::ICoreWebView2_2;
};
template <>
struct ParentInterface<wv2::ICoreWebView2_13> {
  using type = wv2::ICoreWebView2_4;
};
template <>
struct ParentInterface<wv2::ICoreWebView2_22> {
  using type = wv2::ICoreWebView2_13;
};

// IUnknown for an object implementing `Interface`: a reference count starting
// at 1 (the maker's reference; see ComRef::adopt), deletion on the last
// Release, QueryInterface answering the IIDs of `Interface`'s chain.
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject() { ++detail::liveObjects; }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!answers<Interface>(iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Slots after the interface's own: no caller through the interface sees it.
  virtual ~ComObject() { --detail::liveObjects; }

 private:
  template <class I>
  static bool answers(REFIID iid) {
    if constexpr (std::is_same_v<I, IUnknown>) {
      return IsEqualGUID(iid, kIidUnknown);
    } else {
      return IsEqualGUID(iid, I::iid) || answers<typename ParentInterface<I>::type>(iid);
    }
  }

  std::atomic<ULONG> references_{1};
};

// An owning interface pointer.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes over a reference the caller holds (a new ComObject, an out-parameter).
  static ComRef adopt(T* pointer) {
    ComRef ref;
    ref.pointer_ = pointer;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    return adopt(pointer);
  }
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out-parameter: drops what is held and receives the new reference.
  T** put() {
    reset();
    return &pointer_;
  }
  // Hands the reference to the caller (an out-parameter of ours).
  T* detach() { return std::exchange(pointer_, nullptr); }

 private:
  T* pointer_ = nullptr;
};

// A callback object from a function: makeHandler<ICoreWebView2...Handler>(fn)
// implements Invoke by calling fn with Invoke's arguments; fn returns an
// HRESULT, or nothing for S_OK.
template <class Interface, class Function, class Method = decltype(&Interface::Invoke)>
class FunctionHandler;
template <class Interface, class Function, class Class, class... Args>
class FunctionHandler<Interface, Function, HRESULT (Class::*)(Args...)> final : public ComObject<Interface> {
 public:
  explicit FunctionHandler(Function function) : function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    if constexpr (std::is_void_v<std::invoke_result_t<Function&, Args...>>) {
      function_(args...);
      return S_OK;
    } else {
      return function_(args...);
    }
  }

 private:
  Function function_;
};

template <class Interface, class Function>
ComRef<Interface> makeHandler(Function function) {
  return ComRef<Interface>::adopt(new FunctionHandler<Interface, Function>(std::move(function)));
}

// Whether a WebResourceRequested filter's URI pattern matches a URI (fragment
// already removed): see the top of this file.
bool filterMatches(std::wstring_view pattern, std::wstring_view uri);

// Event handlers added through add_<Event>, by event name ("WebMessageReceived").
class EventRegistry {
 public:
  HRESULT add(std::string_view event, IUnknown* handler, EventRegistrationToken* token);
  // An unknown token is no error, as with the runtime.
  HRESULT remove(std::string_view event, EventRegistrationToken token);
  // The event's handlers in the order they were added.
  std::vector<ComRef<IUnknown>> handlers(std::string_view event) const;
  std::size_t count(std::string_view event) const;
  void clear();

 private:
  struct Entry {
    std::string event;
    INT64 token;
    ComRef<IUnknown> handler;
  };
  std::vector<Entry> entries_;
  INT64 nextToken_ = 1;
};

// One call of the loader function.
struct EnvironmentCall {
  std::optional<std::wstring> browserFolder;   // nullopt: passed null
  std::optional<std::wstring> userDataFolder;  // nullopt: passed null
  bool hadOptions = false;
  // Read through the options object's getters; nullopt without options or
  // when the getter failed or gave null.
  std::optional<std::wstring> additionalBrowserArguments;
  std::optional<std::wstring> language;
  std::optional<std::wstring> targetCompatibleBrowserVersion;
};

// What ICoreWebView2Settings was told: the current values (the runtime's
// defaults, all TRUE, until put) and every put_ in order, by property name.
struct SettingsRecord {
  bool isScriptEnabled = true;
  bool isWebMessageEnabled = true;
  bool areDefaultScriptDialogsEnabled = true;
  bool isStatusBarEnabled = true;
  bool areDevToolsEnabled = true;
  bool areDefaultContextMenusEnabled = true;
  bool areHostObjectsAllowed = true;
  bool isZoomControlEnabled = true;
  bool isBuiltInErrorPageEnabled = true;
  std::vector<std::pair<std::string, bool>> puts;
};

struct ControllerRecord {
  HWND parent = nullptr;  // as given to CreateCoreWebView2Controller, then put_ParentWindow
  bool isVisible = true;
  RECT bounds{};
  std::vector<RECT> boundsSet;  // every bounds put, in order
  double zoomFactor = 1.0;
  double rasterizationScale = 1.0;
  std::vector<double> scalesSet;
  bool shouldDetectMonitorScaleChanges = true;
  wv2::COREWEBVIEW2_BOUNDS_MODE boundsMode = wv2::COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  wv2::COREWEBVIEW2_COLOR defaultBackgroundColor{255, 255, 255, 255};
  std::vector<wv2::COREWEBVIEW2_COLOR> backgroundColorsSet;
  std::vector<wv2::COREWEBVIEW2_MOVE_FOCUS_REASON> focusMoves;
  int parentPositionNotices = 0;
  // The colour of the controller's first frames, fixed when it is made (see
  // FakeWebView2Runtime::offerControllerOptions), and whether it was made
  // through ICoreWebView2Environment10 with options.
  wv2::COREWEBVIEW2_COLOR firstFrameColor{255, 255, 255, 255};
  bool madeWithOptions = false;
  bool closed = false;
};

// A page the page host plays at an address: its own script, run after the
// document scripts, and its iframes, each with an address and a script.
struct FramePage {
  std::wstring url;
  std::string script;
};
struct PlayedPage {
  std::string script;
  std::vector<FramePage> frames;
};

// A line a played page wrote to its console, or an uncaught error ("error").
struct ConsoleLine {
  int navigation = 0;  // the view's pageNavigation when it was written
  std::string frame;   // the document's address
  std::string level;  // log, info, warn, error, debug, dialog
  std::string text;
};

struct DocumentScript {
  std::wstring id;
  std::wstring script;
};

struct WebResourceFilter {
  std::wstring uri;
  wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  // Added through ICoreWebView2_22 with these kinds; none: the deprecated form.
  std::optional<wv2::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> sourceKinds;
};

// Where a page's request comes from.
enum class RequestSource { Document, CrossOriginFrame, SharedWorker, ServiceWorker };

// A message the view's WebMessageReceived did not raise for.
struct DroppedMessage {
  std::wstring source;
  std::wstring text;
  bool topFrame;
};

// A response made by ICoreWebView2Environment::CreateWebResourceResponse.
struct WebResourceResponseRecord {
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // as given: "Name: value" lines joined by CRLF
  std::string body;      // the stream's bytes from its position at creation
};

// What startDownload() saw, and what became of the download.
struct DownloadRecord {
  bool raised = false;     // a DownloadStarting handler was called
  bool cancelled = false;  // the handler put Cancel
  bool handled = false;    // the handler put Handled: no download UI of the runtime's
  std::optional<std::wstring> resultFilePath;  // put by the handler
  bool deferred = false;   // the handler took a deferral
  bool completed = false;  // the event is over: no deferral, or the deferral completed
  bool operationCancelled = false;  // ICoreWebView2DownloadOperation::Cancel while in progress
  // The download's own state: in progress once the event is over and the
  // download neither cancelled nor finished by finishDownloads().
  wv2::COREWEBVIEW2_DOWNLOAD_STATE state = wv2::COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
};

// A request's headers as the page sent them, in order: (name, value).
using RequestHeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// What requestResource() saw.
struct ResourceOutcome {
  bool raised = false;  // a filter matched and a handler was called
  std::optional<WebResourceResponseRecord> response;  // put by a handler
  bool wentToNetwork = false;  // no response was put: the request went on to the network
};

namespace detail {
class FakeView;
class FakeController;
}  // namespace detail

// Everything recorded for one controller and its view (with its settings and
// profile). Kept by the runtime after the objects are gone.
struct ViewRecord {
  ControllerRecord controller;
  SettingsRecord settings;
  wv2::COREWEBVIEW2_PREFERRED_COLOR_SCHEME preferredColorScheme = wv2::COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
  std::vector<wv2::COREWEBVIEW2_PREFERRED_COLOR_SCHEME> colorSchemesSet;
  std::wstring source = L"about:blank";
  std::vector<std::wstring> navigations;          // Navigate, in order
  std::vector<std::wstring> navigatedStrings;     // NavigateToString, in order
  std::vector<DocumentScript> documentScripts;    // added and not removed, in order
  std::vector<std::wstring> executedScripts;      // ExecuteScript, in order
  std::vector<std::wstring> postedToPage;         // PostWebMessageAsString/AsJson, in order
  std::vector<WebResourceFilter> filters;         // added and not removed, in order
  std::vector<DroppedMessage> droppedMessages;
  std::vector<std::wstring> networkRequests;      // requests no response answered, in order
  int devToolsOpened = 0;
  int reloads = 0;                                // Reload calls
  EventRegistry viewEvents;        // the view's add_ handlers
  EventRegistry controllerEvents;  // the controller's add_ handlers
  int wrongThreadCalls = 0;        // view or controller calls from another thread
  // Played pages: the current document's navigation number (0 before the
  // first) and what the documents wrote to their consoles, in order.
  int pageNavigation = 0;
  std::vector<ConsoleLine> pageConsole;

  // The live objects, or null once released.
  detail::FakeView* view = nullptr;
  detail::FakeController* controllerObject = nullptr;
};

class FakeWebView2Runtime {
 public:
  // The runtime's thread is the constructing thread; the newest runtime is
  // the current one, which the loader function below uses.
  FakeWebView2Runtime();
  ~FakeWebView2Runtime();
  FakeWebView2Runtime(const FakeWebView2Runtime&) = delete;
  FakeWebView2Runtime& operator=(const FakeWebView2Runtime&) = delete;

  static FakeWebView2Runtime* current();
  // The loader entry, bound to the current runtime (E_UNEXPECTED without one).
  static HRESULT STDAPICALLTYPE createEnvironment(
      PCWSTR browserFolder, PCWSTR userDataFolder, wv2::ICoreWebView2EnvironmentOptions* options,
      wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  static wv2::CreateCoreWebView2EnvironmentWithOptionsFn loader() { return &createEnvironment; }
  // The same, on this runtime.
  HRESULT create(PCWSTR browserFolder, PCWSTR userDataFolder, wv2::ICoreWebView2EnvironmentOptions* options,
                 wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  // Environment creation fails with `error`: by the loader's return value
  // (the handler never called), or, with `inCompletion`, through the handler.
  void failEnvironmentCreation(HRESULT error, bool inCompletion = true);
  // Controller creation completes with `error` and no controller: the next
  // `times` ones, or every one.
  void failControllerCreation(HRESULT error, int times = -1);
  // Whether views made from now on answer QueryInterface for ICoreWebView2_22.
  void offerSourceKindFilters(bool offered);
  // Whether environments made from now on answer QueryInterface for
  // ICoreWebView2Environment10 and so make controllers with options (an
  // older runtime does not), and whether the options they make answer for
  // ICoreWebView2ControllerOptions3 (a later addition). A controller's
  // first frames are drawn in, first, this process's
  // WEBVIEW2_DEFAULT_BACKGROUND_COLOR when it is set when the controller is
  // made ("when set, the environment variable overrides
  // ControllerOptions::DefaultBackgroundColor and becomes the initial value of
  // Controller::DefaultBackgroundColor"; hexadecimal AARRGGBB, "0x" allowed,
  // fewer than 8 digits taken as transparent,
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller2#put_defaultbackgroundcolor),
  // else the options' colour, else white; the options' colour, like the
  // controller's own, must be opaque or fully transparent (E_INVALIDARG).
  void offerControllerOptions(bool environment10, bool options3 = true);

  // An engine process ends, as ProcessFailed reports it
  // (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind):
  // the browser process takes every view with it (each raises ProcessFailed,
  // then "automatically moves to the Closed state"); the main frame's renderer
  // ends the newest view's document, which stays on an error page until
  // Reload; an unresponsive renderer is only reported. True when a handler
  // was called.
  bool failProcess(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  // The page engine's longest string (V8's, 2^29 - 24 UTF-16 units, unless
  // set): ExecuteScript of a longer script fails through its handler.
  void setLongestString(std::size_t units);

  // Dispatches this thread's messages until no completion is pending (those
  // that pending ones post included); false when `limit` passed first.
  bool runPending(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t pendingCompletions() const;

  const std::vector<EnvironmentCall>& environmentCalls() const;
  // The controllers made, oldest first; view() is the newest (one must exist).
  std::size_t viewCount() const;
  ViewRecord& view();
  ViewRecord& view(std::size_t index);

  // The page's part, on the newest view. Nothing is raised once it is closed
  // or released.
  //
  // A message posted with chrome.webview.postMessage(text) by the document at
  // `source`: a top frame's raises WebMessageReceived (true when raised); a
  // subframe's, or any while web messages are off in the settings, is only
  // recorded in droppedMessages.
  bool postWebMessage(std::wstring_view source, std::wstring_view text, bool topFrame = true);
  // The same with a message that is not a string (TryGetWebMessageAsString
  // fails with E_INVALIDARG): `json` is what get_WebMessageAsJson gives.
  bool postWebMessageJson(std::wstring_view source, std::wstring_view json, bool topFrame = true);
  ResourceOutcome requestResource(
      std::wstring_view uri, std::wstring_view method = L"GET",
      wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
      RequestSource source = RequestSource::Document, RequestHeaderList headers = {},
      std::optional<std::string> body = std::nullopt);
  // window.close(): true when a handler was called.
  bool requestWindowClose();
  // window.open(uri): whether a handler set Handled.
  bool requestNewWindow(std::wstring_view uri);
  // A download of `uri`, which the runtime would save at `proposedPath`: by
  // the top-level document, or by a frame, whose navigation to `uri`
  // (FrameNavigationStarting) comes first, as it does when a frame's
  // navigation turns into a download.
  std::shared_ptr<DownloadRecord> startDownload(std::wstring uri, std::wstring proposedPath, bool fromFrame);
  // Every download in progress completes.
  void finishDownloads();
  // The top-level navigation finished (with `status` when it failed): true when a handler was called.
  bool completeNavigation(bool success,
                          wv2::COREWEBVIEW2_WEB_ERROR_STATUS status = wv2::COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);

  // Played pages (see the top of this file). The page host's address, set
  // by page_host.mjs for the program it starts; none otherwise.
  static std::optional<std::string> pageHostAddress();
  // Plays the pages of this runtime's views through the page host at
  // `address` ("127.0.0.1:PORT"); the reason when it cannot be reached.
  std::optional<std::string> playPages(const std::string& address);
  // What the page host plays at `url` (exactly that address); any other
  // address is an empty document.
  void servePage(std::wstring url, PlayedPage page);
  // The newest view's page navigates itself to `url`, as a followed link does.
  void followLink(std::wstring url);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvel::testing::fake_webview2
