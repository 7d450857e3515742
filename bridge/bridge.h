#pragma once
// The native end of the page bridge: reads what a page posts, checks who sent
// it, routes it to a command module and sees that exactly one reply goes back.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "descriptor/descriptor.h"
#include "base/url.h"
#include "bridge/command_module.h"
#include "bridge/origin_access.h"
#include "platform/main_thread.h"
#include "platform/task_runner.h"
#include "platform/web_view.h"

namespace korvel::bridge {

// Texts the web view layer keeps for itself (edge-resize support).
inline constexpr std::string_view kMouseMoveMessage = "__WEBVIEW_MOUSE_MOVE__";
inline constexpr std::string_view kLeftMouseDownMessage = "__WEBVIEW_LEFT_MOUSE_DOWN__";

struct Invocation {
  CallContext context;
  std::string cmd;
  base::Json payload;
  Responder responder;
};

class Bridge {
 public:
  Bridge(const OriginAccess& access, platform::MainThread& mainThread, platform::TaskRunner& pool, ModuleTable modules);

  // Entry point for every string a page posts (UI thread).
  void receive(const std::shared_ptr<platform::WebView>& view, std::string_view text);

  // Attaches (or replaces) a module's handler; call before pages post (UI thread).
  void setModule(CommandModule module, std::shared_ptr<ModuleHandler> handler) {
    modules_[static_cast<std::size_t>(module)] = std::move(handler);
  }

  // Runs `hook` with the window label and URL of every well-formed page-load
  // notice (UI thread). Register hooks before the first window exists.
  using PageLoadHook = std::function<void(const std::string& label, const std::string& url)>;
  void addPageLoadHook(PageLoadHook hook) { pageLoadHooks_.push_back(std::move(hook)); }

 private:
  void dispatchToModule(const std::string& moduleName, Invocation invocation);

  const OriginAccess& access_;
  platform::MainThread& mainThread_;
  platform::TaskRunner& pool_;
  ModuleTable modules_;
  std::vector<PageLoadHook> pageLoadHooks_;
  // The last document URL read and its parse: a window sends many messages
  // from one document. Touched on the UI thread only.
  std::string lastUrl_;
  std::expected<base::Url, std::string> lastParsedUrl_ = std::unexpected(std::string());
};

}  // namespace korvel::bridge
