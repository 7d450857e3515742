#include "platform/large_pages.h"

namespace korvel::platform {

// Windows has no transparent huge pages: its large pages need the "Lock pages
// in memory" right, which ordinary users do not hold. The large-buffer pool
// works here without advice, by reuse alone.
void useLargePages() {}

}  // namespace korvel::platform
