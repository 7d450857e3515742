#pragma once
// The desktop's clipboard (the CLIPBOARD selection) through GTK.

#include <memory>

#include "platform/clipboard.h"

namespace korvel::platform::linux_backend {

// Call on the UI thread after the window system has opened the display.
std::shared_ptr<Clipboard> createGtkClipboard();

}  // namespace korvel::platform::linux_backend
