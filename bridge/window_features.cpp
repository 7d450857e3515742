#include "bridge/window_features.h"

#include <array>

namespace korvel::bridge {

namespace {
constexpr std::array<std::string_view, 28> kNamedOperations = {
    "center", "setTitle", "maximize", "minimize", "unmaximize", "unminimize", "show", "hide", "close", "print",
    "setResizable", "requestUserAttention", "setSize", "setIcon", "setMinSize", "setMaxSize", "setPosition",
    "setFullscreen", "setCursorGrab", "setCursorIcon", "setCursorVisible", "setCursorPosition",
    "setIgnoreCursorEvents", "startDragging", "setDecorations", "setAlwaysOnTop", "setSkipTaskbar",
    "setContentProtected"};
}  // namespace

std::string windowFeatureLabel(std::string_view op) {
  for (auto name : kNamedOperations)
    if (name == op) return "window > " + std::string(op);
  if (op == "toggleMaximize" || op == "__toggleMaximize") return "window > maximize and window > unmaximize";
  if (op == "__toggleDevtools") return "devtools";
  return "window";
}

}  // namespace korvel::bridge
