#pragma once
// The well-known base folders, numbered 1 to 25, with their names, scope
// variables and the rule that finds each one's folder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/reader.h"
#include "platform/known_folders.h"

namespace korvel::scope {

enum class BaseDirectory : std::uint16_t {
  Audio = 1, Cache, Config, Data, LocalData, Desktop, Document, Download, Executable, Font, Home, Picture, Public,
  Runtime, Template, Video, Resource, App, Log, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog
};

struct BaseDirectoryInfo {
  BaseDirectory id;
  std::string_view name;      // "Desktop"
  std::string_view variable;  // "$DESKTOP"
};

std::span<const BaseDirectoryInfo> baseDirectories();
const BaseDirectoryInfo& info(BaseDirectory dir);

// Reads a wire number: "invalid value: 0, expected one of: 1, 2, ..., 25" outside 1-25.
base::ReadResult<BaseDirectory> readBaseDirectory(const base::Json& value);

// The folder of `dir` for the application `identifier`, or nothing when it has none.
std::optional<std::string> baseDirectoryFolder(BaseDirectory dir, const platform::KnownFolders& folders,
                                               std::string_view identifier);

}  // namespace korvel::scope
