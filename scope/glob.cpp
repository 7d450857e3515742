/*
 * Turns glob text into a list of tokens and tests paths against them one code point at a time.
 * Compiling decodes the pattern, checks its wildcards and counts the plain characters it starts
 * with. Matching compares that plain start directly, then advances a set of simultaneously
 * possible token positions over the rest of the path, so it does not backtrack. Pattern and path
 * go through the same decoder, which keeps their characters comparable. Escaping is the
 * counterpart of compiling: its output compiles to tokens that match the original text.
 */
#include "scope/glob.h"

#include <algorithm>

#include "base/utf.h"

namespace korvel::scope {

namespace {

bool isSep(char32_t c) { return c == '/' || c == '\\'; }
// Folds ASCII only, so "É" and "é" stay different even when case is ignored.
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
char32_t upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  std::string valid = base::toUtf8Lossy(s);
  std::size_t i = 0;
  while (i < valid.size()) {
    auto b = static_cast<unsigned char>(valid[i]);
    // The lossy conversion has left well-formed UTF-8, so the lead byte alone gives the length and
    // valid[i + k] stays in range. For C3 A9, n is 2, the lead contributes 3, and (3 << 6) | 0x29
    // gives U+00E9.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

namespace {

base::Error syntaxError(std::size_t position, std::string_view message) {
  return base::Error("Pattern syntax error near position " + std::to_string(position) + ": " + std::string(message));
}

constexpr std::string_view kStars = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kRecursive = "recursive wildcards must form a single path component";
constexpr std::string_view kRange = "invalid range pattern";

GlobPattern::Token token(GlobPattern::Kind kind, char32_t ch = 0) { return {kind, ch, false, {}}; }

}  // namespace

// Both literalHead and the positions in errors count code points of the decoded text, not bytes.
// The first error ends compilation, and no partial pattern is returned.
base::Result<GlobPattern> GlobPattern::compile(std::string_view text, std::size_t literalHead) {
  GlobPattern g;
  g.text_ = text;
  std::u32string p = decodeUtf8(text);
  std::size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i];
    if (i < literalHead) {
      g.tokens_.push_back(token(Kind::Literal, c));
      ++i;
    } else if (c == '?') {
      g.tokens_.push_back(token(Kind::AnyChar));
      ++i;
    } else if (c == '*') {
      std::size_t run = 0;
      while (i + run < p.size() && p[i + run] == '*') ++run;
      // "C:\a***" fails here with position 4, the index of the first star.
      if (run >= 3) return std::unexpected(syntaxError(i, kStars));
      if (run == 1) {
        g.tokens_.push_back(token(Kind::AnyRun));
        i += 1;
        continue;
      }
      // The look-back also sees characters of the literal head, so "**" directly after a head
      // ending in a separator counts as a whole component. "a**" and "**a" are both refused.
      bool startsComponent = i == 0 || isSep(p[i - 1]);
      std::size_t after = i + 2;
      if (!startsComponent || (after < p.size() && !isSep(p[after]))) return std::unexpected(syntaxError(i, kRecursive));
      if (after >= p.size()) {
        g.tokens_.push_back(token(Kind::AnyTail));
        i = after;
      } else {
        // The separator after "**" belongs to it; repeated "**/" count as one.
        if (g.tokens_.empty() || g.tokens_.back().kind != Kind::AnyComponents) g.tokens_.push_back(token(Kind::AnyComponents));
        i = after + 1;
      }
    } else if (c == '[') {
      std::size_t j = i + 1;
      Token t = token(Kind::Set);
      if (j < p.size() && p[j] == '!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after "[" or "[!" is a member.
      std::size_t first = j;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == ']' && j != first) {
          closed = true;
          break;
        }
        // A "-" just before "]" is not a range: "[a-]" holds "a" and "-", while "[a-c]" holds one
        // range. Single members are stored as ranges of length one, so matching has one case to
        // handle.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          t.ranges.emplace_back(p[j], p[j + 2]);
          j += 3;
        } else {
          t.ranges.emplace_back(p[j], p[j]);
          ++j;
        }
      }
      // "[!]" ends up here, because its "]" is taken as the first member and nothing closes the
      // set.
      if (!closed) return std::unexpected(syntaxError(i, kRange));
      g.tokens_.push_back(std::move(t));
      i = j + 1;
    } else {
      g.tokens_.push_back(token(Kind::Literal, c));
      ++i;
    }
  }
  while (g.literalPrefix_ < g.tokens_.size() && g.tokens_[g.literalPrefix_].kind == Kind::Literal) ++g.literalPrefix_;
  return g;
}

bool GlobPattern::matches(std::string_view pathText, const GlobOptions& o) const {
  // The decoded temporary lives until the full expression ends, so the view stays valid throughout
  // the call.
  return matches(std::u32string_view(decodeUtf8(pathText)), o);
}

bool GlobPattern::matches(std::u32string_view path, const GlobOptions& o) const {
  const std::size_t n = tokens_.size();
  auto eq = [&](char32_t a, char32_t b) {
    if (isSep(a) && isSep(b)) return true;
    return o.caseSensitive ? a == b : lower(a) == lower(b);
  };
  auto inSet = [&](const Token& t, char32_t c) {
    for (auto [lo, hi] : t.ranges) {
      if (c >= lo && c <= hi) return true;
      // Both foldings are tried because the bounds keep the case they were written in: "b" is in
      // [A-F] through upper, "B" in [a-f] through lower. Negation is applied by the caller
      // afterwards, so "[!a]" also refuses "A" when case is ignored.
      if (!o.caseSensitive && ((lower(c) >= lo && lower(c) <= hi) || (upper(c) >= lo && upper(c) <= hi))) return true;
    }
    return false;
  };

  // Most patterns differ from a path early, in their plain leading characters.
  if (path.size() < literalPrefix_) return false;
  for (std::size_t i = 0; i < literalPrefix_; ++i)
    if (!eq(tokens_[i].ch, path[i])) return false;

  // NFA simulation over the tokens after the literal prefix: active[k] means
  // "tokens before k are matched". An AnyComponents token has an inner state
  // (index n + 1 + k) for "inside the run".
  const std::size_t base = literalPrefix_;
  // Slots 0 to n are token positions, with n meaning that the whole pattern is matched; the inner
  // states follow from n + 1. With n = 4, token 2 has its inner state at 7.
  std::vector<char> active(2 * n + 2, 0), next(2 * n + 2, 0);
  auto close = [&](std::vector<char>& set) {
    // Epsilon moves: AnyRun, AnyTail and AnyComponents may match nothing.
    for (std::size_t k = base; k < n; ++k) {
      if (!set[k]) continue;
      auto kind = tokens_[k].kind;
      // Ascending k lets one pass suffice: a position opened at k + 1 is visited next, so
      // consecutive wildcards that match nothing are skipped in a chain.
      if (kind == Kind::AnyRun || kind == Kind::AnyTail || kind == Kind::AnyComponents) set[k + 1] = 1;
      if (kind == Kind::AnyComponents) set[n + 1 + k] = 1;
    }
  };
  auto clear = [&](std::vector<char>& set) {
    // Slots below base are left out because they stay zero from construction on.
    std::fill(set.begin() + static_cast<std::ptrdiff_t>(base), set.begin() + static_cast<std::ptrdiff_t>(n + 1), 0);
    std::fill(set.begin() + static_cast<std::ptrdiff_t>(n + 1 + base), set.end(), 0);
  };
  active[base] = 1;
  close(active);
  for (std::size_t pos = base; pos < path.size(); ++pos) {
    const char32_t c = path[pos];
    const bool componentStart = pos == 0 || isSep(path[pos - 1]);
    const bool protectedDot = o.requireLiteralLeadingDot && componentStart && c == '.';
    const bool separator = o.requireLiteralSeparator && isSep(c);
    clear(next);
    bool any = false;
    for (std::size_t k = base; k < n; ++k) {
      const Token& t = tokens_[k];
      if (active[k]) {
        switch (t.kind) {
          case Kind::Literal:
            if (eq(t.ch, c)) next[k + 1] = any = 1;
            break;
          case Kind::AnyChar:
            if (!separator && !protectedDot) next[k + 1] = any = 1;
            break;
          case Kind::AnyRun:
            // The run stays at k after taking a character; close then reopens k + 1, so it may end
            // after any character.
            if (!separator && !protectedDot) next[k] = any = 1;
            break;
          case Kind::AnyTail:
            if (!protectedDot) next[k] = any = 1;
            break;
          case Kind::Set:
            if (!separator && !protectedDot && inSet(t, c) != t.negated) next[k + 1] = any = 1;
            break;
          case Kind::AnyComponents:
            break;  // handled by its inner state
        }
      }
      if (t.kind == Kind::AnyComponents && active[n + 1 + k] && !protectedDot) {
        // The inner state takes separators too, but the next token opens only after one. For
        // "a\**\b", the path "a\x\b" matches because "\" opens "b"; "a\xb" fails because "x" does
        // not.
        next[n + 1 + k] = any = 1;             // still inside the run
        if (isSep(c)) next[k + 1] = 1;  // a component ended: the run may stop here
      }
    }
    // With no live position left, later characters cannot revive the match. A pattern of plain
    // characters also ends here when the path is longer than it.
    if (!any) return false;
    close(next);
    active.swap(next);
  }
  return active[n] != 0;
}

// "a[1]" becomes "a[[]1[]]"; compile accepts "[]]" because a first "]" is a member. Working on
// bytes is enough, since UTF-8 never uses ASCII values inside a longer sequence.
std::string escapeGlob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvel::scope
