#pragma once
// Named events between pages and the shell: the "Event" module (listen,
// unlisten, emit), the window list with each window's native listener record,
// and the shell's own window events.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_module.h"
#include "platform/main_thread.h"
#include "platform/web_view.h"

namespace korvel::bridge {

inline constexpr std::string_view kEventPrefix = "korvel://";
inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
inline constexpr std::string_view kWindowLabelRule =
    "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Unicode letters and digits, "-", "/", ":" and "_"; the empty text passes.
bool isValidEventName(std::string_view name);

class EventChannel {
 public:
  // The two global names are random per process (UUIDs), the same for every page.
  EventChannel(platform::MainThread& mainThread, std::string dispatchName, std::string registryName);

  const std::string& dispatchName() const { return dispatchName_; }
  const std::string& registryName() const { return registryName_; }

  void addWindow(const std::shared_ptr<platform::WebView>& view);
  // Forgets the window, raises its "destroyed" event and updates the remaining
  // pages' metadata (UI thread). Returns how many windows remain.
  std::size_t removeWindow(const std::string& label);
  std::vector<std::string> windowLabels() const;

  // Raises the shell's event `suffix` (after the reserved prefix) for window
  // `source` with compact JSON `payload` (UI thread).
  void raise(const std::string& source, std::string_view suffix, std::string_view payload);

  // A close of window `label` is cancelled by a close-requested listener
  // registered with that window as its filter.
  bool closeCancelled(const std::string& label) const;

  std::shared_ptr<ModuleHandler> module();

  // The script that hands an event to a page's dispatch function.
  std::string deliveryScript(std::string_view event, std::optional<std::string_view> source,
                             std::string_view payload) const;

 private:
  // Listener ids by (window-label filter, event name), for one window.
  struct ListenerRecord {
    mutable std::mutex mutex;  // guards keys
    std::map<std::pair<std::optional<std::string>, std::string>, std::set<std::uint32_t>> keys;
  };
  struct Window {
    std::weak_ptr<platform::WebView> view;
    std::shared_ptr<ListenerRecord> listeners;
    std::uint64_t maxScript = 0;  // the longest script the window's engine holds
  };
  class Module;

  std::optional<Window> find(const std::string& label) const;
  // Evaluates `script` in the window on the UI thread; false when the view is
  // gone. A script longer than the window's engine holds is not delivered.
  bool evaluate(const Window& window, std::string script) const;

  platform::MainThread& mainThread_;
  std::string dispatchName_;
  std::string registryName_;
  mutable std::mutex windowsMutex_;  // guards windows_
  std::map<std::string, Window> windows_;
};

}  // namespace korvel::bridge
