#include "app/application.h"

#include <cstdio>
#include <map>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/uuid.h"
#include "bridge/bridge.h"
#include "bridge/download_plan.h"
#include "bridge/event_channel.h"
#include "bridge/page_scripts.h"
#include "commands/module_table.h"
#include "content/builtin_assets.h"
#include "content/local_content.h"
#include "content/offline_page.h"
#include "platform/large_pages.h"
#include "platform/random.h"
#include "platform/task_pool.h"
#include "scope/shell_scope.h"
#include "scope/url_scope.h"

namespace korvel::app {

namespace {

// The shell's own content is served under this origin on this backend.
constexpr std::string_view kLocalScheme = "korvel";
// Where a document the program shows by itself (the offline page) stands.
constexpr std::string_view kGeneratedDocumentUrl = "about:blank";

// What the shell says on standard error when a window's engine stopped for
// good, once each time: which window, and the engine's own reason.
std::string engineHaltedLine(std::string_view label, std::string_view reason) {
  return "korvel: window \"" + std::string(label) +
         "\" stopped working: its web engine is not started again by itself; last reason: " + std::string(reason) +
         ". \"" + std::string(content::kTryAgain) + "\" in the window starts it again.\n";
}

// The names a download may be saved under follow this system's file names.
#ifdef _WIN32
constexpr bridge::FileNameRules kDownloadNameRules = bridge::FileNameRules::Windows;
#else
constexpr bridge::FileNameRules kDownloadNameRules = bridge::FileNameRules::Posix;
#endif

// The origin a window's local content answers to: scheme, host and an explicit
// port for web addresses; "https://{scheme}.localhost" for any other scheme.
std::string windowOrigin(const base::Url& url) {
  if (url.scheme == "http" || url.scheme == "https") {
    std::string origin = url.scheme + "://" + url.host.value_or("");
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
  }
  return "https://" + url.scheme + ".localhost";
}

std::string randomUuid() {
  std::array<std::uint8_t, 16> bytes{};
  platform::fillRandom(bytes);
  return base::uuidV4(bytes);
}

bool isValidLabel(std::string_view label) { return !label.empty() && bridge::isValidEventName(label); }

// The access rules built at start-up, shared by every window; none changes afterwards but
// the file-system scope.
struct Scopes {
  std::shared_ptr<scope::FsScope> fs;
  std::shared_ptr<const scope::UrlScope> url;
  std::shared_ptr<const scope::ShellScope> shell;
};

class Application {
 public:
  Application(const descriptor::AppDescriptor& d, std::unique_ptr<platform::WindowSystem> ws, const Platform& platform,
              Scopes scopes, RunObservers observers)
      : descriptor_(d),
        windowSystem_(std::move(ws)),
        observers_(std::move(observers)),
        pool_(std::max(2u, std::thread::hardware_concurrency())),
        access_(d.remoteAccess, *base::parseUrl(windowSystem_->localOrigin(kLocalScheme))),
        events_(windowSystem_->mainThread(), randomUuid(), randomUuid()),
        shellScope_(std::move(scopes.shell)),
        bridge_(access_, windowSystem_->mainThread(), pool_, [&] {
          commands::ModuleServices services;
          services.knownFolders = platform.knownFolders;
          services.fsScope = std::move(scopes.fs);
          services.fileSystem = platform.fileSystem;
          services.eventModule = events_.module();
          services.urlScope = std::move(scopes.url);
          if (platform.httpTransport) services.httpTransport = platform.httpTransport(pool_);
          services.worker = &pool_;
          services.shellScope = shellScope_;
          services.shellOpen = platform.shellOpen;
          services.processes = platform.processes;
          services.childRegistry = children_;
          services.toasts = platform.toasts;
          services.mainThread = &windowSystem_->mainThread();
          services.windowSystem = windowSystem_.get();
          services.findWindow = [this](std::string_view label) -> std::shared_ptr<platform::NativeWindow> {
            auto it = windows_.find(std::string(label));
            return it == windows_.end() ? nullptr : it->second.lock();
          };
          if (platform.hotKeys) services.hotKeys = platform.hotKeys();
          if (platform.clipboard) services.clipboard = platform.clipboard();
          return commands::makeModuleTable(d, std::move(services));
        }()) {
    if (observers_.onPageLoadNotice) bridge_.addPageLoadHook(observers_.onPageLoadNotice);
    // No child that a page started outlives the application.
    exitHooks_.push_back([children = children_] { children->shutdown(); });
  }

  // Commands still queued or running hold plain pointers to their modules and to
  // the UI thread's queue: they finish before any of those go. Their replies
  // find the loop ended and are dropped.
  ~Application() { pool_.join(); }
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  base::Result<void> createWindows() {
    std::vector<std::string> labels;
    for (const auto& windowConfig : descriptor_.windows) {
      if (!isValidLabel(windowConfig.label)) return base::fail("invalid window label `" + windowConfig.label + "`");
      labels.push_back(windowConfig.label);
    }
    for (const auto& windowConfig : descriptor_.windows)
      if (auto ok = createWindow(windowConfig, labels); !ok) return ok;
    return {};
  }

  int run() {
    int status = windowSystem_->run();
    // The loop has ended: child processes that pages started are ended here,
    // once the process commands exist.
    runExitHooks();
    return status;
  }

 private:
  void runExitHooks() {
    for (auto& hook : std::exchange(exitHooks_, {})) hook();
  }

  // The session ends: everything is done now, before the system may end the
  // process; the children go first, then every window with its engine, and
  // the loop ends with status 0.
  void endSession() {
    runExitHooks();
    for (const auto& window : std::vector(owned_)) window->destroy();
    windowSystem_->quit(0);
  }

 public:

 private:
  base::Result<void> createWindow(const descriptor::WindowSpec& windowConfig, const std::vector<std::string>& labels) {
    platform::WindowOptions o;
    o.label = windowConfig.label;
    o.title = windowConfig.title;
    o.width = windowConfig.width;
    o.height = windowConfig.height;
    o.center = windowConfig.center;
    o.resizable = windowConfig.resizable;
    o.decorations = windowConfig.decorations;
    o.visible = windowConfig.visible;
    o.darkTheme = windowConfig.theme == descriptor::Theme::Dark;
    o.startUrl = windowConfig.startUrl.href();
    o.dataFolderName = descriptor_.engineDataFolder;
    o.developerTools = windowConfig.developerTools;
    o.iconRgba.assign(descriptor_.defaultIcon.begin(), descriptor_.defaultIcon.end());
    o.iconSize = descriptor::kIconSize;
    o.stoppedNotice = {descriptor_.productName, content::engineStoppedHeading(descriptor_.productName),
                       content::engineStoppedText(descriptor_.productName), std::string(content::kTryAgain)};
    o.localScheme = std::string(kLocalScheme);
    o.localContent = [handler = content::LocalContentHandler(content::builtinAssets(), windowOrigin(windowConfig.startUrl))](
                         const std::string& url) -> std::expected<platform::SchemeResponse, std::string> {
      auto r = handler.handle(url);
      if (!r) return std::unexpected(r.error());
      return platform::SchemeResponse{r->status, std::move(r->reason), std::move(r->headers), std::move(r->body)};
    };
    o.documentStartScripts = bridge::buildPageScripts({.freezePrototype = descriptor_.freezePrototype,
                                                       .withGlobalApi = descriptor_.withGlobalApi,
                                                       .pattern = descriptor_.bridgePattern,
                                                       .windowLabels = labels,
                                                       .currentLabel = windowConfig.label,
                                                       .dispatchName = events_.dispatchName(),
                                                       .registryName = events_.registryName()});

    const std::string label = windowConfig.label;
    platform::WindowCallbacks c;
    c.onMessage = [this, label](std::string_view text) {
      if (auto view = windows_[label].lock()) bridge_.receive(view, text);
    };
    c.onCloseRequested = [this, label] {
      bool cancel = events_.closeCancelled(label);
      events_.raise(label, "close-requested", "null");
      return cancel;
    };
    c.onResized = [this, label](std::uint32_t w, std::uint32_t h) {
      events_.raise(label, "resize", "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}");
    };
    c.onMoved = [this, label](std::int32_t x, std::int32_t y) {
      events_.raise(label, "move", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
    };
    c.onFocusChanged = [this, label](bool focused) { events_.raise(label, focused ? "focus" : "blur", "null"); };
    c.onScaleChanged = [this, label](double scale, std::uint32_t w, std::uint32_t h) {
      events_.raise(label, "scale-change",
                    "{\"scaleFactor\":" + *base::writeJson(base::Json(scale)) + ",\"size\":{\"width\":" +
                        std::to_string(w) + ",\"height\":" + std::to_string(h) + "}}");
    };
    c.onThemeChanged = [this, label](bool dark) {
      events_.raise(label, "theme-changed", dark ? "\"dark\"" : "\"light\"");
    };
    c.onDestroyed = [this, label] {
      windows_.erase(label);
      if (events_.removeWindow(label) == 0) windowSystem_->quit(0);
    };
    c.onEngineFailed = [this](const base::Error& error) {
      windowSystem_->quit(reportStartupFailure(base::Error(error).context("failed to create the web view")));
    };
    c.onLoadFinished = [this, label](const std::string& url) {
      if (url != kGeneratedDocumentUrl) networkFailures_.erase(label);
      if (!observers_.onLoadFinished) return;
      if (auto window = windows_[label].lock()) observers_.onLoadFinished(label, url, *window);
    };
    // The service could not be reached: our own page says so and tries again,
    // later each time the same window fails again in a row.
    c.onNetworkFailure = [this, label](const std::string& url, platform::NetworkFailure why) {
      auto window = windows_[label].lock();
      if (!window) return;
      int failures = ++networkFailures_[label];
      window->showDocument(content::offlinePage(descriptor_.productName, url, why, failures));
    };

    // The engine stopped for good: our own page says so and loads the
    // address anew when asked.
    c.onEngineStopped = [this, label](const std::string& url) {
      if (auto window = windows_[label].lock()) window->showDocument(content::engineStoppedPage(descriptor_.productName, url));
    };
    // Even that page could not be shown: the window shows the same in its
    // own controls, and the shell says why.
    c.onEngineHalted = [label](const std::string& reason) {
      const std::string line = engineHaltedLine(label, reason);
      std::fputs(line.c_str(), stderr);
    };
    c.onSessionEnding = [this] { endSession(); };
    c.onDownload = [this, label](const platform::DownloadRequest& request) {
      return bridge::planDownload(access_, label, request, kDownloadNameRules);
    };

    auto window = windowSystem_->createWindow(o, std::move(c));
    if (!window) return std::unexpected(std::move(window.error()).context("failed to create window"));
    windows_[label] = *window;
    owned_.push_back(*window);
    events_.addWindow(*window);
    return {};
  }

  const descriptor::AppDescriptor& descriptor_;
  std::unique_ptr<platform::WindowSystem> windowSystem_;
  RunObservers observers_;
  platform::TaskPool pool_;
  bridge::OriginAccess access_;
  bridge::EventChannel events_;
  std::shared_ptr<const scope::ShellScope> shellScope_;  // for the shell commands, once they exist
  std::shared_ptr<commands::ChildRegistry> children_ = std::make_shared<commands::ChildRegistry>();
  bridge::Bridge bridge_;
  std::map<std::string, std::weak_ptr<platform::NativeWindow>> windows_;  // UI thread only
  std::map<std::string, int> networkFailures_;  // network failures in a row, by window; UI thread only
  std::vector<std::shared_ptr<platform::NativeWindow>> owned_;          // kept until the loop ends
  std::vector<std::function<void()>> exitHooks_;                        // run after the loop, in order
};

}  // namespace

int reportStartupFailure(const base::Error& e) {
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kStartupFailure.size()), kStartupFailure.data(),
               e.text().c_str());
  return kStartupFailureStatus;
}

int run(const descriptor::AppDescriptor& descriptor, const Platform& platform, RunObservers observers) {
  auto stepDone = [&observers](std::string_view step) {
    if (observers.onStartupStep) observers.onStartupStep(step);
  };
  if (platform.prepareProcess)
    if (auto ok = platform.prepareProcess(descriptor); !ok) return reportStartupFailure(ok.error());
  platform::useLargePages();
  auto ws = platform.windowSystem();
  if (!ws) return reportStartupFailure(ws.error());
  stepDone("window system");
  auto fsScope = scope::FsScope::build(descriptor.fsScope, {}, *platform.knownFolders, descriptor.identifier,
                                       platform.fileSystem);
  if (!fsScope) return reportStartupFailure(fsScope.error());
  auto urlScope = scope::UrlScope::build(descriptor.httpScope, descriptor.httpScopePatterns);
  if (!urlScope) return reportStartupFailure(urlScope.error());
  auto shellScope = scope::ShellScope::build(descriptor, *platform.knownFolders);
  if (!shellScope) return reportStartupFailure(shellScope.error());
  Scopes scopes{std::shared_ptr<scope::FsScope>(std::move(*fsScope)),
                std::make_shared<const scope::UrlScope>(std::move(*urlScope)),
                std::make_shared<const scope::ShellScope>(std::move(*shellScope))};
  stepDone("scopes");
  auto onStep = observers.onStartupStep;
  Application app(descriptor, std::move(*ws), platform, std::move(scopes), std::move(observers));
  if (onStep) onStep("modules");
  if (auto ok = app.createWindows(); !ok) return reportStartupFailure(ok.error());
  if (onStep) onStep("windows");
  return app.run();
}

}  // namespace korvel::app
