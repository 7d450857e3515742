#pragma once
// "App": who the shell is. "Os": what it runs on.

#include <memory>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"

namespace korvel::commands {

// The shell framework's version, reported by "getKorvelVersion".
inline constexpr std::string_view kFrameworkVersion = "1.4.1";
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

std::shared_ptr<bridge::ModuleHandler> makeAppModule(const descriptor::AppDescriptor& descriptor);
std::shared_ptr<bridge::ModuleHandler> makeOsModule(const descriptor::AppDescriptor& descriptor);

// Refuses a command that the enabled-command table lists as disabled; returns
// nothing when the command is enabled or unlisted.
std::optional<std::string> refusalFor(const descriptor::AppDescriptor& descriptor, std::string_view module,
                                      std::string_view command);

}  // namespace korvel::commands
