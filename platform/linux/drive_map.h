#pragma once
// How the Linux backend shows POSIX paths in Windows syntax: drive letters map
// onto POSIX folders, the way Wine does it. By default Z: is "/", so
// "/home/ann" is seen as "Z:\home\ann". This is the one place that knows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform::linux_backend {

class DriveMap {
 public:
  // Z: -> "/".
  DriveMap();
  // Maps `letter` (A-Z, any case) onto the absolute POSIX folder `root`.
  void map(char letter, std::string root);

  // "Z:\home\ann" for "/home/ann"; the longest mapped root wins.
  std::string toWindows(std::string_view posixPath) const;
  // The POSIX path for a drive-absolute Windows path, or nullopt when its
  // drive is not mapped or the path is not drive-absolute.
  std::optional<std::string> toPosix(std::string_view windowsPath) const;

 private:
  struct Entry {
    char letter;       // upper case
    std::string root;  // absolute, without a trailing "/" except for "/" itself
  };
  std::vector<Entry> entries_;
};

}  // namespace korvel::platform::linux_backend
