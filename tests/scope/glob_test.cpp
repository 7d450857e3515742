// The glob pattern language.

#include "scope/glob.h"

#include <gtest/gtest.h>

namespace korvel::scope {
namespace {

// Every row runs with default options, under which case is ignored and `/` counts as `\`: `C:\a\*`
// matches `c:/A/B`. `*` and `?` stop at a separator, while `**` spans zero or more whole
// components, so `a\**\b` accepts `a\b` but not `a\xb`.
TEST(Glob, Matching) {
  struct Case {
    // Brackets in a pattern form a class even inside a folder name: `D:\Work [old]` matches
    // `D:\Work o`. A `]` directly after `[` or `[!` is a member of the class, and a class does not
    // match a separator even if it lists one.
    std::string_view pattern, path;
    bool match;
  } cases[] = {
      {"C:\\a\\*", "C:\\a\\b.txt", true},
      {"C:\\a\\*", "C:\\a\\b\\c", false},
      {"C:\\a\\*", "C:\\a\\", true},
      {"C:\\a\\*", "c:/A/B", true},
      {"C:\\a\\?.txt", "C:\\a\\x.txt", true},
      {"C:\\a\\?.txt", "C:\\a\\xy.txt", false},
      {"C:\\a\\?", "C:\\a\\\\", false},
      {"C:\\a\\?", "C:\\a\\é", true},
      {"\\\\?\\C:\\a\\*", "\\\\?\\C:\\a\\f", true},
      {"\\\\?\\C:\\a\\*", "\\\\x\\C:\\a\\f", true},
      {"a\\**", "a\\b\\c", true},
      {"a\\**", "a\\", true},
      {"a\\**", "a", false},
      {"a\\**\\b", "a\\b", true},
      {"a\\**\\b", "a\\x\\y\\b", true},
      {"a\\**\\b", "a\\xb", false},
      {"a\\**\\**\\b", "a\\b", true},
      {"**\\b", "b", true},
      {"**\\b", "x\\y\\b", true},
      {"**", "anything\\at\\all", true},
      {"[abc]", "B", true},
      {"[a-c]", "D", false},
      {"[A-C]", "b", true},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"x[?]", "x?", true},
      {"[\\\\]", "\\", false},
      {"D:\\Work [old]", "D:\\Work o", true},
      {"D:\\Work [[]old[]]", "D:\\Work [old]", true},
      {"D:\\Work [[]old[]]", "D:\\Work o", false},
      {"a*b*c*d", "a-b-c-d", true},
      {"a*b*c*d", "a-b-c-e", false},
      {"*.txt", ".txt", true},
  };
  for (const auto& c : cases) {
    auto g = GlobPattern::compile(c.pattern);
    // The ASSERT leaves the test at the first pattern that does not compile, because the next line
    // dereferences `g`.
    ASSERT_TRUE(g) << c.pattern << ": " << g.error().text();
    EXPECT_EQ(g->matches(c.path, {}), c.match) << c.pattern << " vs " << c.path;
  }
}

TEST(Glob, Options) {
  auto star = *GlobPattern::compile("C:\\a\\*");
  EXPECT_FALSE(star.matches("c:\\A\\b", {.caseSensitive = true, .requireLiteralLeadingDot = false}));
  // With this option a wildcard may not stand for the dot that begins a component. `x.profile`
  // still matches below because its dot is not leading, and `.*` matches because the pattern
  // spells the dot out.
  EXPECT_FALSE(star.matches("C:\\a\\.profile", {.caseSensitive = false, .requireLiteralLeadingDot = true}));
  EXPECT_TRUE(star.matches("C:\\a\\x.profile", {.caseSensitive = false, .requireLiteralLeadingDot = true}));
  EXPECT_TRUE((*GlobPattern::compile("C:\\a\\.*")).matches("C:\\a\\.profile", {.caseSensitive = false, .requireLiteralLeadingDot = true}));
}

// The reported position is the zero-based offset where the faulty element starts: 2 in `a\***` is
// the first star and 2 in `a\[bc` is the bracket. `[]` fails because its `]` is taken as a member,
// leaving the class unclosed.
TEST(Glob, SyntaxErrors) {
  struct Case {
    std::string_view pattern, error;
  } cases[] = {
      {"a\\***", "Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`"},
      {"a**", "Pattern syntax error near position 1: recursive wildcards must form a single path component"},
      {"**a", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"a\\[bc", "Pattern syntax error near position 2: invalid range pattern"},
      {"[]", "Pattern syntax error near position 0: invalid range pattern"},
  };
  for (const auto& c : cases) {
    auto g = GlobPattern::compile(c.pattern);
    ASSERT_FALSE(g) << c.pattern;
    EXPECT_EQ(g.error().text(), c.error);
  }
}

TEST(Glob, LongPathsStayLinear) {
  // The path has no `b`, so the match has to fail after every star had its chance. Trying all the
  // ways to split the path among the stars would not finish in reasonable time; no time limit is
  // asserted, so a regression shows as a hang.
  auto g = *GlobPattern::compile("*a*a*a*a*a*a*a*a*b");
  std::string path(200000, 'a');
  EXPECT_FALSE(g.matches(path, {}));
  // Each special character becomes a class holding only itself, while the separator stays bare.
  EXPECT_EQ(escapeGlob("D:\\Work [old]*?"), "D:\\Work [[]old[]][*][?]");
}

}  // namespace
}  // namespace korvel::scope
