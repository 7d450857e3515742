#include "base/url.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/json.h"

namespace korvel::base {
namespace {

Json loadUrlTestData() {
  std::ifstream in(std::string(KORVEL_TEST_DATA_DIR) + "/urltestdata.json");
  return Json::parse(in);
}

// Cases this parser is known to answer differently, with the reason in docs/url.md.
const std::set<std::string> kKnownDifferences = {
    // ICU 72 implements an older UTS #46 revision: it rejects "xn--" labels whose
    // Punycode does not decode, which the current Standard passes through.
    "http://a.b.c.xn--pokxncvks | ",   "http://10.0.0.xn--pokxncvks | ", "http://a.b.c.XN--pokxncvks | ",
    "http://a.b.c.Xn--pokxncvks | ",   "http://10.0.0.XN--pokxncvks | ", "http://10.0.0.xN--pokxncvks | ",
    "file://xn--/p | ",                "https://xn--/ | ",
};

TEST(UrlConformance, PassesTheWebPlatformTestsData) {
  Json cases = loadUrlTestData();
  int checked = 0;
  std::vector<std::string> failures;
  for (const auto& t : cases) {
    if (!t.is_object()) continue;  // comments
    std::string input = t["input"];
    std::optional<Url> base;
    if (t.contains("base") && !t["base"].is_null()) {
      auto b = parseUrl(t["base"].get<std::string>());
      ASSERT_TRUE(b) << "base of " << input;
      base = *b;
    }
    auto url = parseUrl(input, base ? &*base : nullptr);
    ++checked;
    std::string key = input + " | " + (t.contains("base") && !t["base"].is_null() ? t["base"].get<std::string>() : "");
    std::string problem;
    if (t.value("failure", false)) {
      if (url) problem = "expected failure, got " + url->href();
    } else if (!url) {
      problem = "failed: " + url.error() + ", expected " + t["href"].get<std::string>();
    } else {
      if (url->href() != t["href"]) problem = "href " + url->href() + " != " + t["href"].get<std::string>();
      std::string host = url->host.value_or("");
      if (url->port) host += ":" + std::to_string(*url->port);
      if (host != t["host"]) problem += " host " + host;
      if (url->scheme + ":" != t["protocol"]) problem += " protocol " + url->scheme;
    }
    if (!problem.empty() && !kKnownDifferences.contains(key)) failures.push_back(key + ": " + problem);
  }
  EXPECT_GT(checked, 800);
  for (const auto& f : failures) ADD_FAILURE() << f;
}

TEST(Url, ClassifiesHostKinds) {
  struct Case {
    const char* input;
    HostKind kind;
    const char* host;
  } cases[] = {
      {"https://App.Korvel.COM/login", HostKind::Domain, "app.korvel.com"},
      {"http://127.0.0.1:3000/", HostKind::Ipv4, "127.0.0.1"},
      {"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
      {"http://[::1]/", HostKind::Ipv6, "[::1]"},
      {"https://bücher.example/", HostKind::Domain, "xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->hostKind, c.kind) << c.input;
    EXPECT_EQ(url->host.value_or(""), c.host) << c.input;
  }
  EXPECT_FALSE(parseUrl("about:blank")->host.has_value());
  EXPECT_EQ(parseUrl("https://a.com:443/x")->href(), "https://a.com/x");
}

}  // namespace
}  // namespace korvel::base
