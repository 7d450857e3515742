#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the HTTP tests and benchmarks: one
// thread per connection, keep-alive, whole bodies by Content-Length; and the
// hostile forms a test asks for (a length announced and never sent, a body
// that ends only when the connection closes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/task_runner.h"

namespace korvel::testing {

// The workers a transport made in a test finds its redirect targets' proxies
// on, as the program's pool does; started once, ended with the test program.
platform::TaskRunner& testWorkers();

struct TestHttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  // The value of a header (name compared without case), or "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct TestHttpResponse {
  TestHttpResponse(int status = 200, std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string body = {}, std::chrono::milliseconds delay = {})
      : status(status), headers(std::move(headers)), body(std::move(body)), delay(delay) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written as given; Content-Length is added
  std::string body;
  std::chrono::milliseconds delay{0};  // before the response is written
  std::shared_ptr<const std::string> sharedBody;  // written instead of `body` when set (large bodies)
  // Written as Content-Length in place of the body's size; when longer, the
  // server sends the body and then stalls until it stops.
  std::optional<std::uint64_t> announcedLength;
  bool untilClose = false;  // no Content-Length: the body ends when the server closes the connection
  bool closeAfter = false;  // the connection ends after this response ("Connection: close")
};

class TestHttpServer {
 public:
  using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view pathAndQuery = "/") const;
  std::vector<TestHttpRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards requests_, clients_, threads_ and wakes delayed responses
  std::condition_variable stopped_;
  std::vector<TestHttpRequest> requests_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace korvel::testing
