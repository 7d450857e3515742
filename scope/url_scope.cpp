#include "scope/url_scope.h"

namespace korvel::scope {

base::Result<UrlScope> UrlScope::build(const std::vector<base::Url>& urls, const std::vector<std::string>& extra) {
  UrlScope scope;
  auto add = [&](const std::string& pattern, const std::string& shown) -> base::Result<void> {
    auto g = GlobPattern::compile(pattern);
    if (!g) return base::fail("scoped URL is not a valid glob pattern: `" + shown + "`");
    scope.patterns_.push_back(std::move(*g));
    return {};
  };
  for (const auto& url : urls) {
    std::string text = url.href();
    if (auto ok = add(text, text); !ok) return std::unexpected(ok.error());
    std::string second = text.ends_with('/') ? text.substr(0, text.size() - 1) : text;
    if (auto ok = add(second, text); !ok) return std::unexpected(ok.error());
  }
  for (const auto& pattern : extra)
    if (auto ok = add(pattern, pattern); !ok) return std::unexpected(ok.error());
  return scope;
}

bool UrlScope::isAllowed(const base::Url& url) const {
  const std::string text = url.href();
  for (const auto& g : patterns_)
    if (g.matches(text, kUrlMatching)) return true;
  return false;
}

}  // namespace korvel::scope
