#pragma once
// The file system on Linux, through the drive map.

#include <expected>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/linux/drive_map.h"

namespace korvel::platform::linux_backend {

class LinuxFileSystem final : public FileSystem {
 public:
  explicit LinuxFileSystem(DriveMap drives = DriveMap()) : drives_(std::move(drives)) {}

  FileSystemConventions conventions() const override;
  std::optional<base::Result<std::string>> resolvedForm(std::string_view path) const override;
  bool exists(std::string_view path) const override;
  bool isFile(std::string_view path) const override;
  base::Result<std::vector<std::uint8_t>> readFile(std::string_view path) const override;
  base::Result<void> readFileInParts(std::string_view path, const ExpectSize& expect, const AddPart& add) const override;
  base::Result<void> writeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                               WriteStage& stage) const override;
  base::Result<std::vector<DirEntry>> listDirectory(std::string_view path) const override;
  base::Result<void> copyFile(std::string_view from, std::string_view to) const override;
  base::Result<void> createDirectory(std::string_view path, bool recursive) const override;
  base::Result<void> walkTree(std::string_view path, const TreeVisitor& visit) const override;
  base::Result<void> removeDirectory(std::string_view path, bool recursive) const override;
  base::Result<void> removeFile(std::string_view path) const override;
  base::Result<void> rename(std::string_view from, std::string_view to) const override;
  base::Result<void> markFromInternet(std::string_view path, std::string_view record,
                                      bool keepExisting) const override;

  // The POSIX path for a drive path, plain or "\\?\C:\..."; nothing for any
  // other form (UNC, device, relative) and for text holding a NUL.
  std::optional<std::string> toPosix(std::string_view path) const;

 private:
  // Why one resolution failed: the error number, and whether a name it had found
  // was gone by the time it was resolved (worth looking at again).
  struct ResolveFailure {
    int code = 0;
    bool vanished = false;
  };
  std::expected<std::string, ResolveFailure> resolveOnce(const std::string& posix) const;

  DriveMap drives_;
};

}  // namespace korvel::platform::linux_backend
