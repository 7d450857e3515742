#include "bridge/origin_access.h"

#include <algorithm>

#include "bridge/bridge_error.h"

namespace korvel::bridge {

namespace {
std::string docLinks() { return std::string(kAccessDocLink) + " and " + std::string(kScopeDocLink); }
}  // namespace

OriginAccess::OriginAccess(std::vector<descriptor::RemoteAccessRule> rules, base::Url localOrigin)
    : rules_(std::move(rules)), localOrigin_(std::move(localOrigin)) {}

bool OriginAccess::isLocal(const base::Url& url) const {
  return url.host.has_value() && url.scheme == localOrigin_.scheme && url.host == localOrigin_.host &&
         url.port == localOrigin_.port;
}

std::expected<descriptor::RemoteAccessRule, std::string> OriginAccess::entryFor(std::string_view label,
                                                                          const base::Url& url) const {
  bool windowSeen = false, domainSeen = false;
  const bool isDomain = url.host.has_value() && url.hostKind == base::HostKind::Domain;
  {
    std::lock_guard lock(mutex_);
    for (const auto& rule : rules_) {
      bool windowMatch = std::find(rule.windowLabels.begin(), rule.windowLabels.end(), label) != rule.windowLabels.end();
      bool schemeMatch = !rule.scheme || *rule.scheme == url.scheme;
      bool domainMatch = rule.origin ? (url.scheme == rule.origin->scheme && url.host == rule.origin->host &&
                                        url.port == rule.origin->port)
                                     : (schemeMatch && isDomain && *url.host == rule.domain);
      windowSeen = windowSeen || windowMatch;
      domainSeen = domainSeen || domainMatch;
      if (windowMatch && domainMatch) return rule;
    }
  }
  return refusal(windowSeen, domainSeen, label, url.href());
}

std::unexpected<std::string> OriginAccess::refusalFor(std::string_view label, std::string_view urlText) const {
  bool windowSeen = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& rule : rules_)
      windowSeen = windowSeen || std::find(rule.windowLabels.begin(), rule.windowLabels.end(), label) !=
                                     rule.windowLabels.end();
  }
  return refusal(windowSeen, false, label, urlText);
}

std::unexpected<std::string> OriginAccess::refusal(bool windowSeen, bool domainSeen, std::string_view label,
                                                   std::string_view urlText) const {
  std::string u(urlText), l(label);
  if (windowSeen) return std::unexpected("Scope not defined for URL `" + u + "`. See " + docLinks());
  if (domainSeen) return std::unexpected("Scope not defined for window `" + l + "`. See " + docLinks());
  return std::unexpected("Scope not defined for window `" + l + "` and URL `" + u + "`. See " + docLinks());
}

}  // namespace korvel::bridge
