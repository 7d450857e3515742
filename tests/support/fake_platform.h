#pragma once
// Test doubles for the UI-bound platform interfaces.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/web_view.h"
#include "platform/window_system.h"

namespace korvel::testing {

// A UI thread the test drives: tasks queue up until the test runs them.
class ManualMainThread final : public platform::MainThread {
 public:
  ManualMainThread() : owner_(std::this_thread::get_id()) {}
  void post(base::Task task) override;
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  bool isOpen() const override;
  // Ends the "loop": queued tasks and any posted later are dropped unrun.
  void close();
  // Runs queued tasks (and any they queue) on the calling thread.
  std::size_t runPending();
  // Sleeps until a task is queued, then runs what is pending.
  std::size_t waitAndRun();

 private:
  std::thread::id owner_;
  mutable std::mutex mutex_;  // guards tasks_ and closed_
  std::condition_variable posted_;
  std::deque<base::Task> tasks_;
  bool closed_ = false;
};

// Records every script evaluated in it; the test sets the URL it "shows".
class FakeWebView final : public platform::WebView {
 public:
  FakeWebView(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}
  const std::string& label() const override { return label_; }
  std::string currentUrl() const override { return url_; }
  void evaluateScript(std::string script) override { scripts.push_back(std::move(script)); }
  std::uint64_t maxScriptLength() const override { return maxScript; }
  void navigate(std::string url) { url_ = std::move(url); }

  std::vector<std::string> scripts;
  std::uint64_t maxScript = platform::kV8MaxString;  // the engine's bound a test gives

 private:
  std::string label_;
  std::string url_;
};

// A window with nothing behind it: every query answers a default, every
// dialog closes at once unanswered. Tests override what they look at.
class StubWindow : public platform::NativeWindow {
 public:
  explicit StubWindow(std::string label = "main", std::string url = {})
      : label_(std::move(label)), url_(std::move(url)) {}
  const std::string& label() const override { return label_; }
  std::string currentUrl() const override { return url_; }
  void evaluateScript(std::string) override {}
  std::uint64_t maxScriptLength() const override { return platform::kV8MaxString; }
  void destroy() override {}
  void showDocument(const std::string&) override {}
  double scaleFactor() const override { return 1; }
  platform::PhysicalPosition innerPosition() const override { return {}; }
  platform::PhysicalPosition outerPosition() const override { return {}; }
  platform::PhysicalSize innerSize() const override { return {}; }
  platform::PhysicalSize outerSize() const override { return {}; }
  platform::WindowFlags flags() const override { return {}; }
  std::string title() const override { return {}; }
  bool isDark() const override { return false; }
  std::optional<platform::MonitorInfo> currentMonitor() const override { return {}; }
  void showFileDialog(const platform::FileDialogPlan&, platform::FileDialogDone done) override { done({}); }
  void showMessageBox(const platform::MessageBoxPlan&, platform::MessageBoxDone done) override { done(0); }

 private:
  std::string label_, url_;
};

}  // namespace korvel::testing
