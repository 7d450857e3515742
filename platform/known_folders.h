#pragma once
// The user's well-known folders and the process's own paths, in Windows syntax.

#include <optional>
#include <string>

#include "base/error.h"

namespace korvel::platform {

enum class KnownFolder {
  Music, LocalAppData, RoamingAppData, Desktop, Documents, Downloads, Profile, Pictures, Public, Templates, Videos
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder, or nothing when the system has none.
  virtual std::optional<std::string> knownFolder(KnownFolder folder) const = 0;
  // The temporary folder, ending with "\".
  virtual base::Result<std::string> tempPath() const = 0;
  // The running executable's canonical path ("\\?\C:\...").
  virtual std::optional<std::string> executablePath() const = 0;
  virtual base::Result<std::string> currentDirectory() const = 0;
};

}  // namespace korvel::platform
