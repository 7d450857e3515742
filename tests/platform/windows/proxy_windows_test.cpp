// The proxy from the user's Internet Settings in the registry, read by the
// system's WinHTTP (under Wine: Wine's), and requests sent the way it says.
// The proxy is the test's own HTTP server: a request that reaches it through
// a proxy names the whole URL in its request line.

#include <windows.h>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/proxy_resolver.h"
#include "support/http_test_server.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;

constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kDefaultConnection = L"DefaultConnectionSettings";

// The user's LAN settings, written as the Internet Options dialog writes them
// (the binary value of the default connection). The user's registry hive is
// a key of this test's own for as long as it runs (RegOverridePredefKey, for
// this process only): other test programs running beside it, and the user's
// real settings, never see these settings.
class InternetSettings {
 public:
  InternetSettings() : path_(L"Software\\Korvel\\ProxyTestUser-" + std::to_wstring(GetCurrentProcessId())) {
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hive_, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, hive_);
    RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
  }
  ~InternetSettings() {
    RegCloseKey(key_);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(hive_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  InternetSettings(const InternetSettings&) = delete;
  InternetSettings& operator=(const InternetSettings&) = delete;

  void write(const std::string& proxy, const std::string& bypass, const std::string& script, bool detect = false) {
    std::vector<BYTE> blob;
    auto dword = [&](DWORD v) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto text = [&](const std::string& s) {
      dword(static_cast<DWORD>(s.size()));
      blob.insert(blob.end(), s.begin(), s.end());
    };
    dword(0x46);  // the layout's version
    dword(++counter_);
    dword(0x1 | (proxy.empty() ? 0 : 0x2) | (script.empty() ? 0 : 0x4) | (detect ? 0x8 : 0));
    text(proxy);
    text(bypass);
    text(script);
    blob.resize(blob.size() + 32, 0);
    RegSetValueExW(key_, kDefaultConnection, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  }

 private:
  std::wstring path_;
  HKEY hive_ = nullptr;
  HKEY key_ = nullptr;
  DWORD counter_ = 100;
};

base::Result<platform::HttpResponse> fetch(const std::string& url) {
  auto transport = platform::createCurlTransport(testWorkers());
  auto client = transport->createClient({});
  if (!client) return std::unexpected(client.error());
  std::promise<base::Result<platform::HttpResponse>> done;
  platform::HttpRequest r;
  r.method = "GET";
  r.url = url;
  r.timeout = std::chrono::seconds(20);
  (*client)->send(std::move(r), [&](base::Result<platform::HttpResponse> o) { done.set_value(std::move(o)); });
  return done.get_future().get();
}

class WindowsSystemProxy : public ::testing::Test {
 protected:
  std::string site(std::string_view host, std::string_view path) const {
    return "http://" + std::string(host) + ":" + std::to_string(site_.port()) + std::string(path);
  }
  std::string proxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }

  InternetSettings settings_;
  TestHttpServer site_{[](const TestHttpRequest& r) { return TestHttpResponse(200, {}, "direct " + r.target); }};
  TestHttpServer proxy_{[](const TestHttpRequest& r) {
    if (refuse) return TestHttpResponse(407, {{"Proxy-Authenticate", "Basic realm=\"corp\""}}, "sign in");
    return TestHttpResponse(200, {}, "proxied " + r.target);
  }};
  static inline bool refuse = false;
};

TEST_F(WindowsSystemProxy, AManualProxyAndItsBypassList) {
  settings_.write(proxyAddress(), "<local>;127.0.0.2", "");
  auto resolver = platform::createSystemProxyResolver();
  EXPECT_EQ(resolver->planFor(site("127.0.0.1", "/")).hops.front().proxy, "http://" + proxyAddress());

  auto through = fetch(site("127.0.0.1", "/through"));
  ASSERT_TRUE(through) << through.error().text();
  EXPECT_EQ(through->body, "proxied " + site("127.0.0.1", "/through"));
  auto local = fetch(site("localhost", "/local"));  // a name without a period
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(local->body, "direct /local");

  settings_.write(proxyAddress(), "127.0.0.*", "");
  auto listed = fetch(site("127.0.0.1", "/listed"));
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->body, "direct /listed");
}

TEST_F(WindowsSystemProxy, ASetupScriptChoosesTheProxyForOneHostAndDirectForAnother) {
  // The script's connection ends with it: WinHTTP would keep it open for
  // reuse, and the server waits for its connections when it stops.
  TestHttpServer scripts([this](const TestHttpRequest&) {
    TestHttpResponse script(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
                            "function FindProxyForURL(url, host) {\n"
                            "  if (host == \"127.0.0.1\") return \"PROXY " + proxyAddress() + "\";\n"
                            "  return \"DIRECT\";\n}\n");
    script.closeAfter = true;
    return script;
  });
  settings_.write("", "", "http://127.0.0.1:" + std::to_string(scripts.port()) + "/proxy.pac");
  auto through = fetch(site("127.0.0.1", "/through"));
  ASSERT_TRUE(through) << through.error().text();
  EXPECT_EQ(through->body, "proxied " + site("127.0.0.1", "/through"));
  auto direct = fetch(site("localhost", "/direct"));
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->body, "direct /direct");
}

TEST_F(WindowsSystemProxy, AProxyThatAsksForBasicSignInIsAClearError) {
  settings_.write(proxyAddress(), "", "");
  refuse = true;
  auto r = fetch(site("127.0.0.1", "/signed"));
  refuse = false;
  ASSERT_FALSE(r) << r->status;
  EXPECT_THAT(r.error().text(), HasSubstr("the proxy http://" + proxyAddress() +
                                          " asks for a user name and password (Basic sign-in)"));
}

}  // namespace
}  // namespace korvel::testing
