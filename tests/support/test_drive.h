#pragma once
// A temporary folder that the tests address in Windows syntax, with a user
// "Ann" whose folders are the Windows defaults: Users\Ann, its Desktop,
// AppData\Roaming and AppData\Local, and Temp as the temporary folder; a second
// folder stands for a second drive. Removed with the object.
//
// On Linux the folder is seen through the drive map as drive C: (and its "D"
// folder as D:), so the tests' paths read "C:\Users\Ann"; on Windows it is a
// real folder of the real file system, and the paths start from its own path.
// Tests build their paths from c() and d() and run unchanged on both systems.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#ifndef _WIN32
#include "platform/linux/drive_map.h"
#endif

namespace korvel::testing {

// Failures whose system text a test expects.
enum class OsFailure { NotFound, Exists, NotEmpty, Denied };

class TestDrive {
 public:
  TestDrive();
  ~TestDrive();
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  // The two drives' roots in Windows syntax, without a final "\": "C:" and
  // "D:" on Linux, real folder paths on Windows.
  const std::string& c() const { return c_; }
  const std::string& d() const { return d_; }
  // The folder behind c(), for the test's own file work.
  const std::filesystem::path& root() const { return root_; }
  // The file-system path of a Windows path under c() or d(), for the test's own
  // file work ("C:\Users\Ann" -> root/Users/Ann on Linux).
  std::filesystem::path native(std::string_view windowsPath) const;

  // The known folders of the user "Ann"; the executable and current folder are the process's own.
  std::shared_ptr<platform::KnownFolders> knownFolders() const;
  // The system's file system, seeing the drives.
  std::shared_ptr<platform::FileSystem> fileSystem() const;
  // The system's child processes, seeing the drives.
  std::shared_ptr<platform::Processes> processes() const;

  // Makes `at` a symbolic link to `target` (both native paths), a folder link
  // when the target is a folder.
  void link(const std::filesystem::path& target, const std::filesystem::path& at) const;
  // The entry itself is a link (a reparse point on Windows).
  bool isLink(const std::filesystem::path& path) const;
  // Makes `at` (a native path) a file of `size` zero bytes that takes no room
  // on the disk: sparse, marked so where the system asks for it.
  void sparseFile(const std::filesystem::path& at, std::uintmax_t size) const;
  // The text the file system reports for `failure`: "{system text} (os error {code})".
  static std::string osError(OsFailure failure);

#ifndef _WIN32
  // The map that shows the folder as C: (and its "D" folder as D:), for Linux backends made by hand.
  platform::linux_backend::DriveMap driveMap() const;
  std::filesystem::path posix(std::string_view windowsPath) const { return native(windowsPath); }
#endif

 private:
  std::filesystem::path root_;
  std::string c_, d_;
};

}  // namespace korvel::testing
