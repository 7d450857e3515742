#pragma once
// System-wide hot keys: a key combination that calls back whichever program
// has the focus. Combinations are given in the Windows hot-key terms (MOD_*
// bits, virtual-key codes); each backend maps them onto its own system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace korvel::platform {

// Modifier bits of a hot key, as RegisterHotKey numbers them.
enum HotKeyModifier : std::uint32_t {
  kModAlt = 0x1,
  kModControl = 0x2,
  kModShift = 0x4,
  kModWin = 0x8,
  kModNoRepeat = 0x4000,  // a key held down calls once, not again for each repeat
};

// A Windows virtual-key code (VK_F1 is 0x70).
struct VirtualKeyCode {
  std::uint8_t code = 0;
  friend bool operator==(const VirtualKeyCode&, const VirtualKeyCode&) = default;
};
// The key that types `character` under the current keyboard layout, without a
// shift state (VkKeyScanW on Windows). A character the layout types only with
// a shift state, or not at all, cannot be registered.
struct LayoutCharacter {
  char32_t character = 0;
  friend bool operator==(const LayoutCharacter&, const LayoutCharacter&) = default;
};
using HotKeyKey = std::variant<VirtualKeyCode, LayoutCharacter>;

struct HotKey {
  std::uint32_t modifiers = 0;  // HotKeyModifier bits
  HotKeyKey key;
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// Why a combination that no program holds still cannot be a hot key here.
struct HotKeyConflict {
  enum class Kind {
    // The combination types text in the current keyboard layout (on Windows
    // Ctrl+Alt is AltGr on many layouts): as a hot key it would take that text
    // from every program.
    TypesText,
    // The system keeps the key for itself (on Windows F12, for the debugger).
    ReservedKey,
  };
  Kind kind = Kind::TypesText;
  std::string text;  // TypesText: what the combination types, UTF-8
  friend bool operator==(const HotKeyConflict&, const HotKeyConflict&) = default;
};

// Called on the UI thread only; presses are reported there too.
class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // Registers `hotKey` under `id` (any 16-bit value: a backend whose system
  // takes fewer maps them onto its own), which must not be registered already. False
  // when the system refuses: another program or another id holds the
  // combination, or the key does not exist on the current keyboard layout.
  virtual bool registerHotKey(std::uint16_t id, const HotKey& hotKey) = 0;
  // What keeps `hotKey` from being a hot key on this system besides another
  // program holding it; none when nothing does. Asked before registering.
  virtual std::optional<HotKeyConflict> conflict(const HotKey& hotKey) const = 0;
  // Releases the hot key registered under `id`; an unknown id is ignored.
  virtual void unregisterHotKey(std::uint16_t id) = 0;
  // `onPress` gets the id of each registered hot key pressed (UI thread).
  virtual void setPressHandler(std::function<void(std::uint16_t id)> onPress) = 0;
};

}  // namespace korvel::platform
