#pragma once
// "Path": compute paths without touching the file system.

#include <memory>
#include <string>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "platform/known_folders.h"
#include "scope/base_directory.h"

namespace korvel::commands {

inline constexpr std::string_view kPathErrorPrefix = "Path Error: ";

// The Resource rewrite: a relative path that cannot leave the resource folder
// ("../x/./y" -> "_up_\x\y", "C:\a" -> "_root_\a").
std::string resourceRelative(std::string_view path);

// `path` under base folder `dir` as "resolvePath" does (Resource rewritten);
// nothing when the folder cannot be determined.
std::optional<std::string> resolveUnderBase(std::string_view path, scope::BaseDirectory dir,
                                            const platform::KnownFolders& folders, std::string_view identifier);

std::shared_ptr<bridge::ModuleHandler> makePathModule(const descriptor::AppDescriptor& descriptor,
                                                      std::shared_ptr<const platform::KnownFolders> folders);

}  // namespace korvel::commands
