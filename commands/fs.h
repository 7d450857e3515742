#pragma once
// "Fs": read, write, list, copy, rename and remove files and folders, only
// inside the file-system scope.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "scope/fs_scope.h"

namespace korvel::commands {

inline constexpr std::string_view kTraversalRefused = "cannot traverse directory, rewrite the path without the use of `../`";
inline constexpr std::string_view kInvalidUtf8Stream = "stream did not contain valid UTF-8";
inline constexpr std::string_view kDirectoryCycle = "the folder leads back to one of its own parents through a link";
// A recursive removal or a move of a folder checks every entry below it first;
// past these bounds it is refused rather than checked for minutes.
inline constexpr std::size_t kMaxTreeEntries = 100000;
inline constexpr std::size_t kMaxTreeDepth = 256;
inline constexpr std::string_view kTreeTooLarge =
    "the folder holds too many entries (more than 100000, or deeper than 256 levels) to check each one";
// A recursive listing holds at most this many entries; past it the listing
// ends in this error rather than grow a reply without bound.
inline constexpr std::size_t kMaxListedEntries = 100000;
inline constexpr std::string_view kListingTooLarge =
    "the folder holds too many entries to list for the page (more than 100000, or more text than a reply can hold)";
// What a file written for a page records of where it came from, as a browser
// marks a download (the text of Windows' "Zone.Identifier" stream): the
// Internet zone, and the page's origin, or "about:internet" where the origin
// is opaque or longer than the system reads.
std::string internetZoneRecord(std::string_view pageOrigin);
// A file whose contents would make a reply longer than the engine's longest
// string: "the file is too large to send to the page ({size} bytes)".
std::string fileTooLarge(std::uint64_t size);

// The traversal rule: true when a component of the path is "..".
bool hasParentComponent(std::string_view path);

struct FsServices {
  std::shared_ptr<scope::FsScope> scope;
  std::shared_ptr<const platform::FileSystem> fileSystem;
  std::shared_ptr<const platform::KnownFolders> knownFolders;
};

std::shared_ptr<bridge::ModuleHandler> makeFsModule(const descriptor::AppDescriptor& descriptor, FsServices services);

}  // namespace korvel::commands
