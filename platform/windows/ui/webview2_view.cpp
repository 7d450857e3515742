#include "platform/windows/ui/webview2_view.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/large_buffers.h"
#include "platform/engine_recovery.h"
#include "platform/webview2_page_layer.h"
#include "platform/windows/com_object.h"
#include "platform/windows/ui/text_scale.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

using namespace wv2;

namespace {

constexpr wchar_t kDefaultArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// --- Recovery when an engine process ends -----------------------------------
// As Microsoft's guide to process failures says
// (https://learn.microsoft.com/microsoft-edge/webview2/concepts/process-related-events):
// when the browser process exits the view is closed for good and a new
// environment and controller are needed; when the main frame's renderer exits
// the view stays, on an error page, and Reload brings the page back; a
// renderer that stops answering is reported every few seconds while it stays so.
// More recoveries than platform::RecoveryBudget allows and the engine is
// taken as stopped: the window shows the page that says so, with its retry;
// when even that page's processes end, or a new engine cannot be made at all,
// nothing more is started and the window shows the stopped state itself
// (platform::EngineRecovery decides which).

// Why the engine's processes ended, in its own words and in plain ones.
std::string processFailedReason(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "the browser process exited (COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "the page's renderer process exited (COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "the page's renderer process stopped responding (COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)";
    default: return "an engine process failed (process failed kind " + std::to_string(static_cast<int>(kind)) + ")";
  }
}

// How long a renderer that stopped answering gets before its page is loaded
// again; a message from the page in between shows it answers after all.
constexpr UINT kUnresponsiveWaitMs = 3'000;

// The colour the engine paints before a page does, for runtimes that cannot
// take it before the controller exists: read from our own process's
// environment when the engine starts, and stronger than the controller
// options' colour where both are given
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller2#put_defaultbackgroundcolor,
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controlleroptions3).
constexpr wchar_t kBackgroundVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

// Sets an environment variable of this process for a while, then puts back
// what was there (so that the programs the shell starts do not inherit it).
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
      std::wstring old(size, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), size));
      previous_ = std::move(old);
    }
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> previous_;
};

// A colour as the variable spells it: AARRGGBB in hexadecimal.
std::wstring variableColour(const COREWEBVIEW2_COLOR& c) {
  wchar_t text[9];
  std::swprintf(text, 9, L"%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
  return text;
}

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
    KillTimer(window_, laterId());
    cancelDownloads();
    if (controller_) controller_->Close();
  }

  // Starts the engine: `o.darkTheme` is the window's theme as it opens.
  base::Result<void> start(const WebView2Engine& engine, const WindowOptions& o) {
    engine_ = engine;
    data_ = dataFolder(o.dataFolderName);
    dark_ = o.darkTheme;
    return createEnvironment();
  }

  base::Result<void> createEnvironment() {
    Ref<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(kDefaultArguments, userInterfaceLanguage()));
    const auto& engine = engine_;
    const auto& data = data_;
    // Until the controller exists (its completion ends it).
    backgroundVariable_.emplace(kBackgroundVariable, variableColour(background()));
    std::weak_ptr<bool> alive = alive_;
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
        [this, alive](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          if (alive.expired() || !*alive.lock()) return S_OK;
          if (FAILED(hr) || !environment) {
            backgroundVariable_.reset();
            return fail(hr, "failed to create the web view environment"), S_OK;
          }
          environment->AddRef();
          environment_ = Ref<ICoreWebView2Environment>(environment);
          createController();
          return S_OK;
        });
    const HRESULT hr = engine.createEnvironment(engine.browserFolder ? engine.browserFolder->c_str() : nullptr,
                                                data ? data->c_str() : nullptr, options.get(), done.get());
    if (FAILED(hr)) {
      backgroundVariable_.reset();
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
    if (recovering_ || recovery_.halted()) return;  // for the document that was lost with its engine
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
    if (!view_ || recovery_.halted()) return;  // nothing is started while the window shows it stopped
    if (auto wide = toWide(html)) view_->NavigateToString(wide->c_str());
  }

  void setBounds(const RECT& client) override {
    bounds_ = client;
    if (controller_) controller_->put_Bounds(client);
  }
  void setVisible(bool visible) override {
    visible_ = visible;
    if (controller_ && !recovery_.halted()) controller_->put_IsVisible(visible);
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
    if (controller_ && !recovery_.halted()) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // "Try again" on the window's stopped state: the address shown loads
  // again, in the view that stayed when only its renderer ended, else in a
  // new engine.
  void startAgain() override {
    if (recovery_.tryAgain() != EngineStep::Restart) return;
    if (view_ && !engineGone_) {
      controller_->put_IsVisible(visible_);
      if (auto wide = toWide(shownUrl_)) view_->Navigate(wide->c_str());
      return;
    }
    engineGone_ = false;
    if (controller_) controller_->Close();
    view_ = {};
    controller_ = {};
    environment_ = {};
    recovering_ = true;
    ready_ = false;
    if (auto ok = createEnvironment(); !ok) fail(E_FAIL, "failed to start the web view again");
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

  // Start-up cannot go on; or, for an engine being brought back, it stays
  // stopped: the window lives on without a page, showing that it stopped (and
  // drops what is meant for a page).
  void fail(HRESULT hr, std::string_view what) {
    if (recovering_) {
      recovering_ = false;
      if (recovery_.processesEnded(GetTickCount64(), true) == EngineStep::Halt)
        halt(true, "the engine could not be started again: " + hresultError(hr, what).text());
      return;
    }
    if (events_.onFailed) events_.onFailed(hresultError(hr, what));
  }

  // The colour the engine paints until the page does: the window's own.
  COREWEBVIEW2_COLOR background() const {
    return dark_ ? COREWEBVIEW2_COLOR{255, 0x20, 0x20, 0x20} : COREWEBVIEW2_COLOR{255, 255, 255, 255};
  }

  // The controller, with the window's background from its first frame where
  // the runtime takes options (ICoreWebView2Environment10 and
  // ICoreWebView2ControllerOptions3); the environment variable covers the others.
  void createController() {
    std::weak_ptr<bool> alive = alive_;
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
        [this, alive](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          if (alive.expired() || !*alive.lock()) {
            if (controller) controller->Close();
            return S_OK;
          }
          backgroundVariable_.reset();
          if (FAILED(hr) || !controller) return controllerFailed(FAILED(hr) ? hr : E_POINTER), S_OK;
          controller->AddRef();
          controller_ = Ref<ICoreWebView2Controller>(controller);
          setUp();
          return S_OK;
        });
    HRESULT hr = E_NOINTERFACE;
    if (auto withOptions = environment_.as<ICoreWebView2Environment10>()) {
      Ref<ICoreWebView2ControllerOptions> options;
      if (SUCCEEDED(withOptions->CreateCoreWebView2ControllerOptions(options.put())) && options) {
        if (auto early = options.as<ICoreWebView2ControllerOptions3>()) early->put_DefaultBackgroundColor(background());
        hr = withOptions->CreateCoreWebView2ControllerWithOptions(window_, options.get(), done.get());
      }
    }
    if (hr == E_NOINTERFACE) hr = environment_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(hr)) controllerFailed(hr);
  }

  // A controller that could not be made is tried once more from a new
  // environment, as the environment's reference advises
  // (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions);
  // not for ERROR_INVALID_STATE (a browser process of the same data folder
  // runs with other options), which a second try would meet again.
  void controllerFailed(HRESULT hr) {
    backgroundVariable_.reset();
    if (controllerRetried_ || hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
      return fail(hr, "failed to create the web view");
    controllerRetried_ = true;
    later([this, hr] {
      environment_ = {};
      if (!createEnvironment()) fail(hr, "failed to create the web view");
    }, 0);
  }

  // Runs `task` on this thread once the window's loop turns, after `ms`
  // milliseconds, outside whatever handler is running now; one at a time (a
  // newer one replaces it).
  void later(std::function<void()> task, UINT ms) {
    later_ = std::move(task);
    SetTimer(window_, laterId(), ms, &WebView2View::runLater);
  }
  UINT_PTR laterId() const { return reinterpret_cast<UINT_PTR>(this); }
  static void CALLBACK runLater(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    auto* self = reinterpret_cast<WebView2View*>(id);  // the view kills its timer when it goes
    if (auto task = std::exchange(self->later_, nullptr)) task();
  }

  enum class Recovery { Reload, NewEngine };

  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        return recover(Recovery::NewEngine, processFailedReason(kind));
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        return recover(Recovery::Reload, processFailedReason(kind));
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        if (unresponsive_ || recovery_.halted()) return;  // already waiting, or nothing is brought back
        unresponsive_ = true;
        later([this, kind] {
          if (std::exchange(unresponsive_, false)) recover(Recovery::Reload, processFailedReason(kind));
        }, kUnresponsiveWaitMs);
        return;
      default: return;  // a frame's or a helper's process: the page goes on
    }
  }

  // The page is gone with its process: what was meant for it is dropped, and
  // the address shown comes back, unless the engine has failed too often.
  void recover(Recovery how, std::string reason) {
    const EngineStep step = recovery_.processesEnded(GetTickCount64());
    pendingScripts_.clear();
    unresponsive_ = false;
    if (step == EngineStep::Nothing || step == EngineStep::Restart) {  // halted already
      engineGone_ = engineGone_ || how == Recovery::NewEngine;  // the view went with its browser
      return;
    }
    if (step == EngineStep::Halt) return halt(how == Recovery::NewEngine || !view_, std::move(reason));
    const bool stopped = step == EngineStep::ShowStoppedPage;
    if (how == Recovery::Reload && view_) {
      if (stopped) return engineStopped();
      view_->Reload();
      return;
    }
    // The closed view's replacement is made outside the handler that
    // reported its end.
    recovering_ = true;
    ready_ = false;
    later([this, stopped] {
      showStoppedPage_ = stopped;
      if (controller_) controller_->Close();
      view_ = {};
      controller_ = {};
      environment_ = {};
      if (auto ok = createEnvironment(); !ok) fail(E_FAIL, "failed to start the web view again");  // stays stopped
    }, 0);
  }

  void engineStopped() {
    recovering_ = false;
    if (events_.onEngineStopped) events_.onEngineStopped(shownUrl_);
  }

  // Nothing more is started by itself: the view is hidden (its engine, when
  // `gone`, is not used again) and the window shows that it stopped.
  void halt(bool gone, std::string reason) {
    engineGone_ = engineGone_ || gone;
    recovering_ = false;
    showStoppedPage_ = false;
    unresponsive_ = false;
    pendingScripts_.clear();
    if (controller_ && !gone) controller_->put_IsVisible(FALSE);  // a closed one shows nothing anyway
    if (events_.onEngineHalted) events_.onEngineHalted(reason);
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
    // The page's background until it paints, from now on with the theme:
    // the window's own.
    if (auto c2 = controller_.as<ICoreWebView2Controller2>()) c2->put_DefaultBackgroundColor(background());
    // Made in the active window: the keyboard goes to the page at once (the
    // window held it until now).
    if (GetActiveWindow() == window_) focus();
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

  // The start address, or after a new engine the address that was shown (or
  // the page that says the engine stopped).
  void navigate() {
    const bool restarted = recovering_;
    recovering_ = false;
    if (std::exchange(showStoppedPage_, false)) {
      ready_ = true;
      return engineStopped();
    }
    if (auto wide = toWide(restarted ? shownUrl_ : startUrl_)) view_->Navigate(wide->c_str());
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
              unresponsive_ = false;  // its renderer answers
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
    view_->add_ProcessFailed(
        callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            [this, live](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (live() && args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) processFailed(kind);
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
                const std::string url = currentUrl();
                if (url.starts_with("http://") || url.starts_with("https://")) {
                  shownUrl_ = url;
                  recovery_.webPageShown();  // the engine shows pages again
                }
                if (events_.onLoadFinished) events_.onLoadFinished(url);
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
    subscribeDownloads();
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

  // Downloads. The engine says neither which frame started a download nor
  // which document, so the view remembers where frames navigate: a download
  // of an address a frame was navigating to is a frame's. Any other is taken
  // for the top-level document's, which may then ask the user.
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_4#add_downloadstarting
  void subscribeDownloads() {
    EventRegistrationToken token{};
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] { return !alive.expired() && *alive.lock(); };
    view_->add_FrameNavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
            [this, live](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              if (!live() || !args || FAILED(args->get_Uri(&uri))) return S_OK;
              frameNavigations_.push_back(takeCoString(uri));
              if (frameNavigations_.size() > kFrameNavigationsKept) frameNavigations_.erase(frameNavigations_.begin());
              return S_OK;
            })
            .get(),
        &token);
    auto v4 = view_.as<ICoreWebView2_4>();
    if (!v4) return;  // an engine from before downloads could be handled: it has no downloads either
    v4->add_DownloadStarting(
        callback<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
            [this, live](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              if (!args) return S_OK;
              if (!live()) return args->put_Cancel(TRUE);
              onDownloadStarting(args);
              return S_OK;
            })
            .get(),
        &token);
  }

  void onDownloadStarting(ICoreWebView2DownloadStartingEventArgs* args) {
    Ref<ICoreWebView2DownloadOperation> operation;
    LPWSTR uri = nullptr, proposed = nullptr;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation || FAILED(operation->get_Uri(&uri)))
      return void(args->put_Cancel(TRUE));
    const std::wstring wideUri = takeCoString(uri);
    if (FAILED(args->get_ResultFilePath(&proposed))) proposed = nullptr;
    const std::wstring proposedPath = takeCoString(proposed);
    const bool fromFrame =
        std::find(frameNavigations_.begin(), frameNavigations_.end(), wideUri) != frameNavigations_.end();
    DownloadRequest request{currentUrl(), !fromFrame, fromWideLossy(wideUri),
                            fromWideLossy(proposedPath.substr(proposedPath.find_last_of(L"\\/") + 1))};
    const DownloadPlan plan = events_.onDownload ? events_.onDownload(request) : DownloadPlan{};
    if (!plan.allowed || !events_.chooseDownloadPath) {
      args->put_Cancel(TRUE);
      if (!plan.warning.empty()) evaluateScript("console.warn(" + base::jsonStringLiteral(plan.warning) + ");");
      return;
    }
    // No download UI of the engine's; the download waits for the user's answer.
    args->put_Handled(TRUE);
    Ref<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return void(args->put_Cancel(TRUE));
    args->AddRef();
    Ref<ICoreWebView2DownloadStartingEventArgs> kept(args);
    std::weak_ptr<bool> alive = alive_;
    events_.chooseDownloadPath(plan.fileName, [this, alive, kept, deferral, operation](std::optional<std::string> path) {
      const bool live = !alive.expired() && *alive.lock();
      auto wide = path && live ? toWide(*path) : std::nullopt;
      // The dialog asked before replacing a file, so a path it gives may name one.
      if (wide && SUCCEEDED(kept->put_ResultFilePath(wide->c_str()))) {
        downloads_.push_back(operation);
      } else {
        kept->put_Cancel(TRUE);
      }
      deferral->Complete();
    });
  }

  // A download still running when the view goes is cancelled; the engine
  // removes the part it wrote, which it keeps under another name until the
  // download completes.
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2downloadoperation#cancel
  void cancelDownloads() {
    for (auto& operation : std::exchange(downloads_, {})) {
      COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
      if (SUCCEEDED(operation->get_State(&state)) && state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
        operation->Cancel();
    }
  }

  static constexpr std::size_t kFrameNavigationsKept = 64;

  HWND window_;
  EmbeddedViewEvents events_;
  WebView2Engine engine_;
  std::optional<std::wstring> data_;  // the engine's data folder (none: the engine's choice)
  std::string startUrl_;
  std::string shownUrl_ = startUrl_;  // the last web address loaded, which a new engine loads again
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
  std::optional<ScopedVariable> backgroundVariable_;  // while an engine starts
  bool controllerRetried_ = false;
  std::function<void()> later_;     // see later()
  EngineRecovery recovery_;
  bool recovering_ = false;         // a new engine is on its way; the old document is gone
  bool engineGone_ = false;         // halted with no engine to load in: "Try again" makes a new one
  bool showStoppedPage_ = false;    // the new engine shows the page that says it stopped
  bool unresponsive_ = false;       // the renderer stopped answering; a reload waits
  std::vector<std::wstring> frameNavigations_;  // the latest, oldest first
  std::vector<Ref<ICoreWebView2DownloadOperation>> downloads_;  // saving where the user chose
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
