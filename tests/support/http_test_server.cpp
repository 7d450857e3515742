#include "support/http_test_server.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/task_pool.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace korvel::testing {
namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

// The few socket calls that differ between the systems. Sockets are kept as
// int (Windows keeps its socket handles below 2^32).
#ifdef _WIN32
SOCKET sock(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }
int openSocket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("test server: no Winsock");
  return static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
}
int acceptClient(int listener) {
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
bool acceptMayRetry() {
  const int e = WSAGetLastError();
  return e == WSAEMFILE || e == WSAENOBUFS || e == WSAEINTR || e == WSAECONNRESET;
}
void noDelay(int fd) {
  BOOL one = TRUE;
  ::setsockopt(sock(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}
long sendSome(int fd, std::string_view data) {
  return ::send(sock(fd), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
}
long receiveSome(int fd, char* into, std::size_t size) { return ::recv(sock(fd), into, static_cast<int>(size), 0); }
void shutdownBoth(int fd) { ::shutdown(sock(fd), SD_BOTH); }
void closeSocket(int fd) { ::closesocket(sock(fd)); }
// Closing the listener is what ends a waiting accept() here.
void stopListening(int listener) { closeSocket(listener); }
void releaseListener(int) {}
using AddressLength = int;
#else
int sock(int fd) { return fd; }
int openSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return fd;
}
int acceptClient(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
bool acceptMayRetry() { return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EINTR || errno == ECONNABORTED; }
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
long sendSome(int fd, std::string_view data) { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); }
long receiveSome(int fd, char* into, std::size_t size) { return ::recv(fd, into, size, 0); }
void shutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }
void closeSocket(int fd) { ::close(fd); }
void stopListening(int listener) { shutdownBoth(listener); }
void releaseListener(int listener) { closeSocket(listener); }
using AddressLength = socklen_t;
#endif

// A send may take just part of the data: if 60 of 100 bytes go out, the next round starts at byte
// 60. Empty data succeeds without a call.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    long n = sendSome(fd, data);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string TestHttpRequest::header(std::string_view name) const {
  // When a header was sent twice, the first one wins.
  for (const auto& [n, v] : headers)
    if (equalNoCase(n, name)) return v;
  return {};
}
bool TestHttpRequest::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalNoCase(h.first, name); });
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = openSocket();
  sockaddr_in addr{};
  // The port stays 0, which asks the system for a free one; getsockname below reads back which it
  // was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock(listener_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock(listener_), 128) != 0)
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  AddressLength len = sizeof addr;
  ::getsockname(sock(listener_), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    // acceptLoop tests the flag under the same lock, so a new client is either in clients_ and
    // shut down here, or sees the flag and is closed there. The lock also keeps a delayed response
    // from missing the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : clients_) shutdownBoth(fd);
  }
  stopped_.notify_all();
  stopListening(listener_);
  // Once the acceptor has ended, no thread can be added to threads_, so the swap below gets them
  // all.
  acceptor_.join();
  releaseListener(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the lock, because serve takes it before it returns.
  for (auto& t : threads) t.join();
}

std::string TestHttpServer::url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::vector<TestHttpRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpServer::acceptLoop() {
  for (;;) {
    int fd = acceptClient(listener_);
    if (fd < 0 && !stopping_ && acceptMayRetry()) {
      // The process is out of descriptors for now (a test may take them all):
      // the connection waits in the backlog until one is free.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      closeSocket(fd);
      return;
    }
    noDelay(fd);
    ++connections_;
    clients_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  std::string buffer;
  char chunk[65536];
  auto fill = [&]() {
    long n = receiveSome(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (bool open = true; open && !stopping_;) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) {
        open = false;
        break;
      }
    if (!open) break;
    TestHttpRequest request;
    std::string_view head(buffer.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view first = head.substr(0, lineEnd);
    request.method = std::string(first.substr(0, first.find(' ')));
    std::size_t targetStart = first.find(' ') + 1;
    request.target = std::string(first.substr(targetStart, first.rfind(' ') - targetStart));
    std::size_t contentLength = 0;
    while (lineEnd != std::string_view::npos) {
      std::size_t next = head.find("\r\n", lineEnd + 2);
      std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos
                                                                                       : next - lineEnd - 2);
      lineEnd = next;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (equalNoCase(line.substr(0, colon), "content-length")) contentLength = std::stoul(std::string(value));
    }
    buffer.erase(0, headEnd + 4);
    while (buffer.size() < contentLength && fill()) {
    }
    if (buffer.size() < contentLength) break;
    request.body = buffer.substr(0, contentLength);
    buffer.erase(0, contentLength);

    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    TestHttpResponse response = handler_(request);
    if (response.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      if (stopped_.wait_for(lock, response.delay, [this] { return stopping_.load(); })) break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    const std::string& body = response.sharedBody ? *response.sharedBody : response.body;
    if (response.untilClose) {
      out += "Connection: close\r\n\r\n";
      if (sendAll(fd, out)) sendAll(fd, body);
      break;
    }
    if (response.closeAfter) out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(response.announcedLength.value_or(body.size())) + "\r\n\r\n";
    if (!sendAll(fd, out) || !sendAll(fd, body)) break;
    if (response.announcedLength && *response.announcedLength > body.size()) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
    if (response.closeAfter) break;
  }
  std::lock_guard lock(mutex_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
  closeSocket(fd);
}

platform::TaskRunner& testWorkers() {
  static platform::TaskPool pool(2);
  return pool;
}

}  // namespace korvel::testing
