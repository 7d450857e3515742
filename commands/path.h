#pragma once
// "Path": compute paths without touching the file system.

#include <memory>
#include <string>
#include <string_view>

#include "app/descriptor.h"
#include "bridge/command_module.h"
#include "platform/known_folders.h"

namespace korvel::commands {

inline constexpr std::string_view kPathErrorPrefix = "Path Error: ";

// The Resource rewrite: a relative path that cannot leave the resource folder
// ("../x/./y" -> "_up_\x\y", "C:\a" -> "_root_\a").
std::string resourceRelative(std::string_view path);

std::shared_ptr<bridge::ModuleHandler> makePathModule(const app::AppDescriptor& descriptor,
                                                      std::shared_ptr<const platform::KnownFolders> folders);

}  // namespace korvel::commands
