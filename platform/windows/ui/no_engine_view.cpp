#include "platform/windows/ui/embedded_view.h"

namespace korvel::platform::windows_backend {

// This build has no web engine yet: every window's view fails to start.
base::Result<std::unique_ptr<EmbeddedView>> createEngineView(HWND, const WindowOptions&, EmbeddedViewEvents) {
  return base::fail("no web engine is available to this build of the program");
}

}  // namespace korvel::platform::windows_backend
