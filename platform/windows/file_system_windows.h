#pragma once
// The file system on Windows: wide-character calls, paths longer than
// MAX_PATH through the "\\?\" form, canonical paths from the final path name
// of an open handle.

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

class WindowsFileSystem final : public FileSystem {
 public:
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
};

// The form a path is handed to the system in: "/" read as "\", and a path too
// long for the classic limit made absolute in the "\\?\" form (a "\\?\" path
// is taken as it is). Nothing for text that is not UTF-8 or holds a NUL.
std::optional<std::wstring> nativePath(std::string_view path);

// The canonical "\\?\" path of an open handle.
base::Result<std::wstring> finalPathOf(HANDLE file);

}  // namespace korvel::platform::windows_backend
