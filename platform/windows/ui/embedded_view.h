#pragma once
// The seam between a Win32 window and the web engine's view inside it. The
// window owns the view, keeps it over its client area and tells it what the
// window does; the view reports what its page does.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/window_system.h"

namespace korvel::platform::windows_backend {

class EmbeddedView {
 public:
  virtual ~EmbeddedView() = default;
  // The URL of the top-level document on show ("" before the first one).
  virtual std::string currentUrl() const = 0;
  virtual void evaluateScript(std::string script) = 0;
  // The same; `failed` runs on the UI thread if the engine reports that it
  // could not run the script.
  virtual void evaluateReply(std::string script, std::function<void()> failed) {
    (void)failed;
    evaluateScript(std::move(script));
  }
  // The window's client area changed (physical pixels), or its visibility.
  virtual void setBounds(const RECT& client) = 0;
  virtual void setVisible(bool visible) = 0;
  // The window's monitor scale changed (1.0 at 96 DPI).
  virtual void setScale(double scale) = 0;
  // The window's theme: the page's preferred colour scheme follows it.
  virtual void setDark(bool dark) = 0;
  // The window became active or got the focus: the keyboard goes to the page.
  virtual void focus() = 0;
  // The window (or an ancestor) moved: the engine places its popups and
  // accessibility by it.
  virtual void parentMoved() = 0;
  // Shows `html` as the top-level document, with no address of its own.
  virtual void showDocument(const std::string& html) = 0;
  // After onEngineHalted, the user's "Try again": the engine starts again at
  // the address it showed, and the view shows itself again.
  virtual void startAgain() {}
};

// What a view reports, on the UI thread.
struct EmbeddedViewEvents {
  // A string message from the top-level document, with that document's URL.
  std::function<void(std::string_view sourceUrl, std::string_view text)> onMessage;
  std::function<void()> onPageClose;  // the page closed its own window
  std::function<void(const std::string& url)> onLoadFinished;
  // A top-level navigation to `url` failed for a network reason.
  std::function<void(const std::string& url, NetworkFailure why)> onNetworkFailure;
  // The engine's processes ended more often than it can be brought back
  // (the view stays, empty): the window shows what it is told instead of the
  // page at `url`.
  std::function<void(const std::string& url)> onEngineStopped;
  // Even that page's processes ended, or a new engine could not be made:
  // nothing more is started and the view hides itself until startAgain();
  // the window shows that it stopped. `reason` is the engine's account.
  std::function<void(const std::string& reason)> onEngineHalted;
  // The view could not be made after all (an engine that fails after its
  // creation was started): start-up cannot go on.
  std::function<void(const base::Error& error)> onFailed;
  // A page started a download: whether it may ask where to save it (none:
  // every download is refused).
  std::function<DownloadPlan(const DownloadRequest& request)> onDownload;
  // Asks the user where to save an allowed download named `fileName`: the
  // save dialog, starting in Downloads, asking before it replaces a file.
  // `done` gets the absolute path, or nothing when the user declined.
  std::function<void(const std::string& fileName, std::function<void(std::optional<std::string> path)> done)>
      chooseDownloadPath;
};

// Makes the view in `window` (shown, centred) and starts loading the start
// address; fails when the engine cannot be used.
using EmbeddedViewFactory = std::function<base::Result<std::unique_ptr<EmbeddedView>>(
    HWND window, const WindowOptions& options, EmbeddedViewEvents events)>;

// The program's own engine.
base::Result<std::unique_ptr<EmbeddedView>> createEngineView(HWND window, const WindowOptions& options,
                                                             EmbeddedViewEvents events);

// A window system whose windows host views from `factory` (tests give their own).
base::Result<std::unique_ptr<WindowSystem>> createWin32WindowSystem(EmbeddedViewFactory factory);

}  // namespace korvel::platform::windows_backend
