#pragma once
// The backends of the system the program runs on: the real window system,
// files, processes, network and desktop services.

#include "app/application.h"

namespace korvel::app {

Platform systemPlatform();

}  // namespace korvel::app
