#include "platform/windows/ui/webview2_view.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <functional>
#include <utility>
#include <vector>

#include "base/large_buffers.h"
#include "platform/webview2_page_layer.h"
#include "platform/windows/com_object.h"
#include "platform/windows/ui/text_scale.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

using namespace wv2;

namespace {

constexpr wchar_t kDefaultArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

std::wstring takeCoString(LPWSTR s) {
  std::wstring out = s ? s : L"";
  if (s) CoTaskMemFree(s);
  return out;
}

LPWSTR coString(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

// A callback interface whose Invoke calls a function.
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_ ? f_(args...) : S_OK; }

 private:
  std::function<HRESULT(Args...)> f_;
};

template <class Interface, class... Args, class F>
Ref<Interface> callback(F f) {
  return Ref<Interface>(new Callback<Interface, Args...>(std::function<HRESULT(Args...)>(std::move(f))));
}

// The options the environment is created with.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return take(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return take(target_, value); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = coString(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::wstring& s, LPCWSTR value) {
    s = value ? value : L"";
    return S_OK;
  }
  std::wstring arguments_, language_, target_ = std::wstring(kMinimumRuntimeVersion);
};

// The user's default user-interface language as a locale name ("en-US"; a
// neutral one such as "de" where that is what the user has).
std::wstring userInterfaceLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH,
                       LOCALE_ALLOW_NEUTRAL_NAMES) > 0)
    return name;
  return L"";
}

// The engine's data under the user's local application data folder.
std::optional<std::wstring> dataFolder(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  PWSTR root = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &root))) {
    if (root) CoTaskMemFree(root);
    return std::nullopt;  // the engine then chooses
  }
  std::wstring folder = takeCoString(root);
  auto leaf = toWide(*name);
  if (!leaf) return std::nullopt;
  return folder + L"\\" + *leaf;
}

// A local-content address as the engine gives it ("https://{scheme}.localhost/…")
// in the form the content handler reads ("{scheme}://localhost/…").
std::string handlerUrl(std::string_view url, std::string_view scheme) {
  const std::string origin = localOriginFor(scheme);
  if (url.substr(0, origin.size()) != origin) return std::string(url);
  return std::string(scheme) + "://localhost" + std::string(url.substr(origin.size()));
}

// Why a navigation failed, when the network is the reason: none for one that
// was cancelled, an HTTP answer the engine could not use, or an unknown one.
std::optional<NetworkFailure> networkFailureOf(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return NetworkFailure::NameNotResolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return NetworkFailure::ConnectionRefused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return NetworkFailure::ConnectionReset;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return NetworkFailure::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return NetworkFailure::Unreachable;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return NetworkFailure::SecureConnection;
    default: return std::nullopt;
  }
}

class WebView2View final : public EmbeddedView {
 public:
  WebView2View(HWND window, const WindowOptions& o, EmbeddedViewEvents events,
               std::shared_ptr<TextScaleSource> textScale)
      : window_(window),
        events_(std::move(events)),
        startUrl_(o.startUrl),
        scripts_(webView2DocumentScripts(o.documentStartScripts)),
        localScheme_(o.localScheme),
        localContent_(o.localContent),
        developerTools_(o.developerTools),
        alive_(std::make_shared<bool>(true)),
        textScale_(std::move(textScale), [this](double) { applyScale(); }) {}

  ~WebView2View() override {
    *alive_ = false;
    if (controller_) controller_->Close();
  }

  base::Result<void> start(const WebView2Engine& engine, const WindowOptions& o) {
    Ref<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(kDefaultArguments, userInterfaceLanguage()));
    const auto data = dataFolder(o.dataFolderName);
    std::weak_ptr<bool> alive = alive_;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
        [this, alive](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          if (alive.expired() || !*alive.lock()) return S_OK;
          if (FAILED(hr) || !environment) return fail(hr, "failed to create the web view environment"), S_OK;
          environment->AddRef();
          environment_ = Ref<ICoreWebView2Environment>(environment);
          createController();
          return S_OK;
        });
    const HRESULT hr = engine.createEnvironment(engine.browserFolder ? engine.browserFolder->c_str() : nullptr,
                                                data ? data->c_str() : nullptr, options.get(), done.get());
    if (FAILED(hr)) {
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return base::fail(std::string(kInstallRuntime));
      return std::unexpected(hresultError(hr, "failed to create the web view environment"));
    }
    return {};
  }

  std::string currentUrl() const override {
    if (!view_) return {};
    LPWSTR source = nullptr;
    if (FAILED(view_->get_Source(&source))) return {};
    return fromWideLossy(takeCoString(source));
  }

  void evaluateScript(std::string script) override { evaluateReply(std::move(script), nullptr); }

  // The engine reports a script it could not run only to a completion handler
  // (a script that ran and threw completes with S_OK and "null"):
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2executescriptcompletedhandler
  void evaluateReply(std::string script, std::function<void()> failed) override {
    if (!ready_) {
      pendingScripts_.push_back({std::move(script), std::move(failed)});
      return;
    }
    auto wide = toWide(script);
    base::recycle(std::move(script));
    if (!wide) {
      if (failed) failed();
      return;
    }
    // Whether the call or its handler reports the failure, it is reported once.
    auto once = std::make_shared<std::function<void()>>(std::move(failed));
    auto report = [once] {
      if (auto f = std::exchange(*once, nullptr)) f();
    };
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done;
    if (*once)
      done = callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
          [report](HRESULT errorCode, LPCWSTR) -> HRESULT {
            if (FAILED(errorCode)) report();
            return S_OK;
          });
    if (FAILED(view_->ExecuteScript(wide->c_str(), done.get()))) report();
  }

  void parentMoved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void showDocument(const std::string& html) override {
    if (!view_) return;
    if (auto wide = toWide(html)) view_->NavigateToString(wide->c_str());
  }

  void setBounds(const RECT& client) override {
    bounds_ = client;
    if (controller_) controller_->put_Bounds(client);
  }
  void setVisible(bool visible) override {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible);
  }
  void setScale(double scale) override {
    scale_ = scale;
    applyScale();
  }
  void setDark(bool dark) override {
    dark_ = dark;
    applyColourScheme();
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  // The engine's rasterization scale "is the combination of the monitor DPI
  // scale and text scaling set by the user", to be set again when either
  // changes
  // (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller3#get_rasterizationscale).
  // The window's own scale stays the monitor's: its sizes and the page's
  // window queries are in the monitor's pixels.
  void applyScale() {
    if (auto c3 = controller_.as<ICoreWebView2Controller3>()) c3->put_RasterizationScale(scale_ * textScale_.factor());
  }

  void fail(HRESULT hr, std::string_view what) {
    if (events_.onFailed) events_.onFailed(hresultError(hr, what));
  }

  void createController() {
    std::weak_ptr<bool> alive = alive_;
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
        [this, alive](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          if (alive.expired() || !*alive.lock()) {
            if (controller) controller->Close();
            return S_OK;
          }
          if (FAILED(hr) || !controller) return fail(hr, "failed to create the web view"), S_OK;
          controller->AddRef();
          controller_ = Ref<ICoreWebView2Controller>(controller);
          setUp();
          return S_OK;
        });
    if (const HRESULT hr = environment_->CreateCoreWebView2Controller(window_, done.get()); FAILED(hr))
      fail(hr, "failed to create the web view");
  }

  void setUp() {
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) return fail(E_NOINTERFACE, "no web view");
    // The window's size, scale and visibility as they are now.
    if (auto c3 = controller_.as<ICoreWebView2Controller3>()) {
      c3->put_ShouldDetectMonitorScaleChanges(FALSE);  // the window reports its scale
      applyScale();
    }
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(visible_);
    if (auto c2 = controller_.as<ICoreWebView2Controller2>()) {
      // The page's background until it paints: the window's own.
      const COREWEBVIEW2_COLOR background = dark_ ? COREWEBVIEW2_COLOR{255, 0x20, 0x20, 0x20}
                                                  : COREWEBVIEW2_COLOR{255, 255, 255, 255};
      c2->put_DefaultBackgroundColor(background);
    }
    Ref<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(TRUE);
      settings->put_AreDevToolsEnabled(developerTools_ ? TRUE : FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      // Pinch zoom is a later setting: an older engine keeps its own.
      if (auto pinch = settings.as<ICoreWebView2Settings5>()) pinch->put_IsPinchZoomEnabled(FALSE);
    }
    applyColourScheme();
    subscribe();
    // The page scripts, in order; the start address once all are in place.
    remainingScripts_ = scripts_.size();
    std::weak_ptr<bool> alive = alive_;
    for (const auto& source : scripts_) {
      auto wide = toWide(source).value_or(L"");
      auto added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          [this, alive](HRESULT hr, LPCWSTR) -> HRESULT {
            if (alive.expired() || !*alive.lock()) return S_OK;
            if (FAILED(hr)) return fail(hr, "failed to add a page script"), S_OK;
            if (--remainingScripts_ == 0) navigate();
            return S_OK;
          });
      if (const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(wide.c_str(), added.get()); FAILED(hr))
        return fail(hr, "failed to add a page script");
    }
    if (scripts_.empty()) navigate();
  }

  void navigate() {
    if (auto wide = toWide(startUrl_)) view_->Navigate(wide->c_str());
    ready_ = true;
    for (auto& p : std::exchange(pendingScripts_, {})) evaluateReply(std::move(p.script), std::move(p.failed));
  }

  void applyColourScheme() {
    auto v13 = view_.as<ICoreWebView2_13>();
    if (!v13) return;  // an engine without the setting: the page keeps its default
    Ref<ICoreWebView2Profile> profile;
    if (SUCCEEDED(v13->get_Profile(profile.put())) && profile)
      profile->put_PreferredColorScheme(dark_ ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                              : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
  }

  void subscribe() {
    EventRegistrationToken token{};
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] { return !alive.expired() && *alive.lock(); };
    // Messages from the top-level document; each carries its own source,
    // which the access check reads (not the view's address, which a
    // navigation may already have changed).
    view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
            [this, live](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              if (!live() || !args) return S_OK;
              LPWSTR source = nullptr, text = nullptr;
              if (FAILED(args->get_Source(&source))) source = nullptr;
              const std::string sourceUrl = fromWideLossy(takeCoString(source));
              if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;  // not a string message
              auto message = fromWide(takeCoString(text));
              if (message && events_.onMessage) events_.onMessage(sourceUrl, *message);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
                                        [this, live](ICoreWebView2*, IUnknown*) -> HRESULT {
                                          if (live() && events_.onPageClose) events_.onPageClose();
                                          return S_OK;
                                        })
                                        .get(),
                                    &token);
    // Pages open no windows of their own: the request is handled, with none.
    view_->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              if (args) args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NavigationCompleted(
        callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
            [this, live](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
              BOOL ok = FALSE;
              if (!live() || !args || FAILED(args->get_IsSuccess(&ok))) return S_OK;
              if (ok) {
                if (events_.onLoadFinished) events_.onLoadFinished(currentUrl());
                return S_OK;
              }
              // The engine's own error page stands at the failed address.
              COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
              if (FAILED(args->get_WebErrorStatus(&status))) return S_OK;
              const auto why = networkFailureOf(status);
              const std::string url = currentUrl();
              const bool web = url.starts_with("http://") || url.starts_with("https://");
              if (why && web && events_.onNetworkFailure) events_.onNetworkFailure(url, *why);
              return S_OK;
            })
            .get(),
        &token);
    if (!localScheme_.empty() && localContent_) {
      // Added before the first navigation, as the engine needs to see all of
      // them. The older form misses requests of cross-origin frames and of
      // workers, which would then go to the network; it is kept only for an
      // engine without the newer one.
      const auto filter = toWide(localOriginFor(localScheme_) + "/*").value_or(L"");
      auto v22 = view_.as<ICoreWebView2_22>();
      if (!v22 || FAILED(v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                      filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)))
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      view_->add_WebResourceRequested(
          callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebResourceRequestedEventArgs*>(
              [this, live](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                if (live() && args) answerLocal(args);
                return S_OK;
              })
              .get(),
          &token);
    }
  }

  // A request for local content, answered from the program's own files.
  // Every request the filter lets through is answered here: one left without
  // a response goes on to the network, and "{scheme}.localhost" resolves to
  // this machine, where any program could be listening on the port.
  void answerLocal(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri)))
      return answerError(args, 500, "Internal Server Error");
    auto answer = localContent_(handlerUrl(fromWideLossy(takeCoString(uri)), localScheme_));
    // The handler fails for what it has not got.
    if (!answer) return answerError(args, 404, "Not Found");
    std::string headerText;
    for (const auto& [name, value] : answer->headers) headerText += name + ": " + value + "\r\n";
    if (!headerText.empty()) headerText.resize(headerText.size() - 2);
    if (!respond(args, answer->status, answer->reason, headerText, answer->body.data(), answer->body.size()))
      answerError(args, 500, "Internal Server Error");
  }

  // A small plain-text error response.
  void answerError(ICoreWebView2WebResourceRequestedEventArgs* args, int status, std::string_view reason) {
    const std::string body = std::to_string(status) + " " + std::string(reason);
    respond(args, status, reason, "content-type: text/plain; charset=utf-8", body.data(), body.size());
  }

  bool respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, std::string_view reason,
               std::string_view headerText, const void* body, std::size_t size) {
    Ref<IStream> content(SHCreateMemStream(static_cast<const BYTE*>(body), static_cast<UINT>(size)));
    if (!content) return false;
    Ref<ICoreWebView2WebResourceResponse> response;
    const auto reasonText = toWide(reason).value_or(L"");
    const auto headers = toWide(headerText).value_or(L"");
    return SUCCEEDED(environment_->CreateWebResourceResponse(content.get(), status, reasonText.c_str(),
                                                             headers.c_str(), response.put())) &&
           response && SUCCEEDED(args->put_Response(response.get()));
  }

  HWND window_;
  EmbeddedViewEvents events_;
  std::string startUrl_;
  std::vector<std::string> scripts_;
  std::string localScheme_;
  SchemeHandler localContent_;
  bool developerTools_ = false;  // the engine's inspector (korvel-dev only)
  std::shared_ptr<bool> alive_;  // false once the view is gone: late callbacks do nothing

  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  std::size_t remainingScripts_ = 0;
  bool ready_ = false;  // navigated: scripts go to the page
  struct PendingScript {
    std::string script;
    std::function<void()> failed;
  };
  std::vector<PendingScript> pendingScripts_;
  RECT bounds_{};
  bool visible_ = true, dark_ = false;
  double scale_ = 1.0;  // the window's monitor scale
  // The user's text size, brought to this thread when it changes; gone first,
  // so nothing of it runs while the rest of the view is torn down.
  TextScaleFollower textScale_;
};

}  // namespace

std::string localOriginFor(std::string_view scheme) { return "https://" + std::string(scheme) + ".localhost"; }

base::Result<std::unique_ptr<EmbeddedView>> createWebView2View(HWND window, const WindowOptions& options,
                                                               EmbeddedViewEvents events, const WebView2Engine& engine,
                                                               std::shared_ptr<TextScaleSource> textScale) {
  if (!engine.createEnvironment) return base::fail(std::string(kInstallRuntime));
  auto view = std::make_unique<WebView2View>(window, options, std::move(events), std::move(textScale));
  if (auto ok = view->start(engine, options); !ok) return std::unexpected(std::move(ok.error()));
  return view;
}

base::Result<std::unique_ptr<EmbeddedView>> createWebView2View(HWND window, const WindowOptions& options,
                                                               EmbeddedViewEvents events, const WebView2Engine& engine) {
  if (!engine.createEnvironment) return base::fail(std::string(kInstallRuntime));
  return createWebView2View(window, options, std::move(events), engine, systemTextScale());
}

base::Result<WebView2Engine> findEngine(const RuntimeRegistry& registry) {
  auto in = processRuntimeSearchInputs(registry);
  if (!in) return std::unexpected(std::move(in.error()));
  auto runtimes = findRuntimes(*in);
  if (!runtimes) {
    using Reason = RuntimeSearchFailure::Reason;
    const std::string detail = fromWideLossy(runtimes.error().detail);
    switch (runtimes.error().reason) {
      case Reason::NotInstalled: return base::fail(std::string(kInstallRuntime));
      case Reason::TooOld:
        return std::unexpected(base::Error(std::string(kRepairRuntime))
                                   .context("the WebView2 Runtime found (" + detail + ") is older than " +
                                            fromWideLossy(kMinimumRuntimeVersion)));
      case Reason::EdgeBrowserFolder:
        return std::unexpected(hresultError(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                                            "the WebView2 browser folder " + detail +
                                                " is the Microsoft Edge browser's own, which cannot host web views"));
    }
    return base::fail(std::string(kInstallRuntime));
  }
  // A record whose library is gone or broken (a half-removed install) gives
  // way to the next; the first one's reason is the one reported.
  const LoaderOverrides overrides = loaderOverrides(*in);
  std::optional<base::Error> firstFailure;
  for (const auto& runtime : *runtimes) {
    auto create = loadRuntime(runtime, overrides);
    if (create) return WebView2Engine{std::move(*create), std::nullopt};
    if (!firstFailure) firstFailure = std::move(create.error());
  }
  return std::unexpected(base::Error(std::string(kRepairRuntime)).context(firstFailure->text()));
}

base::Result<WebView2Engine> findEngine() { return findEngine(SystemRuntimeRegistry()); }

base::Result<std::unique_ptr<EmbeddedView>> createEngineView(HWND window, const WindowOptions& options,
                                                             EmbeddedViewEvents events) {
  auto engine = findEngine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return createWebView2View(window, options, std::move(events), *engine);
}

}  // namespace korvel::platform::windows_backend
