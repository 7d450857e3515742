// A new window's frame in the work area: kept where it fits, shrunk where it
// does not, centred either way.
#include "platform/window_placement.h"

#include <gtest/gtest.h>

namespace korvel::platform {
namespace {

TEST(WindowPlacement, TheFrameFitsTheWorkAreaAndIsCentredThere) {
  struct Case {
    const char* what;
    PhysicalSize outer;
    PhysicalRect work;
    PhysicalRect expected;
  };
  const Case cases[] = {
      // 1280 by 900 logical at 150 % (1920 by 1350 and a frame) on 1920 by
      // 1080 with a 48-pixel taskbar below: both sides shrink.
      {"150 % on 1920x1080", {1942, 1396}, {0, 0, 1920, 1032}, {0, 0, 1920, 1032}},
      // At 100 % on 1366 by 768 with a 40-pixel taskbar: the width fits.
      {"100 % on 1366x768", {1296, 939}, {0, 0, 1366, 728}, {35, 0, 1296, 728}},
      // Room enough: the size is kept and centred in the work area.
      {"room enough", {800, 600}, {0, 0, 1920, 1040}, {560, 220, 800, 600}},
      // A taskbar on the left and a second monitor's offset.
      {"work area with an offset", {800, 600}, {1920 + 62, 0, 2498, 1440}, {1920 + 62 + 849, 420, 800, 600}},
      // A monitor left of and above the primary one.
      {"negative origin", {1000, 2000}, {-1280, -1024, 1280, 984}, {-1280 + 140, -1024, 1000, 984}},
  };
  for (const auto& c : cases) {
    const PhysicalRect r = fitCentred(c.outer, c.work);
    EXPECT_EQ(r.x, c.expected.x) << c.what;
    EXPECT_EQ(r.y, c.expected.y) << c.what;
    EXPECT_EQ(r.width, c.expected.width) << c.what;
    EXPECT_EQ(r.height, c.expected.height) << c.what;
    EXPECT_GE(r.x, c.work.x) << c.what;
    EXPECT_GE(r.y, c.work.y) << c.what;
    EXPECT_LE(r.x + static_cast<std::int64_t>(r.width), c.work.x + static_cast<std::int64_t>(c.work.width)) << c.what;
    EXPECT_LE(r.y + static_cast<std::int64_t>(r.height), c.work.y + static_cast<std::int64_t>(c.work.height)) << c.what;
  }
}

}  // namespace
}  // namespace korvel::platform
