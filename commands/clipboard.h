#pragma once
// "Clipboard": plain text on the desktop's clipboard.

#include <memory>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "platform/clipboard.h"
#include "platform/main_thread.h"

namespace korvel::commands {

// The clipboard is touched on `ui` only, which must outlive the module.
std::shared_ptr<bridge::ModuleHandler> makeClipboardModule(const descriptor::AppDescriptor& descriptor,
                                                           platform::MainThread& ui,
                                                           std::shared_ptr<platform::Clipboard> clipboard);

}  // namespace korvel::commands
