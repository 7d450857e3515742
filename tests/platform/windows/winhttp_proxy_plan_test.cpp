// The proxy for a request from the user's Internet Settings: the proxy server
// list and the bypass list as Windows writes them, and the plan from the
// manual proxy, the automatic configuration script and auto-detection, over a
// stand-in for WinHTTP's calls (fake_winhttp_proxy.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/fake_winhttp_proxy.h"
#include "platform/windows/winhttp_proxy_plan.h"

namespace korvel::testing {
namespace {

namespace win = platform::windows_backend;
using platform::ProxyHop;
using platform::ProxyPlan;
using platform::ProxySignIn;

std::vector<std::string> proxies(std::string_view list, std::string_view scheme) {
  std::vector<std::string> out;
  for (const auto& hop : win::proxiesFor(list, scheme)) out.push_back(hop.proxy);
  return out;
}

TEST(InternetSettingsProxyList, PicksTheEntriesForTheRequestsScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"proxy.corp:8080", "https", {"http://proxy.corp:8080"}},
      {"proxy.corp", "http", {"http://proxy.corp:80"}},
      {"http=a:3128;https=b:3129", "https", {"http://b:3129"}},
      {"http=a:3128;https=b:3129", "http", {"http://a:3128"}},
      {"HTTP=a:3128", "https", {}},  // named for another scheme only: direct
      {"http=a:3128;socks=s:1080", "https", {"socks4://s:1080"}},
      {"a:1;b:2 c:3", "http", {"http://a:1", "http://b:2", "http://c:3"}},
      {"https://secure.corp:8443", "http", {"https://secure.corp:8443"}},
      {"[fd00::1]:3128", "http", {"http://[fd00::1]:3128"}},
      {"ftp=f:21", "http", {}},
      {"gopher://g:70", "http", {}},
      {"", "http", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxies(c.list, c.scheme), c.expected) << c.list << " for " << c.scheme;
}

TEST(InternetSettingsBypassList, MatchesNamesWildcardsLocalNamesSchemesAndPorts) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    bool bypassed;
  };
  const Case cases[] = {
      {"<local>", "http", "intranet", 80, true},
      {"<local>", "https", "app.korvel.com", 443, false},
      {"*.corp.example", "https", "wiki.corp.example", 443, true},
      {"*.corp.example", "https", "corp.example", 443, false},
      {"10.*", "http", "10.1.2.3", 80, true},
      {"10.*", "http", "110.1.2.3", 80, false},
      {"APP.Korvel.com", "https", "app.korvel.COM", 443, true},
      {"https://secure.example", "http", "secure.example", 80, false},
      {"https://secure.example", "https", "secure.example", 443, true},
      {"app.korvel.com:8443", "https", "app.korvel.com", 443, false},
      {"app.korvel.com:8443", "https", "app.korvel.com", 8443, true},
      {" a.example ;\tb.example ", "http", "b.example", 80, true},
      {"", "http", "anything", 80, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::bypassed(c.list, c.scheme, c.host, c.port), c.bypassed) << c.list << " for " << c.host;
  // For the hops of a redirect, what the HTTP library can say of it.
  EXPECT_EQ(win::bypassForLibrary("<local>;*.corp.example;10.*;Plain.example;https://x.example;a:8443"),
            ".corp.example,plain.example");
}

class InternetSettingsPlan : public ::testing::Test {
 protected:
  InternetSettingsPlan() {
    auto system = std::make_unique<FakeWinHttpProxySystem>();
    system_ = system.get();
    resolver_ = std::make_unique<win::WinHttpProxyResolver>(std::move(system), [this] { return now_; });
  }
  static ProxyPlan via(std::vector<std::string> proxies, std::string bypass = {}) {
    ProxyPlan plan;
    for (auto& p : proxies) plan.hops.push_back(ProxyHop{std::move(p)});
    plan.bypass = std::move(bypass);
    plan.signIn = ProxySignIn::CurrentUser;
    return plan;
  }
  static ProxyPlan direct() { return via({""}); }

  FakeWinHttpProxySystem* system_;
  std::chrono::steady_clock::time_point now_{};
  std::unique_ptr<win::WinHttpProxyResolver> resolver_;
};

TEST_F(InternetSettingsPlan, WithNothingSetTheEnvironmentDecides) {
  EXPECT_TRUE(resolver_->planFor("https://app.korvel.com/").fromEnvironment);  // the call found no settings
  system_->settings = win::UserProxySettings{};
  EXPECT_TRUE(resolver_->planFor("https://app.korvel.com/").fromEnvironment);  // settings, but no proxy in them
  EXPECT_TRUE(system_->calls.empty());
}

TEST_F(InternetSettingsPlan, AManualProxyWithItsBypassList) {
  system_->settings = win::UserProxySettings{false, "", "proxy.corp:8080", "<local>;*.internal"};
  EXPECT_EQ(resolver_->planFor("https://app.korvel.com/a?b"), via({"http://proxy.corp:8080"}, ".internal"));
  EXPECT_EQ(resolver_->planFor("http://wiki/"), direct());
  EXPECT_EQ(resolver_->planFor("https://files.internal:8443/x"), direct());
  EXPECT_TRUE(system_->calls.empty());  // a manual proxy needs no script
}

TEST_F(InternetSettingsPlan, AScriptsAnswersAreKeptPerOriginUntilTheyAgeOrTheSettingsChange) {
  system_->settings = win::UserProxySettings{false, "http://wpad.corp/proxy.pac", "", ""};
  system_->scripts["http://wpad.corp/proxy.pac"].script = [](const std::string& url) -> std::optional<std::string> {
    return url.find("korvel.com") != std::string::npos ? "PROXY a.corp:3128; PROXY b.corp:3128" : "DIRECT";
  };
  EXPECT_EQ(resolver_->planFor("https://app.korvel.com/one"), via({"http://a.corp:3128", "http://b.corp:3128"}));
  EXPECT_EQ(resolver_->planFor("https://app.korvel.com/two"), via({"http://a.corp:3128", "http://b.corp:3128"}));
  EXPECT_EQ(resolver_->planFor("https://other.example/"), direct());
  ASSERT_EQ(system_->calls.size(), 2u);
  EXPECT_EQ(system_->calls[0].url, "https://app.korvel.com/one");
  EXPECT_FALSE(system_->calls[0].autoDetect);
  EXPECT_EQ(system_->calls[0].scriptUrl, "http://wpad.corp/proxy.pac");

  now_ += win::WinHttpProxyResolver::kAnswerLifetime;
  resolver_->planFor("https://app.korvel.com/three");
  EXPECT_EQ(system_->calls.size(), 3u);
  system_->settings->autoDetect = true;  // the user ticks "Automatically detect settings"
  resolver_->planFor("https://app.korvel.com/four");
  ASSERT_EQ(system_->calls.size(), 4u);
  EXPECT_TRUE(system_->calls[3].autoDetect);
}

TEST_F(InternetSettingsPlan, AScriptThatFailsGoesToTheManualProxyOrDirect) {
  struct Case {
    const char* name;
    bool scriptFails;  // else: it cannot be fetched
    const char* manual;
    ProxyPlan expected;
  };
  const Case cases[] = {
      {"failing script, no manual proxy", true, "", direct()},
      {"unreachable script, no manual proxy", false, "", direct()},
      {"failing script, manual proxy", true, "proxy.corp:8080", via({"http://proxy.corp:8080"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_->calls.clear();
    system_->scripts.clear();
    system_->settings = win::UserProxySettings{false, std::string("http://wpad.corp/") + c.name, c.manual, ""};
    if (c.scriptFails) system_->scripts[system_->settings->autoConfigUrl].script = [](const std::string&) {
      return std::optional<std::string>();
    };
    EXPECT_EQ(resolver_->planFor("https://app.korvel.com/"), c.expected);
    EXPECT_EQ(resolver_->planFor("https://app.korvel.com/again"), c.expected);
    EXPECT_EQ(system_->calls.size(), 1u);  // the failure is kept like an answer
  }
}

TEST_F(InternetSettingsPlan, AutoDetectionAndAScriptServerThatAsksToSignIn) {
  system_->settings = win::UserProxySettings{true, "", "", ""};
  EXPECT_EQ(resolver_->planFor("https://app.korvel.com/"), direct());  // nothing found on the network

  system_->wpadScriptUrl = "http://wpad/wpad.dat";
  auto& server = system_->scripts["http://wpad/wpad.dat"];
  server.asksToSignIn = true;
  server.script = [](const std::string&) -> std::optional<std::string> { return "PROXY gate.corp:8080"; };
  system_->settings->autoConfigUrl = "http://wpad.corp/other.pac";  // new settings: a new answer
  system_->calls.clear();
  EXPECT_EQ(resolver_->planFor("https://app.korvel.com/"), via({"http://gate.corp:8080"}));
  ASSERT_EQ(system_->calls.size(), 2u);  // first without signing in, which keeps the script cached
  EXPECT_FALSE(system_->calls[0].autoLogon);
  EXPECT_TRUE(system_->calls[1].autoLogon);
}

}  // namespace
}  // namespace korvel::testing
