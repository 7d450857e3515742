#pragma once
// The stopped state of a window whose engine is not started again by itself,
// in Win32 controls on the window's client area: the product's name, the
// heading, the text and the "Try again" button, centred. Nothing of it needs
// an engine process.

#include <windows.h>

#include "platform/window_system.h"

namespace korvel::platform::windows_backend {

class StoppedPanel {
 public:
  // The button's control id: its clicks reach the parent as WM_COMMAND.
  static constexpr int kButtonId = 0x4B53;

  // Makes the controls on `parent`, hidden.
  StoppedPanel(HWND parent, const StoppedNotice& notice);
  ~StoppedPanel();
  StoppedPanel(const StoppedPanel&) = delete;
  StoppedPanel& operator=(const StoppedPanel&) = delete;

  // Shows the controls over `client` (physical pixels) at the window's DPI,
  // in the window's theme (`dark`), and gives the button the focus; hides them.
  void show(const RECT& client, bool dark);
  void hide();
  bool shown() const { return shown_; }
  // Places the controls again, for a new client area or DPI.
  void layout(const RECT& client);
  void focus();
  // For the parent's WM_CTLCOLORSTATIC: the brush for one of its texts, with
  // the colours set on `dc`; null for any other control.
  HBRUSH colourText(HWND control, HDC dc) const;
  // Whether a WM_COMMAND is the button's click.
  static bool isClick(WPARAM w) { return LOWORD(w) == kButtonId && HIWORD(w) == BN_CLICKED; }

 private:
  void makeFonts(UINT dpi);
  void freeFonts();

  HWND parent_;
  HWND title_ = nullptr, heading_ = nullptr, text_ = nullptr, button_ = nullptr;
  HFONT titleFont_ = nullptr, bodyFont_ = nullptr;
  UINT fontDpi_ = 0;
  HBRUSH background_ = nullptr;
  bool dark_ = false, shown_ = false;
};

}  // namespace korvel::platform::windows_backend
