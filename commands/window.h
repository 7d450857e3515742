#pragma once
// "Window": the twenty read-only queries about a window. Every operation that
// would change a window is refused while the request is read.

#include <array>
#include <memory>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/module_table.h"
#include "platform/window_system.h"

namespace korvel::commands {

inline constexpr std::array<std::string_view, 20> kWindowQueries = {
    "scaleFactor",  "innerPosition", "outerPosition",  "innerSize",      "outerSize",
    "isFullscreen", "isMinimized",   "isMaximized",    "isFocused",      "isDecorated",
    "isResizable",  "isMaximizable", "isMinimizable",  "isClosable",     "isVisible",
    "title",        "currentMonitor", "primaryMonitor", "availableMonitors", "theme"};

// A window's facts as the page receives them: physical pixels, theme "dark" or "light".
std::string positionJson(const platform::PhysicalPosition& p);
std::string sizeJson(const platform::PhysicalSize& s);
std::string monitorJson(const std::optional<platform::MonitorInfo>& m);

// Without the UI thread and the windows (`services`) every query is answered
// "not implemented".
std::shared_ptr<bridge::ModuleHandler> makeWindowModule(const descriptor::AppDescriptor& descriptor,
                                                        const ModuleServices& services = {});

}  // namespace korvel::commands
