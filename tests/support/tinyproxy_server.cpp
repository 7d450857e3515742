#include "support/tinyproxy_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel::testing {
namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

TinyproxyServer::TinyproxyServer(TinyproxyOptions options) {
  if (::access(kTinyproxy, X_OK) != 0) {
    why_ = "tinyproxy is not installed (scripts/setup.sh installs it)";
    return;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-proxy-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    why_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  port_ = freeLoopbackPort();
  {
    std::ofstream conf(dir_ / "tinyproxy.conf");
    conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nAllow 127.0.0.1\n"
         << "LogLevel Info\nLogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n";
    if (options.basicAuth) conf << "BasicAuth " << *options.basicAuth << "\n";
  }
  const std::string conf = (dir_ / "tinyproxy.conf").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(kTinyproxy, kTinyproxy, "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !accepts(port_); ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "tinyproxy ended at start: " + log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TinyproxyServer::~TinyproxyServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string TinyproxyServer::log() const {
  std::ifstream in(dir_ / "tinyproxy.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace korvel::testing
