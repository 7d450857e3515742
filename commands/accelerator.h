#pragma once
// Accelerator texts such as "CmdOrCtrl+Shift+K": their parse into modifiers
// and one key, their 16-bit ids, the key table with the virtual-key code each
// key is registered with, and the texts a page sees when a text is refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hot_keys.h"

namespace korvel::commands {

inline constexpr std::string_view kAcceleratorParseErrorPrefix = "[AcceleratorParseError]: ";
inline constexpr std::string_view kEmptyToken = "Unexpected empty token while parsing accelerator";

// Modifier bits, in the order the diagnostic form lists them.
enum Modifier : std::uint8_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

// An index into the key table.
using KeyIndex = std::uint8_t;

struct Accelerator {
  std::uint16_t id = 0;
  std::uint8_t modifiers = 0;    // Modifier bits
  std::optional<KeyIndex> key;   // none for a text of modifiers only

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// The id of an accelerator text: SipHash-1-3 with both keys zero over the text
// in upper case, hashed as a string (its bytes, then one 0xFF byte), low 16 bits.
std::uint16_t acceleratorId(std::string_view text);

// Parses an accelerator text; the error is the parse message without the prefix.
std::expected<Accelerator, std::string> parseAccelerator(std::string_view text);

// Whether the accelerator may be registered system-wide. Without Ctrl, Alt or
// Super a hot key takes every press of its key in every program (with Shift
// alone: every capital, "!", "@", "?" ...), so a page would be handed what the
// user types elsewhere: only keys that type nothing (F1 to F24, the media
// keys) may go without. The error is a parse message without the prefix,
// naming `text`.
std::expected<void, std::string> checkSystemWide(const Accelerator& accelerator, std::string_view text);

// The number of keys in the table; keys are numbered from 0.
std::size_t keyCount();
// The key's name ("KeyA", "Digit1", "F13", "NumpadAdd").
std::string_view keyName(KeyIndex key);
// How the key is registered: a virtual-key code, a character that the keyboard
// layout turns into one, or nothing (the key cannot be registered).
std::optional<platform::HotKeyKey> virtualKey(KeyIndex key);
// Finds a key by its name in the key table (upper case, as the parser compares).
std::optional<KeyIndex> keyByTableName(std::string_view upperName);

// "Accelerator { id: Some(AcceleratorId(N)), mods: SHIFT | CONTROL, key: KeyK }"
std::string describe(const Accelerator& accelerator);

}  // namespace korvel::commands
