#pragma once
// Files and folders, addressed by Windows-syntax paths.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The canonical "\\?\" form of an existing path, links resolved; nothing when
  // the path does not exist (its metadata cannot be read, following links); an
  // error when it exists but cannot be canonicalised.
  virtual std::optional<base::Result<std::string>> canonical(std::string_view path) const = 0;
};

}  // namespace korvel::platform
