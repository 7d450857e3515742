// The compiled-in descriptor: its values parse, and a bad literal fails start-up.

#include <gtest/gtest.h>

#include "descriptor/descriptor.h"

namespace korvel::descriptor {
namespace {

TEST(Descriptor, ProductionValues) {
  auto d = buildDescriptor();
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->version.text(), "3.0.1");
  EXPECT_EQ(d->identifier, "com.korvel.app");
  ASSERT_EQ(d->windows.size(), 1u);
  EXPECT_EQ(d->windows[0].label, "main");
  EXPECT_EQ(d->windows[0].startUrl.href(), "https://app.korvel.com/login");
  EXPECT_EQ(d->windows[0].theme, Theme::Dark);
  ASSERT_EQ(d->remoteAccess.size(), 8u);
  EXPECT_EQ(d->remoteAccess[0].domain, "korvel.com");
  EXPECT_EQ(d->remoteAccess[7].domain, "127.0.0.1");
  ASSERT_EQ(d->httpScope.size(), 5u);
  EXPECT_EQ(d->httpScope[0].href(), "http://127.0.0.1:3000/*");
  EXPECT_EQ(d->httpScope[4].href(), "https://app.quintaral.eu/*");
  EXPECT_EQ(d->defaultIcon.size(), 4096u);
}

TEST(Descriptor, OpenPatternUsesUnicodeWordCharacters) {
  auto d = *buildDescriptor();
  struct Case {
    const char* url;
    bool matches;
  } cases[] = {
      {"https://korvel.com", true}, {"mailto:ann@example.com", true}, {"tel:0301", true},
      {"tel:+4930", false},         {"https:/x", false},              {"https://ünï.example", true},
      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(d.openPattern.search(c.url), c.matches) << c.url;
}

TEST(Descriptor, BadLiteralFailsTheBuild) {
  struct Case {
    const char* what;
    void (*spoil)(DescriptorLiterals&);
  } cases[] = {
      {"version", [](DescriptorLiterals& l) { l.version = "3.0"; }},
      {"version with leading zero", [](DescriptorLiterals& l) { l.version = "03.0.1"; }},
      {"start address", [](DescriptorLiterals& l) { l.startUrl = "https://exa mple.com:99999/"; }},
      {"scope url", [](DescriptorLiterals& l) { l.httpScope.push_back("not a url"); }},
      {"open pattern", [](DescriptorLiterals& l) { l.openPattern = "^((mailto:\\w+)"; }},
  };
  for (const auto& c : cases) {
    auto literals = productionLiterals();
    c.spoil(literals);
    EXPECT_FALSE(buildDescriptor(literals)) << c.what;
  }
}

TEST(Descriptor, SemanticVersions) {
  auto v = parseSemVer("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->preRelease, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->text(), "1.2.3-rc.1+build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "-1.2.3"})
    EXPECT_FALSE(parseSemVer(bad)) << bad;
}

}  // namespace
}  // namespace korvel::descriptor
