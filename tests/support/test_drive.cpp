#include "support/test_drive.h"

#include <stdlib.h>

#include <algorithm>

namespace korvel::testing {

TestDrive::TestDrive() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvel-drive-XXXXXX").string();
  root_ = mkdtemp(pattern.data());
  for (const char* dir : {"Users/Ann/Desktop", "Users/Ann/AppData/Roaming", "Users/Ann/AppData/Local", "Temp", "D"})
    std::filesystem::create_directories(root_ / dir);
  environment_ = {{"HOME", (root_ / "Users/Ann").string()},
                  {"XDG_CONFIG_HOME", (root_ / "Users/Ann/AppData/Roaming").string()},
                  {"XDG_DATA_HOME", (root_ / "Users/Ann/AppData/Local").string()},
                  {"TMPDIR", (root_ / "Temp").string()}};
}

TestDrive::~TestDrive() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TestDrive::posix(std::string_view windowsPath) const {
  std::string rest(windowsPath.substr(3));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return (windowsPath[0] == 'D' ? root_ / "D" : root_) / rest;
}

platform::linux_backend::DriveMap TestDrive::driveMap() const {
  platform::linux_backend::DriveMap map;
  map.map('C', root_.string());
  map.map('D', (root_ / "D").string());
  return map;
}

std::shared_ptr<platform::linux_backend::LinuxKnownFolders> TestDrive::knownFolders() const {
  auto env = environment_;
  return std::make_shared<platform::linux_backend::LinuxKnownFolders>(
      driveMap(), [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
}

}  // namespace korvel::testing
