#include "platform/linux/gtk/gtk_window_system.h"

#include "base/large_buffers.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gtk/glib_main_thread.h"
#include "platform/linux/gtk/gtk_dialogs.h"
#include "platform/linux/gtk/gtk_downloads.h"
#include "platform/linux/gtk/gtk_monitors.h"
#include "platform/linux/gtk/gtk_stopped_panel.h"
#include "platform/engine_recovery.h"
#include "platform/random.h"
#include "platform/window_placement.h"

namespace korvel::platform::linux_backend {

namespace {

constexpr const char* kHandlerName = "korvel";

// The random text every message of the top-level document starts with. Frames
// see the engine's message handler too, but only the top-level document's
// injected script holds this text, so messages from any other frame are dropped.
std::string newFrameSecret() {
  std::uint8_t bytes[16];
  fillRandom(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "\x01";
  for (auto b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s + ":";
}

// Why a top-level load failed, when the network is the reason: none for a
// navigation that was cancelled or refused by a policy, for a local scheme, or
// for anything that is not about reaching a server.
std::optional<NetworkFailure> networkFailureOf(const char* uri, const GError* error) {
  if (!error || !uri) return std::nullopt;
  std::string_view u(uri);
  if (!u.starts_with("http://") && !u.starts_with("https://")) return std::nullopt;
  if (error->domain == G_RESOLVER_ERROR) return NetworkFailure::NameNotResolved;
  if (error->domain == G_TLS_ERROR) return NetworkFailure::SecureConnection;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return NetworkFailure::ConnectionRefused;
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED: return NetworkFailure::ConnectionReset;
      case G_IO_ERROR_TIMED_OUT: return NetworkFailure::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return NetworkFailure::Unreachable;
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_AUTH_FAILED: return NetworkFailure::Other;
      default: return std::nullopt;
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR &&
      (error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT))
    return NetworkFailure::Other;
  return std::nullopt;
}

// Why the web process ended, in the engine's words and in plain ones.
std::string terminationReason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "the web process crashed (WEBKIT_WEB_PROCESS_CRASHED)";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the web process exceeded its memory limit (WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the web process was ended on request (WEBKIT_WEB_PROCESS_TERMINATED_BY_API)";
  }
  return "the web process ended (termination reason " + std::to_string(static_cast<int>(reason)) + ")";
}

// The user's local application data folder: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::string> localDataRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share";
  return std::nullopt;  // the engine then chooses
}

// Whether the desktop's theme is a dark one: GTK names dark variants
// "Name-dark" (or "Name:dark" in the theme variable's form).
bool systemPrefersDark(GtkSettings* settings) {
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  std::string_view n = name ? name : "";
  bool dark = false;
  for (std::string_view suffix : {"-dark", ":dark"})
    if (n.size() >= suffix.size()) {
      std::string tail(n.substr(n.size() - suffix.size()));
      for (char& c : tail) c = static_cast<char>(g_ascii_tolower(c));
      dark = dark || tail == suffix;
    }
  g_free(name);
  return dark;
}

// A document the shell shows by itself (the offline and stopped pages) has no address.
bool isGeneratedDocument(std::string_view url) { return url.empty() || url == "about:blank"; }

class GtkNativeWindow final : public NativeWindow, public std::enable_shared_from_this<GtkNativeWindow> {
 public:
  GtkNativeWindow(std::string label, WindowCallbacks callbacks, std::string secret)
      : label_(std::move(label)), callbacks_(std::move(callbacks)), secret_(std::move(secret)) {}

  ~GtkNativeWindow() override { destroy(); }

  base::Result<void> create(const WindowOptions& o) {
    WebKitWebsiteDataManager* data = nullptr;
    if (o.dataFolderName) {
      if (auto root = localDataRoot()) {
        std::string dir = *root + "/" + *o.dataFolderName;
        data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                               (dir + "/cache").c_str(), nullptr);
      }
    }
    WebKitWebContext* context =
        data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);

    if (!o.localScheme.empty() && o.localContent) {
      localContent_ = o.localContent;
      webkit_web_context_register_uri_scheme(context, o.localScheme.c_str(), &GtkNativeWindow::onSchemeRequest, this,
                                             nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
      webkit_security_manager_register_uri_scheme_as_secure(security, o.localScheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, o.localScheme.c_str());
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    for (const auto& source : o.documentStartScripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    g_signal_connect(ucm, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(&GtkNativeWindow::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(ucm, kHandlerName);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
    g_object_unref(context);
    g_object_unref(ucm);
    if (!view_) return base::fail("failed to create the web view");

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, o.developerTools ? TRUE : FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, o.title.c_str());
    darkTheme_ = o.darkTheme;
    stoppedNotice_ = o.stoppedNotice;
    shownUrl_ = o.startUrl;
    gtk_window_set_default_size(window_, static_cast<int>(o.width), static_cast<int>(o.height));
    gtk_window_set_resizable(window_, o.resizable);
    gtk_window_set_decorated(window_, o.decorations);
    if (!o.iconRgba.empty()) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(o.iconRgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, o.iconSize,
                                                 o.iconSize, o.iconSize * 4, nullptr, nullptr);
      GdkPixbuf* copy = gdk_pixbuf_copy(icon);  // the window keeps its own pixels
      gtk_window_set_icon(window_, copy);
      g_object_unref(copy);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    downloads_ = std::make_unique<GtkDownloads>(view_, webkit_web_view_get_context(view_), window_,
                                                callbacks_.onDownload, [this] { return committedUrl_; });

    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::onDeleteEvent), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::onDestroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::onConfigure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::onFocusIn), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::onFocusOut), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkNativeWindow::onScale), this);
    g_signal_connect(view_, "close", G_CALLBACK(&GtkNativeWindow::onPageClose), this);
    systemDark_ = systemPrefersDark(gtk_settings_get_default());
    themeHandler_ = g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                                     G_CALLBACK(&GtkNativeWindow::onTheme), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::onLoadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(&GtkNativeWindow::onTlsFailure), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(&GtkNativeWindow::onUriChanged), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkNativeWindow::onWebProcessTerminated), this);

    gtk_widget_realize(GTK_WIDGET(window_));
    if (o.center) centre(o.width, o.height);
    if (o.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, o.startUrl.c_str());
    return {};
  }

  const std::string& label() const override { return label_; }

  // The URL of the document on show: while a navigation is still provisional
  // the engine already reports the URL being loaded, but messages still come
  // from the old document.
  std::string currentUrl() const override { return committedUrl_; }

  void evaluateScript(std::string script) override {
    if (!view_ || recovery_.halted()) return;  // no page, and none is started for it
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    base::recycle(std::move(script));  // the engine has its own copy
  }

  std::uint64_t maxScriptLength() const override { return kJavaScriptCoreMaxString; }

  void destroy() override {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));  // onDestroy clears the pointers
  }

  void showDocument(const std::string& html) override {
    if (view_ && !recovery_.halted()) webkit_web_view_load_html(view_, html.c_str(), nullptr);
  }

  double scaleFactor() const override { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

  PhysicalPosition innerPosition() const override {
    GdkWindow* gdk = gdkWindow();
    if (!gdk) return {};
    int x = 0, y = 0, scale = gdk_window_get_scale_factor(gdk);
    gdk_window_get_origin(gdk, &x, &y);
    return {x * scale, y * scale};
  }
  // The frame the window manager draws around the window; none without one.
  PhysicalPosition outerPosition() const override {
    GdkRectangle frame = frameExtents();
    return {frame.x, frame.y};
  }
  PhysicalSize innerSize() const override {
    GdkWindow* gdk = gdkWindow();
    if (!gdk) return {};
    int scale = gdk_window_get_scale_factor(gdk);
    return {static_cast<std::uint32_t>(gdk_window_get_width(gdk) * scale),
            static_cast<std::uint32_t>(gdk_window_get_height(gdk) * scale)};
  }
  PhysicalSize outerSize() const override {
    GdkRectangle frame = frameExtents();
    return {static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
  }
  WindowFlags flags() const override {
    WindowFlags f;
    GdkWindow* gdk = gdkWindow();
    if (!gdk) return f;
    GdkWindowState state = gdk_window_get_state(gdk);
    f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    f.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    f.focused = gtk_window_is_active(window_);
    f.decorated = gtk_window_get_decorated(window_);
    f.resizable = gtk_window_get_resizable(window_);
    f.maximizable = f.resizable;  // a window that cannot be resized cannot be maximised either
    f.minimizable = true;
    f.closable = gtk_window_get_deletable(window_);
    f.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    return f;
  }
  std::string title() const override {
    const char* title = window_ ? gtk_window_get_title(window_) : nullptr;
    return title ? title : "";
  }
  bool isDark() const override { return darkTheme_ || systemDark_; }
  std::optional<MonitorInfo> currentMonitor() const override {
    GdkWindow* gdk = gdkWindow();
    if (!gdk) return std::nullopt;
    return monitorInfo(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  }

  void showFileDialog(const FileDialogPlan& plan, FileDialogDone done) override {
    if (!window_) return done(std::nullopt);
    showFileChooser(window_, plan, drives_, std::move(done));
  }

  void showMessageBox(const MessageBoxPlan& plan, MessageBoxDone done) override {
    if (!window_) return done(0);
    showMessageDialog(window_, plan, std::move(done));
  }

 private:
  GdkWindow* gdkWindow() const { return window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr; }

  // The whole window with its frame, in physical pixels.
  GdkRectangle frameExtents() const {
    GdkRectangle frame{0, 0, 0, 0};
    GdkWindow* gdk = gdkWindow();
    if (!gdk) return frame;
    int scale = gdk_window_get_scale_factor(gdk);
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
  }

  // Fits the window into the work area of its monitor (the monitor less the
  // desktop's panels), keeping the size of (w, h) logical pixels wherever it
  // fits, and centres it there, so that its title bar stays in reach.
  void centre(double w, double h) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window_)));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);  // the monitor itself where the desktop marks no panels
    const PhysicalRect r = fitCentred({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)},
                                      {work.x, work.y, static_cast<std::uint32_t>(std::max(work.width, 1)),
                                       static_cast<std::uint32_t>(std::max(work.height, 1))});
    if (r.width != static_cast<std::uint32_t>(w) || r.height != static_cast<std::uint32_t>(h))
      gtk_window_resize(window_, static_cast<int>(r.width), static_cast<int>(r.height));
    gtk_window_move(window_, r.x, r.y);
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;  // only texts reach the bridge
    // Read with its length: a message may hold NUL characters.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string_view message(data ? data : "", data ? size : 0);
    bool fromTopDocument = message.starts_with(w->secret_);
    if (fromTopDocument && w->callbacks_.onMessage) {
      auto keep = w->shared_from_this();  // the handler may close the window
      w->callbacks_.onMessage(message.substr(w->secret_.size()));
    }
    g_bytes_unref(bytes);
  }

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    auto answer = w->localContent_(webkit_uri_scheme_request_get_uri(request));
    if (!answer) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = static_cast<std::uint8_t*>(g_memdup2(answer->body.data(), answer->body.size()));
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(answer->body.size()), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->status), answer->reason.c_str());
    // Once headers are set the engine takes the content type from them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Navigations read the type from here; fetches from the headers.
    if (!answer->headers.empty() && answer->headers.front().first == "content-type")
      webkit_uri_scheme_response_set_content_type(response, answer->headers.front().second.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    return (w->callbacks_.onCloseRequested && w->callbacks_.onCloseRequested()) ? TRUE : FALSE;
  }

  // The desktop's theme reaches the toolkit as a theme name (through XSETTINGS);
  // our own dark preference is the window's setting, not the desktop's.
  static void onTheme(GObject* settings, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    bool dark = systemPrefersDark(GTK_SETTINGS(settings));
    if (dark == w->systemDark_) return;
    w->systemDark_ = dark;
    if (w->callbacks_.onThemeChanged) w->callbacks_.onThemeChanged(dark);
  }

  static void onDestroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->downloads_.reset();  // a download still running goes with the window
    if (w->themeHandler_) g_signal_handler_disconnect(gtk_settings_get_default(), w->themeHandler_);
    w->themeHandler_ = 0;
    // A view put aside for the stopped state is no child of the window.
    if (w->panel_ && w->view_) {
      gtk_widget_destroy(GTK_WIDGET(w->view_));
      g_object_unref(w->view_);
    }
    w->panel_ = nullptr;
    w->window_ = nullptr;
    w->view_ = nullptr;
    if (w->callbacks_.onDestroyed) {
      auto callback = std::move(w->callbacks_.onDestroyed);
      w->callbacks_ = {};
      callback();
    }
  }

  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    int scale = w->window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(w->window_)) : 1;
    auto width = static_cast<std::uint32_t>(e->width * scale), height = static_cast<std::uint32_t>(e->height * scale);
    if (width != w->width_ || height != w->height_) {
      w->width_ = width;
      w->height_ = height;
      if (w->callbacks_.onResized) w->callbacks_.onResized(width, height);
    }
    if (e->x != w->x_ || e->y != w->y_) {
      w->x_ = e->x;
      w->y_ = e->y;
      if (w->callbacks_.onMoved) w->callbacks_.onMoved(e->x * scale, e->y * scale);
    }
    return FALSE;
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (w->callbacks_.onFocusChanged) w->callbacks_.onFocusChanged(true);
    return FALSE;
  }
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (w->callbacks_.onFocusChanged) w->callbacks_.onFocusChanged(false);
    return FALSE;
  }
  static void onScale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (w->callbacks_.onScaleChanged) w->callbacks_.onScaleChanged(w->scaleFactor(), w->width_, w->height_);
  }
  // Same-document navigations (history state, fragments) change the URL
  // without a load; a change during a provisional load is the load's own.
  static void onUriChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (w->provisional_) return;
    const char* uri = webkit_web_view_get_uri(view);
    w->committedUrl_ = uri ? uri : "";
  }
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    // A navigation that failed before its commit leaves the old document on show.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) w->provisional_ = false;
    w->loadFailed_ = true;
    std::optional<NetworkFailure> why = networkFailureOf(uri, error);
    if (w->untrustedServer_ && uri && *w->untrustedServer_ == uri) why = NetworkFailure::SecureConnection;
    w->untrustedServer_.reset();
    if (!why || !w->callbacks_.onNetworkFailure) return FALSE;  // the engine shows its own page, if any
    w->callbacks_.onNetworkFailure(uri, *why);
    return TRUE;
  }
  // A server whose certificate is not trusted: no exception is ever made, and
  // the load then fails as any other.
  static gboolean onTlsFailure(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer self) {
    if (uri) static_cast<GtkNativeWindow*>(self)->untrustedServer_ = uri;
    return FALSE;
  }
  // The web process of the page ended (a crash, its memory limit, someone
  // ending it): the page is gone, with whatever it waited for; the address it
  // showed loads again in a new one, a few times, before the window says the
  // engine stopped; and when even that page's process ends, nothing more is
  // started (see EngineRecovery).
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->provisional_ = false;
    switch (w->recovery_.processesEnded(static_cast<std::uint64_t>(g_get_monotonic_time() / 1000))) {
      case EngineStep::Recover: return webkit_web_view_reload(view);
      case EngineStep::ShowStoppedPage:
        if (w->callbacks_.onEngineStopped) w->callbacks_.onEngineStopped(w->shownUrl_);
        return;
      case EngineStep::Halt: return w->halt(terminationReason(reason));
      case EngineStep::Nothing:
      case EngineStep::Restart: return;
    }
  }

  // The stopped state in the toolkit's own widgets takes the view's place;
  // the view is kept, with no process, for "Try again".
  void halt(const std::string& reason) {
    if (!window_ || !view_ || panel_) return;
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    panel_ = newStoppedPanel(stoppedNotice_, [this] { tryAgain(); });
    gtk_container_add(GTK_CONTAINER(window_), panel_);
    gtk_widget_show_all(panel_);
    gtk_widget_grab_focus(stoppedPanelButton(panel_));
    if (callbacks_.onEngineHalted) callbacks_.onEngineHalted(reason);
  }

  // The user asked for the engine again: the view comes back and loads the
  // address it showed.
  void tryAgain() {
    if (recovery_.tryAgain() != EngineStep::Restart || !window_ || !panel_) return;
    gtk_widget_destroy(std::exchange(panel_, nullptr));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_object_unref(view_);  // the window holds it again
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, shownUrl_.c_str());
  }

  static void onPageClose(WebKitWebView*, gpointer self) {
    // The page asked to close its own window: no close request is raised.
    static_cast<GtkNativeWindow*>(self)->destroy();
  }
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) w->provisional_ = true;
    if (event == WEBKIT_LOAD_COMMITTED) {
      w->provisional_ = false;
      const char* uri = webkit_web_view_get_uri(view);
      w->committedUrl_ = uri ? uri : "";
      if (!isGeneratedDocument(w->committedUrl_)) w->shownUrl_ = w->committedUrl_;
    }
    // The end of a load that failed (load-failed came first) loaded nothing.
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(w->loadFailed_, false)) return;
    if (event == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(view);
      const std::string url = uri ? uri : "";
      if (!isGeneratedDocument(url)) w->recovery_.webPageShown();  // the engine shows pages again
      if (w->callbacks_.onLoadFinished) w->callbacks_.onLoadFinished(url);
    }
  }

  std::string label_;
  WindowCallbacks callbacks_;
  std::string secret_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  SchemeHandler localContent_;
  gulong themeHandler_ = 0;
  bool systemDark_ = false;
  bool darkTheme_ = false;  // the window's own theme setting
  DriveMap drives_;         // how dialogs name the files picked
  std::string committedUrl_;  // the document on show; see currentUrl()
  bool provisional_ = false;  // a navigation has started and not yet committed
  bool loadFailed_ = false;  // the load that is ending failed
  std::optional<std::string> untrustedServer_;  // the load that failed on a certificate, until it ends
  std::string shownUrl_;  // the last address loaded (not a document of the shell's own): "Try again" loads it
  EngineRecovery recovery_;  // after the web process ended
  StoppedNotice stoppedNotice_;
  GtkWidget* panel_ = nullptr;  // the stopped state, in the view's place while the engine is halted
  std::uint32_t width_ = 0, height_ = 0;
  int x_ = -1000000, y_ = -1000000;
  std::unique_ptr<GtkDownloads> downloads_;
};

class GtkWindowSystem final : public WindowSystem {
 public:
  GtkWindowSystem() : loop_(g_main_loop_new(nullptr, FALSE)) {
    // A polite request to end (logout, `kill`) ends the loop as the last window's
    // close does, so that the usual shutdown runs.
    for (int signal : {SIGTERM, SIGINT}) signalSources_.push_back(g_unix_signal_add(signal, &onSignal, this));
  }
  ~GtkWindowSystem() override {
    for (guint source : signalSources_) g_source_remove(source);
    mainThread_.close();
    g_main_loop_unref(loop_);
  }

  MainThread& mainThread() override { return mainThread_; }
  std::vector<MonitorInfo> monitors() override { return allMonitors(); }
  std::optional<MonitorInfo> primaryMonitor() override { return linux_backend::primaryMonitor(); }

  base::Result<std::shared_ptr<NativeWindow>> createWindow(const WindowOptions& options,
                                                           WindowCallbacks callbacks) override {
    // Pages see the window's theme from their first paint: the engine follows
    // the toolkit's dark preference, which must be set before the view exists.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", options.darkTheme ? TRUE : FALSE,
                 nullptr);
    WindowOptions o = options;
    std::string secret = newFrameSecret();
    o.documentStartScripts.insert(o.documentStartScripts.begin(), webViewLayerScript(secret));
    auto window = std::make_shared<GtkNativeWindow>(o.label, std::move(callbacks), secret);
    if (auto ok = window->create(o); !ok) return std::unexpected(ok.error());
    return window;
  }

  int run() override {
    g_main_loop_run(loop_);
    return status_;
  }

  void quit(int status) override {
    status_ = status;
    mainThread_.close();  // replies and events for the pages end with the loop
    g_main_loop_quit(loop_);
  }

 private:
  // The web view layer's script, first in the top-level document: window.ipc
  // posts through the engine's handler, prefixed with the secret that only
  // this closure holds, and the edge-resize mouse messages.
  static std::string webViewLayerScript(const std::string& secret) {
    return "(function () {\n"
           "  var handler = window.webkit.messageHandlers." + std::string(kHandlerName) + ";\n"
           "  var post = handler.postMessage.bind(handler);\n"
           "  var secret = '\\u0001" + secret.substr(1, secret.size() - 2) + ":';\n"
           "  Object.defineProperty(window, 'ipc', { value: Object.freeze({\n"
           "    postMessage: function (s) { post(typeof s === 'string' ? secret + s : s); }\n"
           "  }) });\n"
           "  window.addEventListener('mousedown', function (e) {\n"
           "    if (e.buttons === 1) window.ipc.postMessage('__WEBVIEW_LEFT_MOUSE_DOWN__');\n"
           "  });\n"
           "  window.addEventListener('mousemove', function () { window.ipc.postMessage('__WEBVIEW_MOUSE_MOVE__'); });\n"
           "})();\n";
  }

  static gboolean onSignal(gpointer self) {
    static_cast<GtkWindowSystem*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  GlibMainThread mainThread_;
  GMainLoop* loop_;
  int status_ = 0;
  std::vector<guint> signalSources_;
};

}  // namespace

base::Result<std::unique_ptr<WindowSystem>> createGtkWindowSystem() {
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("failed to open the display");
  return std::unique_ptr<WindowSystem>(std::make_unique<GtkWindowSystem>());
}

}  // namespace korvel::platform::linux_backend
