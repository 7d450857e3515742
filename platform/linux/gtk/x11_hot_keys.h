#pragma once
// System-wide hot keys on X11: passive key grabs on the root window.

#include <cstdint>
#include <memory>

#include "platform/hot_keys.h"

namespace korvel::platform::linux_backend {

// The X11 key symbol of the key a Windows virtual-key code names; 0 for a code
// with no counterpart here.
unsigned long keysymForVirtualKey(std::uint8_t virtualKey);
// The X11 key symbol that types `character` (Latin-1 as itself, the rest of
// Unicode at 0x01000000 plus the code point).
unsigned long keysymForCharacter(char32_t character);

// Hot keys on the toolkit's X11 display; null when the display is not an X11
// one. Call on the UI thread after the window system has opened the display.
std::shared_ptr<HotKeys> createX11HotKeys();

}  // namespace korvel::platform::linux_backend
