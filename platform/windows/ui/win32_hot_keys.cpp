#include "platform/windows/ui/win32_hot_keys.h"

#include <map>
#include <optional>
#include <string>

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

constexpr wchar_t kClassName[] = L"KorvelHotKeys";

// The ids an application may give RegisterHotKey. 0 is left out so that no
// hot key has the id a zeroed message would carry.
constexpr int kFirstSystemId = 0x0001;
constexpr int kLastSystemId = 0xBFFF;

// ToUnicodeEx's flag that leaves the keyboard state (a dead key typed
// before) as it was (Windows 10 1607 and later).
constexpr UINT kKeepKeyboardState = 0x4;

class Win32HotKeys final : public HotKeys {
 public:
  explicit Win32HotKeys(Win32HotKeyCalls calls) : calls_(std::move(calls)) {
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
    for (const auto& [systemId, id] : pageIds_) calls_.unregisterHotKey(window_, systemId);
    if (window_) DestroyWindow(window_);
  }

  Win32HotKeys(const Win32HotKeys&) = delete;
  Win32HotKeys& operator=(const Win32HotKeys&) = delete;

  bool registerHotKey(std::uint16_t id, const HotKey& hotKey) override {
    if (!window_ || systemIds_.contains(id)) return false;
    auto key = virtualKeyOf(hotKey);
    if (!key) return false;
    auto systemId = freeSystemId();
    if (!systemId) return false;
    if (!calls_.registerHotKey(window_, *systemId, hotKey.modifiers, *key)) return false;
    systemIds_[id] = *systemId;
    pageIds_[*systemId] = id;
    return true;
  }

  std::optional<HotKeyConflict> conflict(const HotKey& hotKey) const override {
    auto key = virtualKeyOf(hotKey);
    if (!key) return std::nullopt;  // registering refuses it anyway
    // "The F12 key is reserved for use by the debugger at all times, so it
    // should not be registered as a hot key" (RegisterHotKey's reference).
    if (*key == VK_F12) return HotKeyConflict{HotKeyConflict::Kind::ReservedKey, {}};
    // Windows reads Ctrl+Alt as AltGr: on a layout with an AltGr level
    // (German: Ctrl+Alt+Q is "@", Ctrl+Alt+E is "€") the hot key would take
    // that character from every program. With the Windows key held the
    // layout types nothing.
    const std::uint32_t mods = hotKey.modifiers;
    if ((mods & kModControl) == 0 || (mods & kModAlt) == 0 || (mods & kModWin) != 0) return std::nullopt;
    auto typed = typedText(*key, (mods & kModShift) != 0);
    if (!typed) return std::nullopt;
    return HotKeyConflict{HotKeyConflict::Kind::TypesText, std::move(*typed)};
  }

  void unregisterHotKey(std::uint16_t id) override {
    auto it = systemIds_.find(id);
    if (it == systemIds_.end()) return;
    calls_.unregisterHotKey(window_, it->second);
    pageIds_.erase(it->second);
    systemIds_.erase(it);
  }

  void setPressHandler(std::function<void(std::uint16_t id)> onPress) override { onPress_ = std::move(onPress); }

 private:
  // The virtual-key code the hot key is registered with; none when the
  // current layout types its character only with a shift state, or not at all.
  static std::optional<UINT> virtualKeyOf(const HotKey& hotKey) {
    if (const auto* vk = std::get_if<VirtualKeyCode>(&hotKey.key)) return vk->code;
    const char32_t c = std::get<LayoutCharacter>(hotKey.key).character;
    if (c > 0xFFFF) return std::nullopt;
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(c));
    if (scan == -1 || (scan & 0xFF00) != 0) return std::nullopt;
    return static_cast<UINT>(scan & 0xFF);
  }

  // What Ctrl+Alt (and Shift) with `vk` types on the UI thread's layout, in
  // UTF-8; none when it types nothing a user reads (no character, or only
  // control characters).
  std::optional<std::string> typedText(UINT vk, bool shift) const {
    const HKL layout = calls_.keyboardLayout();
    BYTE state[256] = {};
    state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_MENU] = state[VK_LMENU] = 0x80;
    if (shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    wchar_t out[16] = {};
    const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout);
    int n = calls_.toUnicodeEx(vk, scan, state, out, static_cast<int>(std::size(out)), kKeepKeyboardState, layout);
    // Below zero: a dead key, whose spacing form is written when there is one.
    if (n < 0) n = out[0] ? 1 : 0;
    if (n <= 0) return std::nullopt;
    std::wstring text(out, static_cast<std::size_t>(std::min<int>(n, static_cast<int>(std::size(out)))));
    bool readable = false;
    for (wchar_t c : text) readable = readable || (c >= 0x20 && c != 0x7F);
    if (!readable) return std::nullopt;
    return fromWideLossy(text);
  }

  // The lowest system id not in use.
  std::optional<int> freeSystemId() const {
    int candidate = kFirstSystemId;
    for (const auto& [used, id] : pageIds_) {
      if (used != candidate) break;
      ++candidate;
    }
    if (candidate > kLastSystemId) return std::nullopt;
    return candidate;
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_HOTKEY) {
      auto* self = reinterpret_cast<Win32HotKeys*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self) self->pressed(static_cast<INT_PTR>(w));
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  // The system's own hot keys (IDHOT_SNAPWINDOW, IDHOT_SNAPDESKTOP) and ids
  // that are not ours are no press of a page's shortcut.
  void pressed(INT_PTR systemId) {
    if (systemId < kFirstSystemId || systemId > kLastSystemId) return;
    auto it = pageIds_.find(static_cast<int>(systemId));
    if (it == pageIds_.end() || !onPress_) return;
    onPress_(it->second);
  }

  Win32HotKeyCalls calls_;
  HWND window_ = nullptr;
  // Both ways between the page's ids and the system's; UI thread only.
  std::map<std::uint16_t, int> systemIds_;
  std::map<int, std::uint16_t> pageIds_;  // ordered: the lowest free id is found by a walk
  std::function<void(std::uint16_t)> onPress_;
};

}  // namespace

std::unique_ptr<HotKeys> createWin32HotKeys(Win32HotKeyCalls calls) {
  return std::make_unique<Win32HotKeys>(std::move(calls));
}

}  // namespace korvel::platform::windows_backend
