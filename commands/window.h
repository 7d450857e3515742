#pragma once
// "Window": the twenty read-only queries about a window. Every operation that
// would change a window is refused while the request is read.

#include <array>
#include <memory>
#include <string_view>

#include "app/descriptor.h"
#include "bridge/command_module.h"

namespace korvel::commands {

inline constexpr std::array<std::string_view, 20> kWindowQueries = {
    "scaleFactor",  "innerPosition", "outerPosition",  "innerSize",      "outerSize",
    "isFullscreen", "isMinimized",   "isMaximized",    "isFocused",      "isDecorated",
    "isResizable",  "isMaximizable", "isMinimizable",  "isClosable",     "isVisible",
    "title",        "currentMonitor", "primaryMonitor", "availableMonitors", "theme"};

std::shared_ptr<bridge::ModuleHandler> makeWindowModule(const app::AppDescriptor& descriptor);

}  // namespace korvel::commands
