#pragma once
// A temporary folder seen as drive C:, with a user "Ann" whose folders are the
// Windows defaults: C:\Users\Ann, its Desktop, AppData\Roaming and \Local, and
// C:\Temp as the temporary folder; D: is an empty second drive. Removed with the object.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/known_folders_linux.h"

namespace korvel::testing {

class TestDrive {
 public:
  TestDrive();
  ~TestDrive();
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The POSIX path of a Windows path on C: or D: ("C:\Users\Ann" -> root/Users/Ann).
  std::filesystem::path posix(std::string_view windowsPath) const;
  std::shared_ptr<platform::linux_backend::LinuxKnownFolders> knownFolders() const;
  platform::linux_backend::DriveMap driveMap() const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string, std::less<>> environment_;
};

}  // namespace korvel::testing
