#pragma once
// Which pages may use the bridge: local pages (the private origin) always;
// remote pages only through an entry of the access list for their host and window.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor/descriptor.h"
#include "base/url.h"

namespace korvel::bridge {

class OriginAccess {
 public:
  // `localOrigin` is the private origin under which the shell serves its own files.
  OriginAccess(std::vector<descriptor::RemoteAccessRule> rules, base::Url localOrigin);

  // Same scheme, host and port as the private origin.
  bool isLocal(const base::Url& url) const;

  // The first entry that admits `url` in window `label`, or the refusal text.
  std::expected<descriptor::RemoteAccessRule, std::string> entryFor(std::string_view label, const base::Url& url) const;

  // The refusal for a page whose URL is not a URL at all (shown as given).
  std::unexpected<std::string> refusalFor(std::string_view label, std::string_view urlText) const;

 private:
  std::unexpected<std::string> refusal(bool windowSeen, bool domainSeen, std::string_view label,
                                       std::string_view urlText) const;

  mutable std::mutex mutex_;  // guards rules_ (read-only after start-up, scanned under the lock)
  std::vector<descriptor::RemoteAccessRule> rules_;
  base::Url localOrigin_;
};

}  // namespace korvel::bridge
