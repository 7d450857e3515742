// URL scope and shell scope.

#include <gtest/gtest.h>

#include "scope/shell_scope.h"
#include "scope/url_scope.h"
#include "support/test_drive.h"

namespace korvel::scope {
namespace {

TEST(UrlScope, ProductPatterns) {
  auto d = *descriptor::buildDescriptor();
  auto scope = UrlScope::build(d.httpScope, {});
  ASSERT_TRUE(scope) << scope.error().text();
  // Pins the size of the product's list, so adding or removing a pattern there means changing this
  // number too.
  EXPECT_EQ(scope->patterns().size(), 10u);
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://APP.KORVEL.COM/x", true},
      {"https://app.korvel.com", true},
      {"https://app.korvel.com/a/b?c=d#e", true},
      {"http://127.0.0.1:3000/a/b?c=d", true},
      {"http://127.0.0.1:3001/a/b?c=d", false},
      {"http://localhost:3000/a/b", false},
      {"https://app.korvel.com:8443/x", false},
      {"http://app.korvel.com/x", false},
      {"https://app.korvel.com.evil.example/", false},
      {"https://user:pw@app.korvel.com/", false},
      {"https://app.quintaral.eu/x", true},
      {"https://korvel.com/x", false},
  };
  // The parse result is dereferenced unchecked, so each row needs a URL that parses, including
  // those the scope refuses.
  for (const auto& c : cases) EXPECT_EQ(scope->isAllowed(*base::parseUrl(c.url)), c.allowed) << c.url;
}

TEST(UrlScope, CaseInPathsExtraPatternsAndErrors) {
  // The first list takes parsed URLs and the second plain pattern text, which allows a `*` in the
  // port. Paths keep their case here, unlike file globs under default options.
  auto scope = *UrlScope::build({*base::parseUrl("https://x.example/Docs/*")}, {"http://localhost:*/*"});
  EXPECT_TRUE(scope.isAllowed(*base::parseUrl("https://x.example/Docs/a")));
  EXPECT_FALSE(scope.isAllowed(*base::parseUrl("https://x.example/docs/a")));
  EXPECT_TRUE(scope.isAllowed(*base::parseUrl("http://localhost:5555/x/y")));
  EXPECT_FALSE(scope.isAllowed(*base::parseUrl("http://localhost/x")));  // no port at all
  auto bad = UrlScope::build({*base::parseUrl("https://x.example/***")});
  ASSERT_FALSE(bad);
  // The message quotes the whole pattern and not the glob compiler's position text.
  EXPECT_EQ(bad.error().text(), "scoped URL is not a valid glob pattern: `https://x.example/***`");
}

TEST(ShellScope, OpenRule) {
  testing::TestDrive drive;
  auto scope = *ShellScope::build(*descriptor::buildDescriptor(), *drive.knownFolders());
  for (std::string ok : {"https://docs", "http://a.b/c", "mailto:ann", "tel:0301", "https://ünï.example"})
    EXPECT_TRUE(scope.checkOpen(ok)) << ok;
  for (std::string bad : {"mailto:a", "HTTPS://docs", "https://-x", "file:///C:/x", "C:\\x.txt", "tel:+4930",
                          "javascript:alert(1)", "https://x\n"}) {
    auto r = scope.checkOpen(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(),
              "Scoped command argument at position 0 was found, but failed regex validation "
              "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  }
}

TEST(ShellScope, ProgramLookup) {
  testing::TestDrive drive;
  auto literals = descriptor::productionLiterals();
  // Replaces the product's table with one row per kind of rule. An argument with no regex is fixed
  // text, one with a regex is filled in by the caller, and a missing argument list lets the
  // caller's arguments through unchanged. The flag marks a sidecar.
  literals.shellScope = {
      {"git", "git", false, std::vector<descriptor::ShellArgument>{{"log", std::nullopt}, {"", "[0-9a-f]{7}"}}},
      {"fixed", "$APPDATA/tool", false, std::vector<descriptor::ShellArgument>{{"--version", std::nullopt}}},
      {"free", "echo", false, std::nullopt},
      {"side", "helper", true, std::nullopt},
  };
  auto scope = *ShellScope::build(*descriptor::buildDescriptor(literals), *drive.knownFolders());
  // The expected path shows that `$APPDATA` resolves to the app's own folder under Roaming and
  // that `/` comes out as `\`.
  const std::string tool = drive.c() + "\\Users\\Ann\\AppData\\Roaming\\com.korvel.app\\tool";
  using Args = ShellArguments;
  using List = std::vector<std::string>;
  struct Case {
    std::string name;
    // Caller arguments are matched by position, counting fixed slots: `{"ignored", "abc1234",
    // "extra"}` runs as `{"log", "abc1234"}`, since slot 0 is replaced by the fixed text and the
    // surplus is dropped. The regex has to cover the whole argument, so `abc1234; rm` fails
    // although it begins with a match.
    Args args;
    // The flag has to equal the one in the table, in both directions: `free` is refused with true
    // and `side` with false.
    bool sidecar;
    std::string program;
    List runArgs;
    // Empty means the lookup should succeed, and only then are `program` and `runArgs` compared.
    std::string error;
  } cases[] = {
      {"git", List{"ignored", "abc1234", "extra"}, false, "git", {"log", "abc1234"}, ""},
      {"git", List{"x"}, false, "", {}, "Scoped command argument at position 1 must match regex validation [0-9a-f]{7} but it was not found"},
      {"git", List{"x", "abc1234; rm"}, false, "", {}, "Scoped command argument at position 1 was found, but failed regex validation [0-9a-f]{7}"},
      {"git", Args{}, false, "", {}, "Scoped command git received arguments in an unexpected format"},
      {"git", std::string("abc1234"), false, "", {}, "Scoped command git received arguments in an unexpected format"},
      {"fixed", Args{}, false, tool, {"--version"}, ""},
      {"fixed", std::string(""), false, tool, {"--version"}, ""},
      {"free", std::string("one arg"), false, "echo", {"one arg"}, ""},
      {"free", List{"a", "b"}, false, "echo", {"a", "b"}, ""},
      {"free", Args{}, false, "echo", {}, ""},
      {"free", Args{}, true, "", {}, "The scoped command was called with the improper sidecar flag set"},
      {"side", Args{}, false, "", {}, "The scoped command was called with the improper sidecar flag set"},
      {"Git", Args{}, false, "", {}, "Scoped command Git not found"},
  };
  for (const auto& c : cases) {
    auto r = scope.lookup(c.name, c.args, c.sidecar);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(r->program, c.program) << c.name;
      EXPECT_EQ(r->args, c.runArgs) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // The product's table is empty: every name is refused.
  auto product = *ShellScope::build(*descriptor::buildDescriptor(), *drive.knownFolders());
  EXPECT_EQ(product.lookup("cmd", Args{}, false).error().text(), "Scoped command cmd not found");
}

}  // namespace
}  // namespace korvel::scope
