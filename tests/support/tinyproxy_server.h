#pragma once
// Debian's tinyproxy as the tests' proxy server: started on 127.0.0.1 on a
// free port with a configuration of its own, in the foreground, ended by its
// process id. Its log says which requests went through it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace korvel::testing {

struct TinyproxyOptions {
  std::optional<std::string> basicAuth;  // "user password": the proxy asks for Basic sign-in
};

class TinyproxyServer {
 public:
  explicit TinyproxyServer(TinyproxyOptions options = {});
  ~TinyproxyServer();
  TinyproxyServer(const TinyproxyServer&) = delete;
  TinyproxyServer& operator=(const TinyproxyServer&) = delete;

  // False when tinyproxy is not installed or did not start; why() says which.
  bool running() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The proxy's log so far.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

// A port nobody listens on at the moment.
std::uint16_t freeLoopbackPort();

}  // namespace korvel::testing
