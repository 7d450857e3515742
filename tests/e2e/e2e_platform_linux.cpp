#include "app/system_platform.h"
#include "tests/e2e/e2e_platform.h"

namespace korvel::e2e {

std::optional<app::Platform> platform() { return app::systemPlatform(); }

}  // namespace korvel::e2e
