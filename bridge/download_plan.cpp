#include "bridge/download_plan.h"

#include <array>

#include "base/url.h"
#include "base/utf.h"
#include "platform/file_system.h"

namespace korvel::bridge {

namespace {

constexpr std::string_view kWindowsReserved = "<>:\"|?*";

// Windows' device names, which name a device in every folder whatever the
// extension ("nul.txt" is the null device). "¹²³" count as digits there.
bool isDeviceName(std::string_view name) {
  std::string stem = base::asciiLowercase(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (stem == device) return true;
  if (stem.size() < 4 || (stem.substr(0, 3) != "com" && stem.substr(0, 3) != "lpt")) return false;
  const std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

bool trimmable(char c) { return c == '.' || c == ' '; }

// `name` cut to `limit` bytes at a character's start, its extension kept when short.
std::string shortened(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::string extension;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 32)
    extension = name.substr(dot);
  std::size_t keep = limit - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

}  // namespace

bool isShellFileName(std::string_view name) {
  const std::string lower = base::asciiLowercase(name);
  for (std::string_view pattern : platform::kWindowsFolderViewFiles) {
    const std::string file = base::asciiLowercase(pattern.starts_with('*') ? pattern.substr(1) : pattern);
    if (pattern.starts_with('*') ? lower.ends_with(file) : lower == file) return true;
  }
  return false;
}

std::string downloadFileName(std::string_view suggested, FileNameRules rules) {
  std::string name = base::toUtf8Lossy(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (rules == FileNameRules::Windows && kWindowsReserved.find(c) != std::string_view::npos))
      c = '_';
  }
  std::size_t from = 0;
  while (from < name.size() && trimmable(name[from])) ++from;
  name.erase(0, from);
  while (!name.empty() && trimmable(name.back())) name.pop_back();
  if (name.empty()) name = kDefaultDownloadName;
  if (isDeviceName(name)) name.insert(0, "_");
  const bool inert = rules == FileNameRules::Windows && isShellFileName(name);
  name = shortened(std::move(name), kMaxFileNameBytes - (inert ? kInertSuffix.size() : 0));
  if (inert) name += kInertSuffix;
  return name;
}

platform::DownloadPlan planDownload(const OriginAccess& access, std::string_view windowLabel,
                                    const platform::DownloadRequest& request, FileNameRules rules) {
  bool admitted = false;
  if (request.fromTopDocument) {
    if (auto page = base::parseUrl(request.pageUrl))
      admitted = access.isLocal(*page) || access.entryFor(windowLabel, *page).has_value();
  }
  if (!admitted) return {false, {}, std::string(kDownloadCancelled) + request.url};
  return {true, downloadFileName(request.suggestedName, rules), {}};
}

}  // namespace korvel::bridge
