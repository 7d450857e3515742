#include "platform/windows/ui/stopped_panel.h"

#include <algorithm>
#include <string>

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// Sizes in pixels at 96 DPI.
constexpr int kTextWidth = 480;
constexpr int kTitleHeight = 36, kHeadingHeight = 28, kTextHeight = 64, kButtonWidth = 120, kButtonHeight = 32;
constexpr int kGap = 12;
constexpr COLORREF kDarkBackground = RGB(0x20, 0x20, 0x20);  // the window's own
constexpr COLORREF kDarkText = RGB(0xE9, 0xE7, 0xF5);

int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

HWND control(HWND parent, const wchar_t* kind, const std::string& text, DWORD style, int id) {
  const std::wstring wide = toWide(text).value_or(L"");
  return CreateWindowExW(0, kind, wide.c_str(), WS_CHILD | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

StoppedPanel::StoppedPanel(HWND parent, const StoppedNotice& notice) : parent_(parent) {
  const DWORD centred = SS_CENTER | SS_NOPREFIX;
  title_ = control(parent, L"STATIC", notice.title, centred, 0);
  heading_ = control(parent, L"STATIC", notice.heading, centred, 0);
  text_ = control(parent, L"STATIC", notice.text, centred, 0);
  button_ = control(parent, L"BUTTON", notice.button, WS_TABSTOP | BS_DEFPUSHBUTTON, kButtonId);
}

StoppedPanel::~StoppedPanel() {
  for (HWND w : {title_, heading_, text_, button_})
    if (w && IsWindow(w)) DestroyWindow(w);
  freeFonts();
  if (background_) DeleteObject(background_);
}

void StoppedPanel::show(const RECT& client, bool dark) {
  dark_ = dark;
  if (background_) DeleteObject(background_);
  background_ = dark ? CreateSolidBrush(kDarkBackground) : nullptr;
  shown_ = true;
  layout(client);
  for (HWND w : {title_, heading_, text_, button_}) ShowWindow(w, SW_SHOWNA);
  focus();
}

void StoppedPanel::hide() {
  shown_ = false;
  for (HWND w : {title_, heading_, text_, button_}) ShowWindow(w, SW_HIDE);
}

void StoppedPanel::layout(const RECT& client) {
  if (!shown_) return;
  const UINT dpi = std::max<UINT>(GetDpiForWindow(parent_), USER_DEFAULT_SCREEN_DPI);
  if (dpi != fontDpi_) makeFonts(dpi);
  const int width = std::min(scaled(kTextWidth, dpi), static_cast<int>(client.right - client.left));
  const int height = scaled(kTitleHeight + kHeadingHeight + kTextHeight + kButtonHeight + 3 * kGap, dpi);
  const int left = client.left + (client.right - client.left - width) / 2;
  int top = client.top + std::max(0, static_cast<int>(client.bottom - client.top - height) / 2);
  auto place = [&](HWND w, int x, int wide, int high) {
    SetWindowPos(w, nullptr, x, top, wide, high, SWP_NOZORDER | SWP_NOACTIVATE);
    top += high + scaled(kGap, dpi);
  };
  place(title_, left, width, scaled(kTitleHeight, dpi));
  place(heading_, left, width, scaled(kHeadingHeight, dpi));
  place(text_, left, width, scaled(kTextHeight, dpi));
  const int buttonWidth = scaled(kButtonWidth, dpi);
  place(button_, client.left + (client.right - client.left - buttonWidth) / 2, buttonWidth, scaled(kButtonHeight, dpi));
}

void StoppedPanel::focus() {
  if (shown_) SetFocus(button_);
}

HBRUSH StoppedPanel::colourText(HWND control, HDC dc) const {
  if (control != title_ && control != heading_ && control != text_) return nullptr;
  if (!dark_) return GetSysColorBrush(COLOR_WINDOW);
  SetTextColor(dc, kDarkText);
  SetBkColor(dc, kDarkBackground);
  return background_;
}

// The system's message font at the window's DPI; the title in a larger, bold cut.
void StoppedPanel::makeFonts(UINT dpi) {
  freeFonts();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return;
  bodyFont_ = CreateFontIndirectW(&metrics.lfMessageFont);
  LOGFONTW title = metrics.lfMessageFont;
  title.lfHeight = title.lfHeight * 8 / 5;
  title.lfWeight = FW_BOLD;
  titleFont_ = CreateFontIndirectW(&title);
  fontDpi_ = dpi;
  SendMessageW(title_, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), FALSE);
  for (HWND w : {heading_, text_, button_}) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(bodyFont_), FALSE);
}

void StoppedPanel::freeFonts() {
  if (titleFont_) DeleteObject(titleFont_);
  if (bodyFont_) DeleteObject(bodyFont_);
  titleFont_ = bodyFont_ = nullptr;
  fontDpi_ = 0;
}

}  // namespace korvel::platform::windows_backend
