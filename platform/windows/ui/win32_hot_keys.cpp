#include "platform/windows/ui/win32_hot_keys.h"

#include <windows.h>

#include <set>

namespace korvel::platform::windows_backend {

namespace {

constexpr wchar_t kClassName[] = L"KorvelHotKeys";

class Win32HotKeys final : public HotKeys {
 public:
  Win32HotKeys() {
    static const ATOM atom = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = &Win32HotKeys::windowProc;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = kClassName;
      return RegisterClassExW(&c);
    }();
    (void)atom;
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~Win32HotKeys() override {
    for (std::uint16_t id : registered_) UnregisterHotKey(window_, id);
    if (window_) DestroyWindow(window_);
  }

  bool registerHotKey(std::uint16_t id, const HotKey& hotKey) override {
    if (!window_ || registered_.contains(id)) return false;
    UINT key = 0;
    if (const auto* vk = std::get_if<VirtualKeyCode>(&hotKey.key)) {
      key = vk->code;
    } else {
      // The key that types the character without a shift state.
      char32_t c = std::get<LayoutCharacter>(hotKey.key).character;
      if (c > 0xFFFF) return false;
      SHORT scan = VkKeyScanW(static_cast<wchar_t>(c));
      if (scan == -1 || (scan & 0xFF00) != 0) return false;
      key = static_cast<UINT>(scan & 0xFF);
    }
    if (!RegisterHotKey(window_, id, hotKey.modifiers, key)) return false;
    registered_.insert(id);
    return true;
  }

  void unregisterHotKey(std::uint16_t id) override {
    if (registered_.erase(id)) UnregisterHotKey(window_, id);
  }

  void setPressHandler(std::function<void(std::uint16_t id)> onPress) override { onPress_ = std::move(onPress); }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_HOTKEY) {
      auto* self = reinterpret_cast<Win32HotKeys*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self && self->onPress_ && self->registered_.contains(static_cast<std::uint16_t>(w)))
        self->onPress_(static_cast<std::uint16_t>(w));
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  HWND window_ = nullptr;
  std::set<std::uint16_t> registered_;
  std::function<void(std::uint16_t)> onPress_;
};

}  // namespace

std::unique_ptr<HotKeys> createWin32HotKeys() { return std::make_unique<Win32HotKeys>(); }

}  // namespace korvel::platform::windows_backend
