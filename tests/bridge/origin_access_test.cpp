// Which pages may use the bridge.

#include <gtest/gtest.h>

#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

using base::Json;

const std::string kLinks =
    "https://korvel.com/docs/desktop/bridge#remote-access and https://korvel.com/docs/desktop/bridge#window-labels";

// The window label and the URL's host are judged separately, and the text names whichever failed,
// or both. Hosts must match in full: a subdomain of a listed host is refused, and so is the same
// name under another top-level domain. Scheme and port do not count for a listed host, since http
// on port 8443 is admitted.
TEST(OriginAccess, EveryAccessCase) {
  struct Case {
    std::string label, url;
    std::string expected;  // "" for admitted
  } cases[] = {
      {"main", "https://app.korvel.com/login", ""},
      {"other", "https://app.korvel.com/login", "Scope not defined for window `other`. See " + kLinks},
      {"main", "https://unlisted.example/a", "Scope not defined for URL `https://unlisted.example/a`. See " + kLinks},
      {"other", "https://unlisted.example/", "Scope not defined for window `other` and URL `https://unlisted.example/`. See " + kLinks},
      {"main", "https://eu.app.korvel.com/", "Scope not defined for URL `https://eu.app.korvel.com/`. See " + kLinks},
      {"main", "https://korvel.com/", ""},
      {"main", "https://app.korvel.eu/login", "Scope not defined for URL `https://app.korvel.eu/login`. See " + kLinks},
      {"main", "http://127.0.0.1:3000/", "Scope not defined for URL `http://127.0.0.1:3000/`. See " + kLinks},
      {"main", "http://[::1]/", "Scope not defined for URL `http://[::1]/`. See " + kLinks},
      {"main", "http://app.korvel.com:8443/x", ""},
      {"main", "wss://api.quintaral.com/", ""},
      {"main", "about:blank", "Scope not defined for URL `about:blank`. See " + kLinks},
  };
  // The variable may share its name with the namespace, because a name in front of `::` is looked
  // up only among namespaces, types and templates.
  auto descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl(kLocalOrigin));
  for (const auto& c : cases) {
    auto url = base::parseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    auto entry = access.entryFor(c.label, *url);
    if (c.expected.empty()) {
      EXPECT_TRUE(entry) << c.url << " " << (entry ? "" : entry.error());
    } else {
      ASSERT_FALSE(entry) << c.url;
      EXPECT_EQ(entry.error(), c.expected);
    }
  }
}

// Scheme, host and port must all match the local origin. Port 443 is the default for https, so
// writing it out changes nothing, and user name, path, query and fragment are left out of the
// comparison. Port 8080 or plain http makes the page a remote one.
TEST(OriginAccess, LocalOriginPassesWithoutAnEntry) {
  struct Case {
    std::string url;
    bool local;
  } cases[] = {
      {"https://korvel.localhost/", true},
      {"https://korvel.localhost/index.html?x#y", true},
      {"https://user@korvel.localhost:443/", true},
      {"https://korvel.localhost:8080/", false},
      {"http://korvel.localhost/", false},
  };
  auto descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl(kLocalOrigin));
  for (const auto& c : cases) EXPECT_EQ(access.isLocal(*base::parseUrl(c.url)), c.local) << c.url;

  // Through the bridge: a local page reaches the modules, the same host on another port does not.
  BridgeHarness local(*descriptor::buildDescriptor(), "https://korvel.localhost/");
  EXPECT_EQ(local.answer("App", {{"cmd", "getAppName"}}).value, "Korvel");
  BridgeHarness otherPort(*descriptor::buildDescriptor(), "https://korvel.localhost:8080/");
  // With no entry for this host, the page is refused in the same words as any other unlisted one.
  auto refused = otherPort.answer("App", {{"cmd", "getAppName"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("Scope not defined for URL `https://korvel.localhost:8080/`"));
}

TEST(OriginAccess, WindowWithoutAUrlIsRefused) {
  BridgeHarness h(*descriptor::buildDescriptor(), "");
  auto a = h.answer("App", {{"cmd", "getAppName"}});
  // The refusal names the URL and not the window, so the label is accepted and the address is what
  // fails.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Scope not defined for URL ``. See " + kLinks);
}

TEST(OriginAccess, EntryWithoutBuiltinApiRefusesModulesOnly) {
  auto descriptor = *descriptor::buildDescriptor();
  // The rules still admit the page to the bridge, only without the built-in modules, so a plain
  // command gets past the access check and ends at "not implemented". The change has to come
  // before the descriptor is moved into the harness.
  for (auto& rule : descriptor.remoteAccess) rule.builtinApiAllowed = false;
  BridgeHarness h(std::move(descriptor));
  EXPECT_EQ(h.answer("App", {{"cmd", "getAppName"}}).value, "Not allowed by the scope");
  auto plain = h.post(R"({"cmd":"x","callback":1,"error":2})");
  EXPECT_EQ(decodeReply(*plain)->value, "not implemented");
}

}  // namespace
}  // namespace korvel::testing
