#pragma once
// Windows with an embedded web view, as the application creates and drives them.
// Everything here is called on the UI thread; callbacks arrive there too.

#include <cstdint>
#include <expected>
#include <utility>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/downloads.h"
#include "platform/dialogs.h"
#include "platform/main_thread.h"
#include "platform/web_view.h"

namespace korvel::platform {

// A response to a request for the window's local content scheme.
struct SchemeResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // the content type first
  std::vector<std::uint8_t> body;
};
// Answers a request URL, or fails with a text (the engine then gets no response).
using SchemeHandler = std::function<std::expected<SchemeResponse, std::string>(const std::string& url)>;

// What a window whose engine stopped for good shows in its own toolkit's
// controls, in place of the web view (no engine process is needed for them):
// the words of the shell's own page that says the engine stopped.
struct StoppedNotice {
  std::string title;    // the product's name
  std::string heading;  // that the window stopped working
  std::string text;     // what happened, and what the button does
  std::string button;   // "Try again": starts the engine again at the address shown
};

struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool darkTheme = false;
  std::string startUrl;
  // The engine keeps its data in this folder under the user's local application data folder.
  std::optional<std::string> dataFolderName;
  std::vector<std::string> documentStartScripts;  // run in order before any page script, top frame only
  std::vector<std::uint8_t> iconRgba;  // 32x32 RGBA, or empty
  bool developerTools = false;          // the engine's inspector
  // Requests for `localScheme` URLs go to `localContent` (UI thread).
  std::string localScheme;
  SchemeHandler localContent;
  int iconSize = 32;
  StoppedNotice stoppedNotice;
};

// Why a top-level document could not be fetched over the network.
enum class NetworkFailure {
  NameNotResolved,    // the host name has no address
  ConnectionRefused,  // nothing accepted the connection
  ConnectionReset,    // the connection was broken off
  TimedOut,
  Unreachable,        // no route to the network or host
  SecureConnection,   // the TLS handshake or the certificate failed
  Other,
};

// What a window reports. Unset callbacks are ignored.
struct WindowCallbacks {
  // A string posted by the window's top-level document through window.ipc.
  std::function<void(std::string_view text)> onMessage;
  // The user asked to close the window; return true to keep it open.
  std::function<bool()> onCloseRequested;
  std::function<void(std::uint32_t width, std::uint32_t height)> onResized;  // inner size, physical pixels
  std::function<void(std::int32_t x, std::int32_t y)> onMoved;               // physical pixels
  std::function<void(bool focused)> onFocusChanged;
  std::function<void(double scale, std::uint32_t width, std::uint32_t height)> onScaleChanged;
  std::function<void(bool dark)> onThemeChanged;
  // The window is gone (after a permitted close, or the page's own close request).
  std::function<void()> onDestroyed;
  // The web view could not be made after all (an engine that fails after its
  // creation was started, with the window already open): start-up fails.
  std::function<void(const base::Error& error)> onEngineFailed;
  // The top-level document finished loading (for start-up reports and tests).
  std::function<void(const std::string& url)> onLoadFinished;
  // A top-level navigation to `url` failed for a network reason (not a page
  // with an HTTP error status, nor a navigation that was cancelled); the
  // engine's own error page is not shown, so the window shows what it is told.
  std::function<void(const std::string& url, NetworkFailure why)> onNetworkFailure;
  // The web engine's processes for this window ended and could not be
  // brought back (it recovers by itself a few times first): the window shows
  // what it is told instead of the page at `url`.
  std::function<void(const std::string& url)> onEngineStopped;
  // Even that page's engine process ended: nothing more is started by itself.
  // The window shows its StoppedNotice in place of the view until the user
  // presses its button. `reason` is the engine's own account of the last end.
  std::function<void(const std::string& reason)> onEngineHalted;
  // The user's session is ending (log-off, shut-down, restart): the program
  // ends now, leaving nothing behind; the system may end the process as soon
  // as this returns.
  std::function<void()> onSessionEnding;
  // A page started a download: whether it may ask the user where to save it.
  // Without this callback every download is cancelled.
  std::function<DownloadPlan(const DownloadRequest& request)> onDownload;
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;  // none when the system gives none
  PhysicalSize size;
  PhysicalPosition position;  // top-left corner on the virtual desktop
  double scaleFactor = 1;
};

// The window's state flags.
struct WindowFlags {
  bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = true,
       resizable = true, maximizable = true, minimizable = true, closable = true, visible = true;
};

// The file dialog's picks as absolute paths in Windows syntax (possibly not
// valid UTF-8 when the system's names are not); none when the user cancelled
// or the dialog could not be shown.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>> paths)>;
// The id of the message box button that closed it; 0 when none did (the close
// box, Escape) or the box could not be shown.
using MessageBoxDone = std::function<void(int buttonId)>;

class NativeWindow : public WebView {
 public:
  // Destroys the window now (no close request is raised).
  virtual void destroy() = 0;
  // Shows `html` as the top-level document, with no address or origin of
  // its own (about:blank): nothing of the program's is reachable from it.
  virtual void showDocument(const std::string& html) = 0;
  virtual double scaleFactor() const = 0;
  // What the window is now, in physical pixels. Each asks the system afresh,
  // so a query costs only what it reads.
  virtual PhysicalPosition innerPosition() const = 0;  // the client area's corner on the screen
  virtual PhysicalPosition outerPosition() const = 0;  // the frame's corner
  virtual PhysicalSize innerSize() const = 0;
  virtual PhysicalSize outerSize() const = 0;
  virtual WindowFlags flags() const = 0;
  virtual std::string title() const = 0;
  virtual bool isDark() const = 0;  // the window's theme
  virtual std::optional<MonitorInfo> currentMonitor() const = 0;  // the one holding most of the window
  // Dialogs modal to this window. They return at once; `done` is called on the
  // UI thread when the dialog closes (also when the window goes first).
  virtual void showFileDialog(const FileDialogPlan& plan, FileDialogDone done) = 0;
  virtual void showMessageBox(const MessageBoxPlan& plan, MessageBoxDone done) = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual MainThread& mainThread() = 0;
  virtual base::Result<std::shared_ptr<NativeWindow>> createWindow(const WindowOptions& options,
                                                                   WindowCallbacks callbacks) = 0;
  // The system's monitors in its own order, and the primary one.
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<MonitorInfo> primaryMonitor() = 0;
  // Where this system's web views find the program's local content for
  // `scheme`: the origin the pages under it have.
  virtual std::string localOrigin(std::string_view scheme) const { return std::string(scheme) + "://localhost"; }
  // Runs the loop until quit(); returns its status.
  virtual int run() = 0;
  virtual void quit(int status) = 0;
};

}  // namespace korvel::platform
