#include "tests/platform/windows/page_host_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace korvel::testing::fake_webview2 {

namespace {

bool winsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

std::expected<std::unique_ptr<PageHostLink>, std::string> PageHostLink::connect(const std::string& address,
                                                                                 std::function<void()> wake) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || address.substr(0, colon) != "127.0.0.1")
    return std::unexpected("the page host must be on 127.0.0.1: " + address);
  int port = 0;
  for (char c : address.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return std::unexpected("no port in " + address);
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return std::unexpected("no port in " + address);
  if (!winsockStarted()) return std::unexpected("Winsock did not start");
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::unexpected("no socket: " + std::to_string(WSAGetLastError()));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const int error = WSAGetLastError();
    closesocket(s);
    return std::unexpected("cannot reach the page host at " + address + ": " + std::to_string(error));
  }
  BOOL noDelay = TRUE;  // lines are small and answered one by one
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return std::unique_ptr<PageHostLink>(new PageHostLink(static_cast<std::uintptr_t>(s), std::move(wake)));
}

PageHostLink::PageHostLink(std::uintptr_t socket, std::function<void()> wake)
    : socket_(socket), wake_(std::move(wake)) {
  reader_ = std::thread([this] { read(); });
}

PageHostLink::~PageHostLink() {
  // Ends the reader's wait; it sees the connection end and returns.
  shutdown(static_cast<SOCKET>(socket_), SD_BOTH);
  if (reader_.joinable()) reader_.join();
  closesocket(static_cast<SOCKET>(socket_));
}

bool PageHostLink::send(const std::string& line) {
  if (closed_) return false;
  std::string out = line + "\n";
  const char* at = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const int sent = ::send(static_cast<SOCKET>(socket_), at, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), 0);
    if (sent <= 0) return false;
    at += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::vector<std::string> PageHostLink::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

void PageHostLink::read() {
  std::string pending;
  // Where the search for the next line's end goes on: a long line arrives in
  // many pieces, and each piece is searched once.
  std::size_t searched = 0;
  // Large reads: each recv under Wine is a system call of its own.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const int got = ::recv(static_cast<SOCKET>(socket_), buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    bool any = false;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', searched)) != std::string::npos;) {
      std::string line = pending.substr(start, end - start);
      start = searched = end + 1;
      if (line.empty()) continue;
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      any = true;
    }
    pending.erase(0, start);
    searched = pending.size();
    if (any) wake_();
  }
  closed_ = true;
  wake_();
}

}  // namespace korvel::testing::fake_webview2
