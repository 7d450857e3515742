#include "platform/window_placement.h"

#include <algorithm>

namespace korvel::platform {

PhysicalRect fitCentred(PhysicalSize outer, PhysicalRect workArea) {
  PhysicalRect r;
  r.width = std::min(outer.width, workArea.width);
  r.height = std::min(outer.height, workArea.height);
  r.x = workArea.x + static_cast<std::int32_t>((workArea.width - r.width) / 2);
  r.y = workArea.y + static_cast<std::int32_t>((workArea.height - r.height) / 2);
  return r;
}

}  // namespace korvel::platform
