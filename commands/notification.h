#pragma once
// "Notification": desktop notifications, posted without asking: permission is
// always granted.

#include <memory>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "platform/known_folders.h"
#include "platform/task_runner.h"
#include "platform/toasts.h"

namespace korvel::commands {

struct NotificationServices {
  std::shared_ptr<platform::Toasts> toasts;
  std::shared_ptr<const platform::KnownFolders> knownFolders;  // the executable's path, read once at start-up
  platform::TaskRunner* worker = nullptr;  // where notifications are shown, after the reply; must outlive the module
};

std::shared_ptr<bridge::ModuleHandler> makeNotificationModule(const descriptor::AppDescriptor& descriptor,
                                                              NotificationServices services);

}  // namespace korvel::commands
