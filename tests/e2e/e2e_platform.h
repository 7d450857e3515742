#pragma once
// The backends korvel-e2e runs on: the system's own on Linux; on Windows the
// system's with the web engine of the fake WebView2 runtime, whose pages a
// page host plays (under Wine, headless Chromium), and the profile and
// temporary folders the test gives.

#include <optional>

#include "app/application.h"

namespace korvel::e2e {

// Made on the thread that runs the application. A reason on standard error
// and nothing when the backends cannot be made.
std::optional<app::Platform> platform();

}  // namespace korvel::e2e
