// Requests through a real proxy server (Debian's tinyproxy on 127.0.0.1) the
// way the desktop's settings give it, read by libproxy: the environment's
// variables, a PAC script served by the test, and GNOME's settings in a
// settings store the test owns. The proxy's log and the Via header it adds
// show which requests went through it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/proxy_resolver.h"
#include "support/http_test_server.h"
#include "support/tinyproxy_server.h"

namespace korvel::testing {
namespace {

using Outcome = base::Result<platform::HttpResponse>;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets the variables for one test and puts the old values back after it.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "DESKTOP_SESSION", "GSETTINGS_BACKEND", "XDG_CONFIG_HOME",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_CURRENT_DESKTOP"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) set(name, value);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

Outcome fetch(const std::string& url) {
  auto transport = platform::createCurlTransportThrough(platform::createSystemProxyResolver(), testWorkers());
  auto client = transport->createClient({});
  if (!client) return std::unexpected(client.error());
  std::promise<Outcome> done;
  platform::HttpRequest r;
  r.method = "GET";
  r.url = url;
  r.timeout = std::chrono::seconds(20);
  (*client)->send(std::move(r), [&](Outcome o) { done.set_value(std::move(o)); });
  return done.get_future().get();
}

// A folder of its own for GNOME's settings in the key-file store.
class SettingsFolder {
 public:
  SettingsFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-gsettings-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / "glib-2.0" / "settings");
  }
  ~SettingsFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void write(const std::string& keyfile) const { std::ofstream(dir_ / "glib-2.0" / "settings" / "keyfile") << keyfile; }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!proxy_.running()) GTEST_SKIP() << proxy_.why();
  }

  // The page server: a PAC script that sends 127.0.0.1 to the proxy and every
  // other host direct, and an answer that tells whether a proxy brought the request.
  TestHttpServer server_{[this](const TestHttpRequest& r) {
    if (r.target == "/proxy.pac")
      return TestHttpResponse(200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
                              "function FindProxyForURL(url, host) {\n"
                              "  if (host == \"127.0.0.1\") return \"PROXY 127.0.0.1:" +
                                  std::to_string(proxy_.port()) + "\";\n  return \"DIRECT\";\n}\n");
    if (r.target == "/fallback.pac")
      return TestHttpResponse(200, {},
                              "function FindProxyForURL(url, host) {\n"
                              "  if (host == \"127.0.0.1\") return \"PROXY " + closed_ + "; PROXY 127.0.0.1:" +
                                  std::to_string(proxy_.port()) + "\";\n  return \"PROXY " + closed_ +
                                  "; DIRECT\";\n}\n");
    if (r.target == "/path.pac")
      return TestHttpResponse(200, {},
                              "function FindProxyForURL(url, host) {\n"
                              "  if (url.indexOf(\"/private\") >= 0) return \"PROXY 127.0.0.1:" +
                                  std::to_string(proxy_.port()) + "\";\n  return \"DIRECT\";\n}\n");
    // "/redirect/host:port/path" sends the client on to http://host:port/path.
    if (r.target.starts_with("/redirect/"))
      return TestHttpResponse(302, {{"Location", "http://" + r.target.substr(std::string_view("/redirect/").size())}}, "");
    return TestHttpResponse(200, {}, r.header("Via").find("tinyproxy") != std::string::npos ? "proxied" : "direct");
  }};
  TinyproxyServer proxy_;
  const std::string closed_ = "127.0.0.1:" + std::to_string(freeLoopbackPort());  // a proxy that is down
};

// The desktop settings that send 127.0.0.1 through the proxy and localhost direct.
struct Setting {
  const char* name;
  std::map<std::string, std::optional<std::string>> environment;  // "{proxy}", "{pac}", "{settings}" filled in
  const char* keyfile;  // GNOME's settings, when the desktop is GNOME
};

const Setting kSettings[] = {
    {"manual proxy and bypass list in the environment", {{"http_proxy", "{proxy}"}, {"no_proxy", "localhost"}}, nullptr},
    {"PAC script named in the environment", {{"http_proxy", "pac+{pac}"}}, nullptr},
    {"GNOME manual proxy with ignored hosts",
     {{"DESKTOP_SESSION", "gnome"}, {"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", "{settings}"}},
     "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n[system/proxy/http]\nhost='127.0.0.1'\nport={port}\n"},
    {"GNOME automatic configuration script",
     {{"DESKTOP_SESSION", "gnome"}, {"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", "{settings}"}},
     "[system/proxy]\nmode='auto'\nautoconfig-url='{pac}'\nignore-hosts=['localhost']\n"},
};

std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

TEST_F(SystemProxy, EachDesktopSettingSendsOneHostThroughTheProxyAndTheOtherDirect) {
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    SettingsFolder folder;
    const std::map<std::string, std::string> values{{"{proxy}", proxy_.url()},
                                                    {"{pac}", server_.url("/proxy.pac")},
                                                    {"{settings}", folder.path()},
                                                    {"{port}", std::to_string(proxy_.port())}};
    if (setting.keyfile) folder.write(filled(setting.keyfile, values));
    std::map<std::string, std::optional<std::string>> environment;
    for (const auto& [name, value] : setting.environment) environment[name] = filled(*value, values);
    ScopedEnvironment scoped(environment);

    const std::string tag = std::to_string(&setting - kSettings);
    auto proxied = fetch("http://127.0.0.1:" + std::to_string(server_.port()) + "/through-" + tag);
    ASSERT_TRUE(proxied) << proxied.error().text();
    EXPECT_EQ(proxied->body, "proxied");
    EXPECT_THAT(proxy_.log(), HasSubstr("/through-" + tag));

    auto direct = fetch("http://localhost:" + std::to_string(server_.port()) + "/direct-" + tag);
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_EQ(direct->body, "direct");
    EXPECT_THAT(proxy_.log(), Not(HasSubstr("/direct-" + tag)));
  }
}

// A redirect to another host goes the way the script gives for that host:
// from a host that goes direct to one that goes through the proxy, and back.
TEST_F(SystemProxy, ARedirectToAnotherHostGoesTheWayTheScriptGivesForThatHost) {
  ScopedEnvironment scoped({{"http_proxy", "pac+" + server_.url("/proxy.pac")}});
  const std::string port = std::to_string(server_.port());

  auto through = fetch("http://localhost:" + port + "/redirect/127.0.0.1:" + port + "/hop-through");
  ASSERT_TRUE(through) << through.error().text();
  EXPECT_EQ(through->url, "http://127.0.0.1:" + port + "/hop-through");
  EXPECT_EQ(through->body, "proxied");
  EXPECT_THAT(proxy_.log(), HasSubstr("GET http://127.0.0.1:" + port + "/hop-through HTTP"));
  EXPECT_THAT(proxy_.log(), Not(HasSubstr("/redirect/127.0.0.1")));  // the first request went direct

  auto direct = fetch("http://127.0.0.1:" + port + "/redirect/localhost:" + port + "/hop-direct");
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->url, "http://localhost:" + port + "/hop-direct");
  EXPECT_EQ(direct->body, "direct");
  EXPECT_THAT(proxy_.log(), HasSubstr("GET http://127.0.0.1:" + port + "/redirect/localhost:" + port + "/hop-direct HTTP"));
  // tinyproxy passes whatever else comes on a client's connection straight to
  // the first request's server, unlogged: a hop sent on to the proxy would
  // reach the site in the proxy's form of the target, a direct one in its own.
  EXPECT_EQ(server_.requests().back().target, "/hop-direct");
}

// A script's list is tried in order: past a proxy that is down to the next
// one, or to a direct connection.
TEST_F(SystemProxy, AProxyThatIsDownGivesWayToTheNextInTheScriptsList) {
  ScopedEnvironment scoped({{"http_proxy", "pac+" + server_.url("/fallback.pac")}});
  auto proxied = fetch("http://127.0.0.1:" + std::to_string(server_.port()) + "/next");
  ASSERT_TRUE(proxied) << proxied.error().text();
  EXPECT_EQ(proxied->body, "proxied");
  auto direct = fetch("http://localhost:" + std::to_string(server_.port()) + "/last");
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->body, "direct");
}

// The network's script learns the path of a plain request, but of an HTTPS
// request only its origin: the path travels encrypted.
TEST_F(SystemProxy, AScriptSeesOnlyTheOriginOfAnHttpsUrl) {
  ScopedEnvironment scoped({{"http_proxy", "pac+" + server_.url("/path.pac")}});
  auto plain = fetch("http://127.0.0.1:" + std::to_string(server_.port()) + "/private");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->body, "proxied");
  // Nobody listens there: direct, it fails at once; through the proxy, the
  // proxy's log would show the tunnel asked for.
  const std::string closed = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  EXPECT_FALSE(fetch("https://" + closed + "/private"));
  EXPECT_THAT(proxy_.log(), Not(HasSubstr("CONNECT " + closed)));
}

// A proxy that wants a user name and password nobody gave it: the request
// fails and says so, for a plain request (the proxy answers it) and for a
// tunnelled one (the proxy refuses the tunnel).
TEST(SystemProxySignIn, AProxyThatAsksForBasicSignInFailsTheRequestNamingTheProxy) {
  TinyproxyServer proxy(TinyproxyOptions{"korvel secret"});
  if (!proxy.running()) GTEST_SKIP() << proxy.why();
  TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse(200, {}, "never"); });
  ScopedEnvironment scoped({{"http_proxy", proxy.url()}, {"https_proxy", proxy.url()}});
  const std::string site = "127.0.0.1:" + std::to_string(server.port()) + "/signed";
  for (const std::string& url : {"http://" + site, "https://" + site}) {
    SCOPED_TRACE(url);
    auto r = fetch(url);
    ASSERT_FALSE(r) << r->status;
    EXPECT_EQ(r.error().message(), "error sending request for url (" + url + ")");
    ASSERT_FALSE(r.error().causes().empty());
    EXPECT_EQ(r.error().causes().front(),
              "the proxy " + proxy.url() +
                  " asks for a user name and password (Basic sign-in), which Korvel cannot give without asking the user");
  }
  // With the user name and password in the settings, the same proxy lets it through.
  ScopedEnvironment signedIn({{"http_proxy", "http://korvel:secret@127.0.0.1:" + std::to_string(proxy.port())}});
  auto r = fetch("http://" + site);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "never");
}

TEST(SystemProxySignIn, AProxyNobodyListensOnIsNamedInTheCause) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  ScopedEnvironment scoped({{"http_proxy", proxy}});
  auto r = fetch("http://127.0.0.1:9/x");
  ASSERT_FALSE(r);
  ASSERT_FALSE(r.error().causes().empty());
  EXPECT_EQ(r.error().causes().front(), "the proxy " + proxy + " could not be reached");
}

}  // namespace
}  // namespace korvel::testing
