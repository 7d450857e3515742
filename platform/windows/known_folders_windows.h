#pragma once
// Known folders on Windows: the shell's known-folder table, the temporary
// folder and the running executable.

#include <mutex>
#include <optional>
#include <string>

#include "platform/known_folders.h"

namespace korvel::platform::windows_backend {

class WindowsKnownFolders final : public KnownFolders {
 public:
  std::optional<std::string> knownFolder(KnownFolder folder) const override;
  base::Result<std::string> tempPath() const override;
  std::optional<std::string> executablePath() const override;
  base::Result<std::string> currentDirectory() const override;

 private:
  // Looked up once: a program moved while it runs keeps the folder it started from.
  mutable std::once_flag executableOnce_;
  mutable std::optional<std::string> executable_;
};

// The temporary folder as the system reports it, ending with "\".
base::Result<std::string> systemTempPath();

}  // namespace korvel::platform::windows_backend
