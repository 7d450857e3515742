#pragma once
// The user's text size (Settings > Accessibility > Text size) as a factor of
// the normal size, and a follower that brings its changes to the UI thread.
// The web view's rasterization scale is the monitor's scale times this factor
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller3#get_rasterizationscale).

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/windows/ui/win32_main_thread.h"
#include "platform/windows/winrt_activation.h"

namespace korvel::platform::windows_backend {

class TextScaleSource {
 public:
  // While it lives, the function given to subscribe() may be called.
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };

  virtual ~TextScaleSource() = default;
  // The factor now: 1.0 for the normal size, and where the system has no
  // such setting.
  virtual double factor() const = 0;
  // `changed` runs, on any thread, each time the factor may have changed,
  // until the subscription is destroyed; none when the source never changes.
  virtual std::unique_ptr<Subscription> subscribe(std::function<void()> changed) = 0;
};

// The system's setting: Windows.UI.ViewManagement.UISettings through
// `activation` (made on the UI thread, inside its COM apartment). Where the
// class cannot be activated or has no text size (Wine, Windows before 10)
// the factor stays 1.0.
std::shared_ptr<TextScaleSource> createUiSettingsTextScale(std::shared_ptr<const WinRtActivation> activation);
std::shared_ptr<TextScaleSource> systemTextScale();

// Follows a source on the thread that makes it (the UI thread): factor() is
// the latest factor seen there, and `apply` runs there, never on the thread
// that reported the change, once for each new factor. Destroying the follower
// (on that thread) unsubscribes; a change reported after that, or not yet
// brought over, is dropped.
class TextScaleFollower {
 public:
  // A null source stands for the normal size.
  TextScaleFollower(std::shared_ptr<TextScaleSource> source, std::function<void(double)> apply);
  ~TextScaleFollower();
  TextScaleFollower(const TextScaleFollower&) = delete;
  TextScaleFollower& operator=(const TextScaleFollower&) = delete;

  double factor() const { return factor_; }

 private:
  // What a report from another thread reaches: the UI thread's queue while
  // the follower lives.
  struct Relay {
    std::mutex mutex;  // guards ui
    Win32MainThread* ui = nullptr;
  };

  void refresh();
  double read() const;

  std::shared_ptr<TextScaleSource> source_;
  std::function<void(double)> apply_;
  double factor_ = 1.0;
  Win32MainThread ui_;  // the queue of this thread, on a message-only window of its own
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::unique_ptr<TextScaleSource::Subscription> subscription_;
};

}  // namespace korvel::platform::windows_backend
