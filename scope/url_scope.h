#pragma once
// Which URLs the HTTP client commands may request: glob patterns over the
// whole serialised URL, with letters compared case-sensitively and wildcards
// crossing "/".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "scope/glob.h"

namespace korvel::scope {

class UrlScope {
 public:
  // Two patterns per URL (its text, and the text without a final "/"), then
  // the extra pattern texts as written. A pattern that does not compile fails
  // with "scoped URL is not a valid glob pattern: `...`".
  static base::Result<UrlScope> build(const std::vector<base::Url>& urls,
                                      const std::vector<std::string>& extraPatterns = {});

  bool isAllowed(const base::Url& url) const;
  const std::vector<GlobPattern>& patterns() const { return patterns_; }

 private:
  std::vector<GlobPattern> patterns_;  // never changes after start-up: no lock
};

inline constexpr GlobOptions kUrlMatching{.caseSensitive = true, .requireLiteralLeadingDot = false,
                                          .requireLiteralSeparator = false};

}  // namespace korvel::scope
