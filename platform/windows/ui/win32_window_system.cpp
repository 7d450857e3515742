#include "platform/windows/ui/win32_window_system.h"

#include <dwmapi.h>
#include <knownfolders.h>
#include <shellscalingapi.h>
#include <shlobj.h>
#include <windows.h>

#include <cmath>
#include <cwchar>
#include <optional>
#include <vector>

#include "platform/window_placement.h"
#include "platform/windows/ui/embedded_view.h"
#include "platform/windows/ui/stopped_panel.h"
#include "platform/windows/ui/webview2_view.h"
#include "platform/windows/ui/win32_clipboard.h"
#include "platform/windows/ui/win32_dialogs.h"
#include "platform/windows/ui/win32_main_thread.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// The user's Downloads folder, where the save dialog for a download starts;
// nothing when the system has none (the dialog then starts where it likes).
std::optional<std::string> downloadsFolder() {
  PWSTR path = nullptr;
  std::optional<std::string> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    folder = fromWide(path);
  if (path) CoTaskMemFree(path);
  return folder;
}

constexpr wchar_t kWindowClass[] = L"KorvelWindow";
constexpr int kAppIconId = 32512;  // the executable's icon group
constexpr UINT kBaseDpi = USER_DEFAULT_SCREEN_DPI;
// DWM's dark frame: attribute 20 from Windows 10 20H1 on, 19 before it.
constexpr DWORD kDarkFrameAttribute = 20;
constexpr DWORD kDarkFrameAttributeBefore20H1 = 19;
constexpr COLORREF kDarkBackground = RGB(0x20, 0x20, 0x20);

// Whether the user's apps theme is dark (Settings > Personalisation > Colours).
bool systemPrefersDark() {
  DWORD value = 1, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return false;
  return value == 0;
}

int toPhysical(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / kBaseDpi)); }

// An icon from 32-bit RGBA pixels: a colour bitmap in the system's BGRA order
// and an empty mask (the alpha channel carries the shape).
HICON iconFromRgba(const std::vector<std::uint8_t>& rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

std::optional<MonitorInfo> describeMonitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  MonitorInfo m;
  if (info.szDevice[0]) m.name = fromWideLossy(info.szDevice);
  const RECT& r = info.rcMonitor;
  m.position = {r.left, r.top};
  m.size = {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
  UINT dpiX = kBaseDpi, dpiY = kBaseDpi;
  if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY) == S_OK && dpiX) m.scaleFactor = double(dpiX) / kBaseDpi;
  return m;
}

class Win32Window final : public NativeWindow {
 public:
  Win32Window(std::string label, WindowCallbacks callbacks, MainThread& ui)
      : label_(std::move(label)), callbacks_(std::move(callbacks)), ui_(ui) {}
  ~Win32Window() override { destroy(); }

  base::Result<void> create(const WindowOptions& o, const EmbeddedViewFactory& factory) {
    darkTheme_ = o.darkTheme;
    systemDark_ = systemPrefersDark();
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!o.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!o.decorations) style = (style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP;
    const DWORD exStyle = 0;
    const UINT systemDpi = GetDpiForSystem();
    const SIZE size = outerSizeFor(o.width, o.height, style, exStyle, systemDpi);
    auto title = toWide(o.title).value_or(L"");
    HWND window = CreateWindowExW(exStyle, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                                  size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window) return std::unexpected(lastError().context("failed to create the window"));
    // The window may have opened on a monitor of another scale than the system's.
    if (const UINT dpi = GetDpiForWindow(window); dpi && dpi != systemDpi) {
      const SIZE scaled = outerSizeFor(o.width, o.height, style, exStyle, dpi);
      SetWindowPos(window, nullptr, 0, 0, scaled.cx, scaled.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    setIcons(o);
    stopped_ = std::make_unique<StoppedPanel>(window_, o.stoppedNotice);
    if (darkTheme_ || systemDark_) applyDarkFrame(true);
    if (o.center) centre();
    if (o.visible) {
      ShowWindow(window_, SW_SHOW);
      UpdateWindow(window_);
      SetForegroundWindow(window_);  // a new window takes the focus
    }

    EmbeddedViewEvents events;
    // The bridge judges a message by the page that sent it: while one is
    // delivered, that page's URL is the window's current URL.
    events.onMessage = [this](std::string_view sourceUrl, std::string_view text) {
      if (!callbacks_.onMessage) return;
      messageSource_ = std::string(sourceUrl);
      callbacks_.onMessage(text);
      messageSource_.reset();
    };
    events.onPageClose = [this] { destroy(); };
    events.onLoadFinished = [this](const std::string& url) {
      if (callbacks_.onLoadFinished) callbacks_.onLoadFinished(url);
    };
    events.onNetworkFailure = [this](const std::string& url, NetworkFailure why) {
      if (callbacks_.onNetworkFailure) callbacks_.onNetworkFailure(url, why);
    };
    events.onFailed = [this](const base::Error& error) {
      if (callbacks_.onEngineFailed) callbacks_.onEngineFailed(error);
    };
    events.onEngineStopped = [this](const std::string& url) {
      if (callbacks_.onEngineStopped) callbacks_.onEngineStopped(url);
    };
    // Nothing more is started: the window's own controls say it stopped.
    events.onEngineHalted = [this](const std::string& reason) {
      RECT client{};
      GetClientRect(window_, &client);
      stopped_->show(client, isDark());
      InvalidateRect(window_, nullptr, TRUE);  // where the view was
      if (callbacks_.onEngineHalted) callbacks_.onEngineHalted(reason);
    };
    events.onDownload = [this](const DownloadRequest& request) {
      return callbacks_.onDownload ? callbacks_.onDownload(request) : DownloadPlan{};
    };
    events.chooseDownloadPath = [this](const std::string& fileName,
                                       std::function<void(std::optional<std::string>)> done) {
      FileDialogPlan plan;
      plan.mode = FileDialogMode::Save;  // the system's save dialog asks before it replaces a file
      plan.caption = kSaveDownloadCaption;
      plan.startFolder = downloadsFolder();
      plan.fileName = fileName;
      showFileDialog(plan, [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
        done(paths && paths->size() == 1 ? std::optional(paths->front()) : std::nullopt);
      });
    };
    // The view starts with the window's theme as it is (the user's, or the
    // program's own choice), for the colour of its first frames.
    WindowOptions viewOptions = o;
    viewOptions.darkTheme = isDark();
    auto view = factory(window_, viewOptions, std::move(events));
    if (!view) {
      callbacks_ = {};  // the window never existed for the application
      destroy();
      return std::unexpected(std::move(view.error()));
    }
    view_ = std::move(*view);
    view_->setDark(isDark());
    view_->setScale(scaleFactor());
    RECT client{};
    GetClientRect(window_, &client);
    view_->setBounds(client);
    view_->setVisible(o.visible);
    return {};
  }

  const std::string& label() const override { return label_; }
  std::string currentUrl() const override {
    if (messageSource_) return *messageSource_;
    return view_ ? view_->currentUrl() : std::string();
  }
  void evaluateScript(std::string script) override {
    if (view_) view_->evaluateScript(std::move(script));
  }
  void evaluateReply(std::string script, std::function<void()> failed) override {
    if (view_) view_->evaluateReply(std::move(script), std::move(failed));
  }
  // Every view here is WebView2's, whose pages run on V8.
  std::uint64_t maxScriptLength() const override { return kV8MaxString; }

  void destroy() override {
    if (window_) DestroyWindow(window_);  // WM_DESTROY clears the handle
  }
  void showDocument(const std::string& html) override {
    if (view_) view_->showDocument(html);
  }

  double scaleFactor() const override {
    const UINT dpi = window_ ? GetDpiForWindow(window_) : 0;
    return dpi ? double(dpi) / kBaseDpi : 1.0;
  }
  PhysicalPosition innerPosition() const override {
    POINT p{0, 0};
    if (window_) ClientToScreen(window_, &p);
    return {p.x, p.y};
  }
  PhysicalPosition outerPosition() const override {
    RECT r = windowRect();
    return {r.left, r.top};
  }
  PhysicalSize innerSize() const override {
    RECT r{};
    if (window_) GetClientRect(window_, &r);
    return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
  }
  PhysicalSize outerSize() const override {
    RECT r = windowRect();
    return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
  }
  WindowFlags flags() const override {
    WindowFlags f;
    if (!window_) return f;
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    f.minimized = IsIconic(window_);
    f.maximized = IsZoomed(window_);
    f.focused = GetForegroundWindow() == window_;
    f.decorated = (style & WS_CAPTION) == WS_CAPTION;
    f.resizable = (style & WS_THICKFRAME) != 0;
    f.maximizable = (style & WS_MAXIMIZEBOX) != 0;
    f.minimizable = (style & WS_MINIMIZEBOX) != 0;
    HMENU menu = GetSystemMenu(window_, FALSE);
    f.closable = !menu || !(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED));
    f.visible = IsWindowVisible(window_);
    // Full screen: no frame, and covering its whole monitor.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    const RECT r = windowRect();
    f.fullscreen = !f.decorated && GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info) &&
                   EqualRect(&r, &info.rcMonitor);
    return f;
  }
  std::string title() const override {
    if (!window_) return {};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window_, text.data(), static_cast<int>(text.size()))));
    return fromWideLossy(text);
  }
  bool isDark() const override { return darkTheme_ || systemDark_; }
  std::optional<MonitorInfo> currentMonitor() const override {
    if (!window_) return std::nullopt;
    return describeMonitor(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
  }
  void showFileDialog(const FileDialogPlan& plan, FileDialogDone done) override {
    if (!window_) return done(std::nullopt);
    windows_backend::showFileDialog(window_, plan, std::move(done), ui_);
  }
  void showMessageBox(const MessageBoxPlan& plan, MessageBoxDone done) override {
    if (!window_) return done(0);
    windows_backend::showMessageBox(window_, plan, std::move(done), ui_);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) return self->handle(message, w, l);
    return DefWindowProcW(window, message, w, l);
  }

 private:
  static SIZE outerSizeFor(double width, double height, DWORD style, DWORD exStyle, UINT dpi) {
    RECT r{0, 0, toPhysical(width, dpi), toPhysical(height, dpi)};
    AdjustWindowRectExForDpi(&r, style, FALSE, exStyle, dpi);
    return {r.right - r.left, r.bottom - r.top};
  }

  RECT windowRect() const {
    RECT r{};
    if (window_) GetWindowRect(window_, &r);
    return r;
  }

  // The frame fitted into the work area of the monitor it opened on (the
  // monitor less the taskbar and the desktop's bars), keeping its size
  // wherever it fits, and centred there: caption and buttons stay in reach.
  void centre() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info)) return;
    const RECT& w = info.rcWork;
    const RECT outer = windowRect();
    const PhysicalRect r =
        fitCentred({static_cast<std::uint32_t>(outer.right - outer.left), static_cast<std::uint32_t>(outer.bottom - outer.top)},
                   {w.left, w.top, static_cast<std::uint32_t>(w.right - w.left), static_cast<std::uint32_t>(w.bottom - w.top)});
    SetWindowPos(window_, nullptr, r.x, r.y, static_cast<int>(r.width), static_cast<int>(r.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void setIcons(const WindowOptions& o) {
    // The executable's own icon at each size the system asks for; the
    // window's pixels when the program carries none.
    HINSTANCE module = GetModuleHandleW(nullptr);
    for (auto [which, metricX, metricY] : {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
                                           std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
      auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON,
                                                GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_SHARED));
      if (!icon) {
        if (!ownIcon_) ownIcon_ = iconFromRgba(o.iconRgba, o.iconSize);
        icon = ownIcon_;
      }
      if (icon) SendMessageW(window_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
  }

  void applyDarkFrame(bool dark) {
    const BOOL value = dark;
    if (FAILED(DwmSetWindowAttribute(window_, kDarkFrameAttribute, &value, sizeof value)))
      DwmSetWindowAttribute(window_, kDarkFrameAttributeBefore20H1, &value, sizeof value);
  }

  LRESULT handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case WM_CLOSE:
        if (callbacks_.onCloseRequested && callbacks_.onCloseRequested()) return 0;  // a page keeps it open
        DestroyWindow(window_);
        return 0;
      case WM_DESTROY: {
        view_.reset();
        stopped_.reset();
        window_ = nullptr;
        if (ownIcon_) DestroyIcon(ownIcon_);
        ownIcon_ = nullptr;
        auto callbacks = std::move(callbacks_);
        callbacks_ = {};
        if (callbacks.onDestroyed) callbacks.onDestroyed();
        return 0;
      }
      case WM_SIZE: {
        RECT client{0, 0, LOWORD(l), HIWORD(l)};
        if (view_) {
          view_->setBounds(client);
          view_->setVisible(w != SIZE_MINIMIZED);
        }
        if (stopped_) stopped_->layout(client);
        if (callbacks_.onResized) callbacks_.onResized(LOWORD(l), HIWORD(l));
        return 0;
      }
      case WM_MOVING:
        // While the window is dragged (without its contents shown, WM_MOVE
        // comes only at the end): the engine's pop-ups follow it.
        if (view_) view_->parentMoved();
        break;
      case WM_MOVE: {
        if (view_) view_->parentMoved();
        if (callbacks_.onMoved) {
          const RECT r = windowRect();
          callbacks_.onMoved(r.left, r.top);
        }
        return 0;
      }
      case WM_ACTIVATE: {
        // The system's handling first: it gives the window itself the focus,
        // which it keeps while there is no view; the view then takes it.
        const LRESULT result = DefWindowProcW(window_, message, w, l);
        const bool active = LOWORD(w) != WA_INACTIVE;
        if (active) focusContent();
        if (active != focused_) {
          focused_ = active;
          if (callbacks_.onFocusChanged) callbacks_.onFocusChanged(active);
        }
        return result;
      }
      case WM_SETFOCUS:
        focusContent();
        return 0;
      case WM_COMMAND:
        // "Try again" on the stopped state: the view comes back and starts its engine.
        if (stopped_ && stopped_->shown() && StoppedPanel::isClick(w)) {
          stopped_->hide();
          if (view_) view_->startAgain();
          return 0;
        }
        break;
      case WM_CTLCOLORSTATIC:
        if (stopped_) {
          if (HBRUSH brush = stopped_->colourText(reinterpret_cast<HWND>(l), reinterpret_cast<HDC>(w)))
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
      // The session may end whenever the user wants; then the program ends
      // with it (the system ends a process that is still there after this).
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (w && callbacks_.onSessionEnding) callbacks_.onSessionEnding();
        return 0;
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        const double scale = double(HIWORD(w)) / kBaseDpi;
        if (view_) view_->setScale(scale);
        if (stopped_) {
          RECT client{};
          GetClientRect(window_, &client);
          stopped_->layout(client);
        }
        if (callbacks_.onScaleChanged) {
          const PhysicalSize size = innerSize();
          callbacks_.onScaleChanged(scale, size.width, size.height);
        }
        return 0;
      }
      case WM_SETTINGCHANGE:
        if (l && std::wcscmp(reinterpret_cast<const wchar_t*>(l), L"ImmersiveColorSet") == 0) themeMayHaveChanged();
        break;
      case WM_ERASEBKGND:
        if (isDark()) {
          RECT r{};
          GetClientRect(window_, &r);
          HBRUSH brush = CreateSolidBrush(kDarkBackground);
          FillRect(reinterpret_cast<HDC>(w), &r, brush);
          DeleteObject(brush);
          return 1;
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(window_, message, w, l);
  }

  // The keyboard goes to the page, or to "Try again" while the window shows it stopped.
  void focusContent() {
    if (stopped_ && stopped_->shown()) return stopped_->focus();
    if (view_) view_->focus();
  }

  void themeMayHaveChanged() {
    const bool dark = systemPrefersDark();
    if (dark == systemDark_) return;
    systemDark_ = dark;
    applyDarkFrame(isDark());
    if (view_) view_->setDark(isDark());
    if (stopped_ && stopped_->shown()) {
      RECT client{};
      GetClientRect(window_, &client);
      stopped_->show(client, isDark());
      InvalidateRect(window_, nullptr, TRUE);
    }
    if (callbacks_.onThemeChanged) callbacks_.onThemeChanged(dark);
  }

  std::string label_;
  WindowCallbacks callbacks_;
  MainThread& ui_;
  HWND window_ = nullptr;
  HICON ownIcon_ = nullptr;
  std::unique_ptr<EmbeddedView> view_;
  std::unique_ptr<StoppedPanel> stopped_;  // hidden until the engine is halted
  std::optional<std::string> messageSource_;  // while a page's message is delivered
  bool darkTheme_ = false, systemDark_ = false, focused_ = false;
};

bool registerWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = &Win32Window::windowProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.lpszClassName = kWindowClass;
    return RegisterClassExW(&c) != 0;
  }();
  return registered;
}

// The UI thread's COM apartment: the web engine, the shell's dialogs and the
// clipboard are apartment-threaded objects, made and called on this thread.
class UiApartment {
 public:
  UiApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~UiApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();  // S_FALSE (entered before) is left as often as S_OK
  }
  UiApartment(const UiApartment&) = delete;
  UiApartment& operator=(const UiApartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

class Win32WindowSystem final : public WindowSystem {
 public:
  explicit Win32WindowSystem(EmbeddedViewFactory factory) : factory_(std::move(factory)) {}
  HRESULT apartment() const { return apartment_.result(); }

  MainThread& mainThread() override { return mainThread_; }
  Win32MainThread& win32MainThread() { return mainThread_; }

  base::Result<std::shared_ptr<NativeWindow>> createWindow(const WindowOptions& options,
                                                           WindowCallbacks callbacks) override {
    auto window = std::make_shared<Win32Window>(options.label, std::move(callbacks), mainThread_);
    if (auto ok = window->create(options, factory_); !ok) return std::unexpected(std::move(ok.error()));
    return window;
  }

  std::vector<MonitorInfo> monitors() override {
    std::vector<MonitorInfo> list;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          if (auto m = describeMonitor(monitor)) reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(*m);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
  }
  std::optional<MonitorInfo> primaryMonitor() override {
    return describeMonitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
  }

  std::string localOrigin(std::string_view scheme) const override { return localOriginFor(scheme); }

  int run() override {
    const int status = runMessageLoop();
    mainThread_.close();
    return status;
  }
  void quit(int status) override { PostQuitMessage(status); }

 private:
  UiApartment apartment_;  // first in, last out: everything below lives inside it
  Win32MainThread mainThread_;
  EmbeddedViewFactory factory_;
};

}  // namespace

base::Result<std::unique_ptr<WindowSystem>> createWin32WindowSystem(EmbeddedViewFactory factory) {
  if (!registerWindowClass()) return std::unexpected(lastError().context("failed to register the window class"));
  auto system = std::make_unique<Win32WindowSystem>(std::move(factory));
  if (FAILED(system->apartment()))  // a thread that is in the multithreaded apartment already
    return std::unexpected(hresultError(system->apartment(), "failed to enter the UI thread's COM apartment"));
  if (!system->win32MainThread().window())
    return std::unexpected(lastError().context("failed to create the UI thread's message window"));
  return system;
}

base::Result<std::unique_ptr<WindowSystem>> createWin32WindowSystem() {
  return createWin32WindowSystem(&createEngineView);
}

std::shared_ptr<Clipboard> createWin32Clipboard(WindowSystem& windowSystem) {
  return createWin32Clipboard(static_cast<Win32WindowSystem&>(windowSystem).win32MainThread());
}

}  // namespace korvel::platform::windows_backend
