#include "platform/linux/drive_map.h"

#include <algorithm>

namespace korvel::platform::linux_backend {

DriveMap::DriveMap() { entries_.push_back({'Z', "/"}); }

void DriveMap::map(char letter, std::string root) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::erase_if(entries_, [&](const Entry& e) { return e.letter == letter; });
  entries_.push_back({letter, std::move(root)});
}

std::string DriveMap::toWindows(std::string_view posixPath) const {
  const Entry* best = nullptr;
  for (const auto& e : entries_) {
    bool under = e.root == "/" ? posixPath.starts_with('/')
                               : posixPath.starts_with(e.root) &&
                                     (posixPath.size() == e.root.size() || posixPath[e.root.size()] == '/');
    if (under && (!best || e.root.size() > best->root.size())) best = &e;
  }
  if (!best) return std::string(posixPath);
  std::string rest(posixPath.substr(best->root == "/" ? 1 : best->root.size()));
  if (rest.starts_with('/')) rest.erase(0, 1);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return std::string(1, best->letter) + ":\\" + rest;
}

std::optional<std::string> DriveMap::toPosix(std::string_view windowsPath) const {
  if (windowsPath.size() < 3 || windowsPath[1] != ':' || (windowsPath[2] != '\\' && windowsPath[2] != '/'))
    return std::nullopt;
  char letter = windowsPath[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  for (const auto& e : entries_) {
    if (e.letter != letter) continue;
    std::string rest(windowsPath.substr(3));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (e.root == "/") return "/" + rest;
    return rest.empty() ? e.root : e.root + "/" + rest;
  }
  return std::nullopt;
}

}  // namespace korvel::platform::linux_backend
