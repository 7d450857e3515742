#pragma once
// Where a new window opens: its frame fitted into the part of the monitor that
// windows may cover (the work area, which leaves out the taskbar and the
// desktop's panels), then centred there. Both backends place by it.

#include <cstdint>

#include "platform/window_system.h"

namespace korvel::platform {

// A rectangle in physical pixels on the virtual desktop.
struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// The frame of `outer` size placed in `workArea`: each side keeps its size
// where it fits and shrinks to the work area's where it does not, and the
// frame is centred in the work area, so that its caption and its buttons are
// always on the screen.
PhysicalRect fitCentred(PhysicalSize outer, PhysicalRect workArea);

}  // namespace korvel::platform
