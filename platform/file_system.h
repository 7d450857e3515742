#pragma once
// Files and folders, addressed by Windows-syntax paths. Failures carry the
// system's own text: "{text} (os error {code})".

#include <cstdint>
#include <functional>
#include <iterator>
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

// One entry below a folder, as a walk of the folder's tree meets it.
struct TreeEntry {
  std::string_view relative;  // the names from the folder down to the entry, joined by "\"
  std::string_view name;      // the entry's own name as the system gives it (on some systems it may hold "\")
  bool isFolder;              // a folder itself: a link, even to a folder, is not one and is not entered
};
// Called for each entry of a walk; an error ends the walk and is its result.
using TreeVisitor = std::function<base::Result<void>(const TreeEntry&)>;

// The failure of a copy whose source and destination are one file (the same
// path, another spelling of it, a link or a hard link to it).
inline constexpr std::string_view kSameFile = "source and destination are the same file";

// What the file scope must know of how this system names files.
struct FileSystemConventions {
  // Whether names that differ only in the case of ASCII letters name different
  // files (Linux), or the same file (Windows).
  bool caseSensitiveNames = false;
  // Whether the system drops dots and spaces at the end of a name when it
  // opens a path ("a.txt. " opens "a.txt").
  bool trailingDotsAndSpacesDropped = false;
  // Entries of the user's profile folder that other programs of the system
  // read as their settings, besides those whose names begin with "." (which
  // the scope keeps from pages on every system).
  std::vector<std::string> profileSettings;
  // Glob patterns of names of files that the system's shell reads and acts on
  // as soon as it shows their folder: an icon or a target in one may name a
  // network host, which the shell then contacts with the user's credentials.
  std::vector<std::string> folderViewFiles;
};

// The files Explorer reads as soon as it shows their folder (in any case),
// as patterns: "*.x" for an extension, else the whole name.
inline constexpr std::string_view kWindowsFolderViewFiles[] = {"*.url", "*.lnk", "*.scf", "desktop.ini",
                                                               "*.library-ms", "*.searchConnector-ms"};

// How Windows names files: case blind; trailing dots and spaces dropped; the
// profile's "desktop.ini" read by Explorer; shortcuts, shell command files,
// folder settings, libraries and search connectors read when shown.
inline FileSystemConventions windowsConventions() {
  return {.caseSensitiveNames = false,
          .trailingDotsAndSpacesDropped = true,
          .profileSettings = {"desktop.ini"},
          .folderViewFiles = {std::begin(kWindowsFolderViewFiles), std::end(kWindowsFolderViewFiles)}};
}

// Where a whole-file write failed.
enum class WriteStage { Create, Write };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual FileSystemConventions conventions() const = 0;
  // The form in which a path is judged: the canonical "\\?\" form of the
  // longest leading part of it that exists (links resolved), followed by the
  // components below it that do not exist yet; for an existing path, its
  // canonical form. A final link that leads nowhere is followed to where it
  // points, since creating the path would create that target. Nothing when no
  // part of the path has a place on this system (relative, UNC, unknown drive);
  // an error when the existing part cannot be canonicalised or the rest names
  // no place (a ".." below a missing folder, a name the path syntax cannot hold).
  virtual std::optional<base::Result<std::string>> resolvedForm(std::string_view path) const = 0;

  virtual bool exists(std::string_view path) const = 0;
  // A regular file is there (links followed).
  virtual bool isFile(std::string_view path) const = 0;
  virtual base::Result<std::vector<std::uint8_t>> readFile(std::string_view path) const = 0;
  // Reads a whole file in parts, for a caller that turns the bytes into
  // something else as they come, so that no buffer of the file's size is made:
  // `expect` gets the size the system reports first (the file may still change
  // while it is read), then `add` gets each part in order. An error from
  // either ends the read and is its result: a caller refuses a size it cannot
  // take before anything is read.
  using ExpectSize = std::function<base::Result<void>(std::uint64_t)>;
  using AddPart = std::function<base::Result<void>(std::span<const std::uint8_t>)>;
  virtual base::Result<void> readFileInParts(std::string_view path, const ExpectSize& expect, const AddPart& add) const {
    auto bytes = readFile(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto ok = expect(bytes->size()); !ok) return ok;
    return add(*bytes);
  }
  // Creates the file, or replaces the contents of an existing one, with
  // `bytes`; `stage` says which step failed. A failure part way leaves an
  // existing file as it was and no new one behind, where the system allows it.
  // A link in the last component is followed only to a file that exists: a new
  // file is created in place of whatever is there, never through a link.
  virtual base::Result<void> writeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                       WriteStage& stage) const = 0;
  // The folder's entries in the system's order, without "." and "..", and
  // without names that the program's path syntax cannot hold (a "\" inside a
  // name on a system where it is an ordinary character).
  virtual base::Result<std::vector<DirEntry>> listDirectory(std::string_view path) const = 0;
  // Copies a file's bytes and permissions over `to`, which is created or
  // replaced as by writeFile. When both name one file it fails with kSameFile
  // and touches nothing.
  virtual base::Result<void> copyFile(std::string_view from, std::string_view to) const = 0;
  virtual base::Result<void> createDirectory(std::string_view path, bool recursive) const = 0;
  // Visits everything below the folder at `path`, each folder before the
  // entries inside it, without following links. A path that is not itself a
  // folder (a file, a link) has nothing below it. The folders still to list
  // wait in a list of the walk's own, so a deep tree costs no stack. A folder
  // that cannot be listed fails the walk; an entry gone meanwhile is skipped.
  virtual base::Result<void> walkTree(std::string_view path, const TreeVisitor& visit) const = 0;
  virtual base::Result<void> removeDirectory(std::string_view path, bool recursive) const = 0;
  virtual base::Result<void> removeFile(std::string_view path) const = 0;
  // Moves, replacing an existing destination file; never copies across volumes.
  virtual base::Result<void> rename(std::string_view from, std::string_view to) const = 0;
  // Records on the file at `path` (the file a link there leads to) that its
  // bytes came from the internet, as a browser marks what it downloads, so
  // that the system treats it with the care such files get: `record` is the
  // text of Windows' "Zone.Identifier" stream. With `keepExisting` a file that
  // has a record keeps its own. A system that keeps no such record, or a
  // volume that holds no named streams, records nothing.
  virtual base::Result<void> markFromInternet(std::string_view path, std::string_view record,
                                              bool keepExisting) const = 0;
};

}  // namespace korvel::platform
