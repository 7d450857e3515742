#pragma once
// The handlers of the built-in command modules, one per module.

#include "app/descriptor.h"
#include "bridge/command_module.h"

namespace korvel::commands {

bridge::ModuleTable makeModuleTable(const app::AppDescriptor& descriptor);

}  // namespace korvel::commands
