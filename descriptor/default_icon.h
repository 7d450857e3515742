#pragma once
// Korvel's default window icon, 32x32 RGBA, drawn at compile time: a rounded
// dark-indigo tile with a light "K" stroke pair.

#include <cstdint>

#include "descriptor/descriptor.h"

namespace korvel::descriptor {

constexpr IconPixels defaultIconPixels() {
  IconPixels px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      // Rounded corners of radius 6.
      int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      bool inside = cx * cx + cy * cy <= 36;
      // The K: a stem at x 9..12 and two diagonals meeting at the middle.
      bool stem = x >= 9 && x <= 12 && y >= 7 && y <= 24;
      int d1 = (x - 13) - (15 - y);  // upper arm
      int d2 = (x - 13) - (y - 16);  // lower arm
      bool arm = x >= 13 && x <= 23 && ((y <= 16 && d1 >= -2 && d1 <= 1) || (y >= 15 && d2 >= -2 && d2 <= 1));
      if (!inside) {
        p[0] = p[1] = p[2] = p[3] = 0;
      } else if (stem || arm) {
        p[0] = 0xF2; p[1] = 0xB8; p[2] = 0x4B; p[3] = 0xFF;  // amber
      } else {
        p[0] = 0x24; p[1] = 0x1F; p[2] = 0x4F; p[3] = 0xFF;  // indigo
      }
    }
  }
  return px;
}

}  // namespace korvel::descriptor
