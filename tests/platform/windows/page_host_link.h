#pragma once
// The fake WebView2 runtime's line to the page host (page_host.mjs): lines of
// JSON over a loopback TCP connection. Lines are sent from the runtime's
// thread; a reader thread of its own collects what the host sends and wakes
// the runtime, which takes the lines on its own thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing::fake_webview2 {

class PageHostLink {
 public:
  // Connects to "127.0.0.1:PORT" (a loopback address only). `wake` is called
  // on the reader thread after new lines arrive, and once when the host ends
  // the connection.
  static std::expected<std::unique_ptr<PageHostLink>, std::string> connect(const std::string& address,
                                                                           std::function<void()> wake);
  ~PageHostLink();
  PageHostLink(const PageHostLink&) = delete;
  PageHostLink& operator=(const PageHostLink&) = delete;

  // Sends one line (a newline is added); false once the connection is gone.
  bool send(const std::string& line);
  // The lines received since the last call, in order.
  std::vector<std::string> take();
  // Whether the host has ended the connection.
  bool closed() const { return closed_.load(); }

 private:
  PageHostLink(std::uintptr_t socket, std::function<void()> wake);
  void read();

  std::uintptr_t socket_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace korvel::testing::fake_webview2
