#pragma once
// Which paths the file commands may touch: allowed and forbidden glob
// patterns, built from the descriptor and widened by dialogs and drops.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "scope/glob.h"

namespace korvel::scope {

inline constexpr std::string_view kInvalidGlobPattern = "invalid glob pattern: ";

// A path written from its components: separators become "\", repeated
// separators and "." components disappear, ".." stays.
std::string reassemble(std::string_view path);
// The path with the dots and spaces at the end of each name removed, as
// Windows reads a path that is not of the "\\?\" form ("a.txt. " is "a.txt").
std::string withoutTrailingDotsAndSpaces(std::string_view path);

class FsScope {
 public:
  // Builds the scope from descriptor pattern strings. A pattern whose folder
  // variable has no folder is skipped; one that does not compile fails. Letter
  // case counts in matching where the file system's names are case-sensitive.
  // The engine keeps its data in the local application data folder named by
  // `identifier` (the application gives it that name), which is kept in place.
  static base::Result<std::unique_ptr<FsScope>> build(const std::vector<std::string>& allow,
                                                      const std::vector<std::string>& deny,
                                                      const platform::KnownFolders& folders,
                                                      std::string_view identifier,
                                                      std::shared_ptr<const platform::FileSystem> fs);

  bool isAllowed(std::string_view path) const;
  // isAllowed for a path already in the form paths are judged in (see
  // FileSystem::resolvedForm): nothing is looked up on the disk. For checking
  // many entries below one resolved folder.
  bool isAllowedAsJudged(std::string_view judgedForm) const;
  // Whether the path is, or holds, a folder that must stay where it is: the
  // folder an allowed or forbidden pattern starts from (its literal leading
  // folders), or the web engine's data folder. Such a folder must not be moved
  // away, put in place or removed as a whole: a pattern would then admit, or
  // stop guarding, whatever takes its place, and the engine would lose (or a
  // page replace) the storage of every site it shows.
  bool holdsKeptFolder(std::string_view path) const;
  // Whether the path, as written or where it leads, names a file that the
  // system's shell acts on when it shows the folder (FileSystemConventions::
  // folderViewFiles): such a file is never made for a page.
  bool namesFolderViewFile(std::string_view path) const;
  base::Result<void> allowDirectory(std::string_view path, bool recursive);
  base::Result<void> allowFile(std::string_view path);

  std::vector<std::string> allowedPatterns() const;

 private:
  FsScope(std::shared_ptr<const platform::FileSystem> fs, GlobOptions options, bool trailingDotsAndSpacesDropped)
      : fs_(std::move(fs)), options_(options), trailingDotsAndSpacesDropped_(trailingDotsAndSpacesDropped) {}

  // Adds patterns not yet present; the caller holds allowedMutex_.
  base::Result<void> addLocked(std::vector<GlobPattern>& set, std::string_view text);
  // The second form of a descriptor pattern: its literal head in the form a
  // path is judged in, then the rest; "\\?\" and the text when none of it exists.
  std::string resolvedPattern(std::string_view text) const;
  // The escaped R and C texts of a path being allowed.
  std::pair<std::string, std::string> literalForms(std::string_view path) const;
  // The judged text of a path matched against the sets.
  bool matches(std::string_view tested) const;

  std::shared_ptr<const platform::FileSystem> fs_;
  GlobOptions options_;
  // The system opens "a.txt. " as "a.txt": forbidden patterns are matched
  // against both spellings.
  bool trailingDotsAndSpacesDropped_;
  mutable std::mutex allowedMutex_;    // guards allowed_
  std::vector<GlobPattern> allowed_;
  mutable std::mutex forbiddenMutex_;  // guards forbidden_
  std::vector<GlobPattern> forbidden_;
  // Folders kept in place besides the patterns' own, in their plain and their
  // resolved form; fixed at start-up, so read without a lock.
  std::vector<std::string> kept_;
  // The names of FileSystemConventions::folderViewFiles; fixed at start-up.
  std::vector<GlobPattern> folderViewFiles_;
};

}  // namespace korvel::scope
