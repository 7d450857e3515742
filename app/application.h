#pragma once
// The life of the process: start-up from the descriptor, the run loop, closing
// and exit.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "descriptor/descriptor.h"
#include "base/error.h"
#include "platform/clipboard.h"
#include "platform/file_system.h"
#include "platform/hot_keys.h"
#include "platform/http_transport.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#include "platform/shell_open.h"
#include "platform/toasts.h"
#include "platform/window_system.h"

namespace korvel::app {

// The fixed sentence before the error text of a failed start-up.
inline constexpr std::string_view kStartupFailure = "error while running korvel application: ";
inline constexpr int kStartupFailureStatus = 101;

// Observers for test builds and the start script; the shipped program sets none.
struct RunObservers {
  std::function<void(const std::string& label, const std::string& url)> onPageLoadNotice;
  // `view` is the window whose document finished loading (for test probes).
  std::function<void(const std::string& label, const std::string& url, platform::WebView& view)> onLoadFinished;
  // Each step of start-up as it ends ("window system", "scopes", "modules",
  // "windows"), for start-up measurements.
  std::function<void(std::string_view step)> onStartupStep;
};

// Writes the start-up failure to standard error; returns 101.
int reportStartupFailure(const base::Error& error);

using WindowSystemFactory = std::function<base::Result<std::unique_ptr<platform::WindowSystem>>()>;

// The platform backends the application runs on.
struct Platform {
  WindowSystemFactory windowSystem;
  std::shared_ptr<const platform::KnownFolders> knownFolders;
  std::shared_ptr<const platform::FileSystem> fileSystem;
  // Made at start-up, once the worker pool exists; the "Http" module needs it.
  std::function<std::shared_ptr<platform::HttpTransport>(platform::TaskRunner& worker)> httpTransport =
      platform::createCurlTransport;
  // Child programs, the desktop's handler for links, and notifications: for
  // "Shell", "Process" and "Notification".
  std::shared_ptr<const platform::Processes> processes = nullptr;
  std::shared_ptr<const platform::ShellOpen> shellOpen = nullptr;
  std::shared_ptr<platform::Toasts> toasts = nullptr;
  // Made once the window system exists, for the "GlobalShortcut" and "Clipboard" modules; either may be unset.
  std::function<std::shared_ptr<platform::HotKeys>()> hotKeys = nullptr;
  std::function<std::shared_ptr<platform::Clipboard>()> clipboard = nullptr;
  // Process-wide settings made first, before the window system; may be unset.
  std::function<base::Result<void>(const descriptor::AppDescriptor&)> prepareProcess = nullptr;
};

// Starts the application and runs it until the last window is gone. Returns the
// exit status; a start-up failure is written to standard error and gives 101.
int run(const descriptor::AppDescriptor& descriptor, const Platform& platform, RunObservers observers = {});

}  // namespace korvel::app
