#pragma once
// System-wide hot keys through RegisterHotKey; presses arrive as WM_HOTKEY on
// the UI thread.

#include <memory>

#include "platform/hot_keys.h"

namespace korvel::platform::windows_backend {

// Call on the UI thread; the hot keys belong to a message-only window of
// their own, made on that thread.
std::unique_ptr<HotKeys> createWin32HotKeys();

}  // namespace korvel::platform::windows_backend
