#pragma once
// Glob patterns over Windows-syntax paths: '?', '*', '**' components, bracket
// sets, ASCII case-insensitive letters, "\" and "/" as one separator class.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvel::scope {

struct GlobOptions {
  bool caseSensitive = false;             // ASCII letters only
  bool requireLiteralLeadingDot = false;  // wildcards may not match a component's leading "."
  bool requireLiteralSeparator = true;    // wildcards and sets never match a separator
};

class GlobPattern {
 public:
  // Compiles `text`; the error reads "Pattern syntax error near position N: ...".
  // The first `literalHead` characters stand for themselves, wildcards or not.
  static base::Result<GlobPattern> compile(std::string_view text, std::size_t literalHead = 0);

  // Whether the whole of `path` matches. Linear in the path's length.
  bool matches(std::string_view path, const GlobOptions& options) const;
  // The same for a path already decoded to code points (decode once, match many).
  bool matches(std::u32string_view path, const GlobOptions& options) const;

  const std::string& text() const { return text_; }

  enum class Kind : std::uint8_t {
    Literal,        // one character (separators match either separator)
    AnyChar,        // ?
    AnyRun,         // *
    AnyComponents,  // "**" followed by a separator: nothing, or whole components
    AnyTail,        // "**" as the last component: anything
    Set,            // [...] / [!...]
  };
  struct Token {
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

 private:
  std::string text_;
  std::vector<Token> tokens_;
  std::size_t literalPrefix_ = 0;  // leading tokens that are plain characters
};

// `text` as code points (ill-formed UTF-8 replaced by U+FFFD).
std::u32string decodeUtf8(std::string_view text);

// Wraps '*', '?', '[' and ']' in brackets so that `text` matches itself literally.
std::string escapeGlob(std::string_view text);

}  // namespace korvel::scope
