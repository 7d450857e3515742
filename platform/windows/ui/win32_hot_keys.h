#pragma once
// System-wide hot keys through RegisterHotKey; presses arrive as WM_HOTKEY on
// the UI thread.
//
// The page's ids are 16-bit hashes, but an application may give
// RegisterHotKey only ids from 0x0000 to 0xBFFF (0xC000 to 0xFFFF belong to
// shared DLLs, and the system's own hot keys arrive as IDHOT_SNAPWINDOW -1 and
// IDHOT_SNAPDESKTOP -2): each hot key gets a system id of its own from that
// range, and a press is reported under the page's id.

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/hot_keys.h"

namespace korvel::platform::windows_backend {

// The system calls the hot keys make, as user32 declares them; a test stands
// in for them to see what the system is given.
struct Win32HotKeyCalls {
  std::function<BOOL(HWND, int id, UINT modifiers, UINT vk)> registerHotKey = ::RegisterHotKey;
  std::function<BOOL(HWND, int id)> unregisterHotKey = ::UnregisterHotKey;
  // What a key types in a keyboard state on a layout (ToUnicodeEx).
  std::function<int(UINT vk, UINT scan, const BYTE* state, LPWSTR out, int size, UINT flags, HKL layout)>
      toUnicodeEx = ::ToUnicodeEx;
  // The UI thread's keyboard layout.
  std::function<HKL()> keyboardLayout = [] { return GetKeyboardLayout(0); };
};

// Call on the UI thread; the hot keys belong to a message-only window of
// their own, made on that thread.
std::unique_ptr<HotKeys> createWin32HotKeys(Win32HotKeyCalls calls = {});

}  // namespace korvel::platform::windows_backend
