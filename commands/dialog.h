#pragma once
// "Dialog": the system's file dialogs and message boxes, shown modal to the
// calling window. A file or folder the user picks joins the file-system scope
// before the page hears of it.

#include <memory>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/module_table.h"

namespace korvel::commands {

// Needs the UI thread, the windows, the file system, the file-system scope and
// the worker pool from `services`; without them every command answers
// "not implemented".
std::shared_ptr<bridge::ModuleHandler> makeDialogModule(const descriptor::AppDescriptor& descriptor,
                                                        const ModuleServices& services);

}  // namespace korvel::commands
