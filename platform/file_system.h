#pragma once
// Files and folders, addressed by Windows-syntax paths. Failures carry the
// system's own text: "{text} (os error {code})".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvel::platform {

struct DirEntry {
  std::string name;    // as the system gives it (may not be UTF-8)
  bool readable;       // its metadata (following links) could be read
  bool isDirectory;    // following links
  bool isLink;         // the entry itself is a symbolic link or junction
};

// Where a whole-file write failed.
enum class WriteStage { Create, Write };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The canonical "\\?\" form of an existing path, links resolved; nothing when
  // the path does not exist (its metadata cannot be read, following links); an
  // error when it exists but cannot be canonicalised.
  virtual std::optional<base::Result<std::string>> canonical(std::string_view path) const = 0;

  virtual bool exists(std::string_view path) const = 0;
  virtual base::Result<std::vector<std::uint8_t>> readFile(std::string_view path) const = 0;
  // Creates or truncates, then writes everything; `stage` says which step failed.
  virtual base::Result<void> writeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                       WriteStage& stage) const = 0;
  // The folder's entries in the system's order, without "." and "..", and
  // without names that the program's path syntax cannot hold (a "\" inside a
  // name on a system where it is an ordinary character).
  virtual base::Result<std::vector<DirEntry>> listDirectory(std::string_view path) const = 0;
  virtual base::Result<void> copyFile(std::string_view from, std::string_view to) const = 0;
  virtual base::Result<void> createDirectory(std::string_view path, bool recursive) const = 0;
  virtual base::Result<void> removeDirectory(std::string_view path, bool recursive) const = 0;
  virtual base::Result<void> removeFile(std::string_view path) const = 0;
  // Moves, replacing an existing destination file; never copies across volumes.
  virtual base::Result<void> rename(std::string_view from, std::string_view to) const = 0;
};

}  // namespace korvel::platform
