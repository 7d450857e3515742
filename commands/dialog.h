#pragma once
// "Dialog": the system's file dialogs and message boxes, shown modal to the
// calling window. A file or folder the user picks joins the file-system scope
// before the page hears of it.

#include <cstddef>
#include <memory>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/module_table.h"

namespace korvel::commands {

// A window shows one dialog at a time: each dialog the system shows takes a
// thread and a window of its own, so a page asking for thousands at once
// would get thousands. Later requests wait their turn, in order, this many at
// most; beyond that a request is refused.
inline constexpr std::size_t kMaxWaitingDialogs = 16;
inline constexpr std::string_view kTooManyDialogs =
    "too many dialogs: a window shows one at a time and keeps at most 16 waiting";

// Needs the UI thread, the windows, the file system, the file-system scope and
// the worker pool from `services`; without them every command answers
// "not implemented".
std::shared_ptr<bridge::ModuleHandler> makeDialogModule(const descriptor::AppDescriptor& descriptor,
                                                        const ModuleServices& services);

}  // namespace korvel::commands
