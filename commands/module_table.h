#pragma once
// The handlers of the built-in command modules, one per module.

#include "app/descriptor.h"
#include "bridge/command_module.h"

namespace korvel::commands {

// `eventModule` comes from the application's event channel (none in unit tests).
bridge::ModuleTable makeModuleTable(const app::AppDescriptor& descriptor,
                                    std::shared_ptr<bridge::ModuleHandler> eventModule = nullptr);

}  // namespace korvel::commands
