#include "commands/accelerator.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "base/siphash.h"
#include "base/utf.h"

namespace korvel::commands {

namespace {

using platform::HotKeyKey;
using platform::LayoutCharacter;
using platform::VirtualKeyCode;

// One key of the table: its name and how it is registered.
struct KeyInfo {
  std::string name;
  std::optional<HotKeyKey> vk;
  bool typesNothing = false;  // a function or media key: may be registered without a modifier
};

// One name a page may write for a key, upper case.
struct KeyName {
  std::string upper;
  KeyIndex key;
};

struct KeyTable {
  std::vector<KeyInfo> keys;
  std::vector<KeyName> names;  // sorted by `upper`

  KeyIndex add(std::string name, std::optional<HotKeyKey> vk, std::initializer_list<std::string> upperNames,
               bool typesNothing = false) {
    const auto index = static_cast<KeyIndex>(keys.size());
    keys.push_back({std::move(name), vk, typesNothing});
    for (const auto& n : upperNames) names.push_back({n, index});
    return index;
  }
};

std::optional<HotKeyKey> code(std::uint8_t vk) { return HotKeyKey(VirtualKeyCode{vk}); }
std::optional<HotKeyKey> character(char32_t c) { return HotKeyKey(LayoutCharacter{c}); }
constexpr std::nullopt_t none = std::nullopt;

KeyTable buildKeyTable() {
  KeyTable t;
  for (char c = 'A'; c <= 'Z'; ++c)
    t.add(std::string("Key") + c, character(static_cast<char32_t>(c - 'A' + 'a')), {std::string(1, c)});
  for (char c = '0'; c <= '9'; ++c) t.add(std::string("Digit") + c, character(static_cast<char32_t>(c)), {std::string(1, c)});
  t.add("Backquote", character(U'`'), {"`", "BACKQUOTE"});
  t.add("Backslash", character(U'\\'), {"BACKSLASH"});
  t.add("IntlBackslash", none, {"\\"});
  t.add("BracketLeft", character(U'['), {"[", "BRACKETLEFT"});
  t.add("BracketRight", character(U']'), {"]", "BRACKETRIGHT"});
  t.add("Equal", character(U'='), {"="});
  t.add("Quote", character(U'\''), {"'", "QUOTE"});
  t.add("Semicolon", character(U';'), {";", "SEMICOLON"});
  t.add("Slash", character(U'/'), {"/", "SLASH"});
  t.add("Comma", code(0xBC), {",", "COMMA"});
  t.add("Minus", code(0xBD), {"-"});
  t.add("Period", code(0xBE), {".", "PERIOD"});
  t.add("Plus", code(0xBB), {"PLUS"});
  t.add("Backspace", code(0x08), {"BACKSPACE"});
  t.add("Tab", code(0x09), {"TAB"});
  t.add("Enter", code(0x0D), {"ENTER"});
  t.add("Pause", code(0x13), {"PAUSE"});
  t.add("CapsLock", code(0x14), {"CAPSLOCK"});
  t.add("Convert", code(0x1C), {"CONVERT"});
  t.add("Escape", code(0x1B), {"ESC", "ESCAPE"});
  t.add("Space", code(0x20), {"SPACE"});
  t.add("PageUp", code(0x21), {"PAGEUP"});
  t.add("PageDown", code(0x22), {"PAGEDOWN"});
  t.add("End", code(0x23), {"END"});
  t.add("Home", code(0x24), {"HOME"});
  t.add("ArrowLeft", code(0x25), {"LEFT", "ARROWLEFT"});
  t.add("ArrowUp", code(0x26), {"UP", "ARROWUP"});
  t.add("ArrowRight", code(0x27), {"RIGHT", "ARROWRIGHT"});
  t.add("ArrowDown", code(0x28), {"DOWN", "ARROWDOWN"});
  t.add("PrintScreen", code(0x2C), {"PRINTSCREEN"});
  t.add("Delete", code(0x2E), {"DELETE"});
  t.add("Help", code(0x2F), {"HELP"});
  t.add("ContextMenu", code(0x5D), {"CONTEXTMENU"});
  for (int n = 1; n <= 35; ++n) {
    const std::string name = "F" + std::to_string(n);
    t.add(name, n <= 24 ? code(static_cast<std::uint8_t>(0x70 + n - 1)) : none, {name}, n <= 24);
  }
  t.add("NumLock", code(0x90), {"NUMLOCK"});
  t.add("ScrollLock", code(0x91), {"SCROLLLOCK"});
  t.add("AudioVolumeMute", code(0xAD), {"VOLUMEMUTE"}, true);
  t.add("AudioVolumeDown", code(0xAE), {"VOLUMEDOWN"}, true);
  t.add("AudioVolumeUp", code(0xAF), {"VOLUMEUP"}, true);
  t.add("MediaTrackNext", code(0xB0), {"MEDIANEXTTRACK"}, true);
  t.add("MediaTrackPrevious", code(0xB1), {"MEDIAPREVIOUSTRACK"}, true);
  t.add("MediaPlayPause", code(0xB3), {"MEDIAPLAYPAUSE"}, true);
  t.add("LaunchMail", code(0xB4), {"LAUNCHMAIL"});
  for (char c = '0'; c <= '9'; ++c)
    t.add(std::string("Numpad") + c, none, {std::string("NUM") + c, std::string("NUMPAD") + c});
  t.add("NumpadAdd", none, {"NUMADD", "NUMPADADD"});
  t.add("NumpadBackspace", none, {"NUMBACKSPACE", "NUMPADBACKSPACE"});
  t.add("NumpadClear", none, {"NUMCLEAR", "NUMPADCLEAR"});
  t.add("NumpadComma", none, {"NUMCOMMA", "NUMPADCOMMA"});
  t.add("NumpadDivide", none, {"NUMDIVIDE", "NUMPADDIVIDE"});
  t.add("NumpadEnter", none, {"NUMENTER", "NUMPADENTER"});
  // The names keep the misspelling pages have always used; NUMPADSUBTRACT is not a name.
  t.add("NumpadSubtract", none, {"NUMSUBSTRACT", "NUMPADSUBSTRACT"});
  t.add("Fn", none, {"FN"});
  t.add("FnLock", none, {"FNLOCK"});
  t.add("Suspend", none, {"SUSPEND"});
  std::sort(t.names.begin(), t.names.end(), [](const KeyName& a, const KeyName& b) { return a.upper < b.upper; });
  return t;
}

const KeyTable& keyTable() {
  static const KeyTable table = buildKeyTable();
  return table;
}

// Full Unicode upper case (the root locale's, so "ß" becomes "SS" and the
// dotless "ı" becomes "I"). Ill-formed UTF-8 cannot come from a page (the
// message reader refuses it) and is mapped as ICU maps it.
std::string uppercase(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status) || text.size() > INT32_MAX / 4) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.assign(static_cast<std::size_t>(n), '\0');  // the length it needs
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

bool isWhiteSpace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// `piece` without the Unicode white space around it.
std::string_view trim(std::string_view piece) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(piece.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(piece.size(), INT32_MAX));
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (!isWhiteSpace(c)) break;
    end = previous;
  }
  return piece.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::uint8_t> modifierByName(std::string_view upper) {
  static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"ALT", kAlt},           {"OPTION", kAlt},          {"CTRL", kControl},          {"CONTROL", kControl},
      {"SUPER", kSuper},       {"CMD", kSuper},           {"COMMAND", kSuper},         {"SHIFT", kShift},
      {"CMDORCTRL", kControl}, {"CMDORCONTROL", kControl}, {"COMMANDORCTRL", kControl}, {"COMMANDORCONTROL", kControl}};
  for (const auto& [name, bit] : kNames)
    if (name == upper) return bit;
  return std::nullopt;
}

}  // namespace

std::uint16_t acceleratorId(std::string_view text) {
  base::SipHasher13 hasher(0, 0);
  hasher.write(uppercase(text));
  hasher.write(std::uint8_t{0xFF});
  return static_cast<std::uint16_t>(hasher.finish() & 0xFFFF);
}

std::optional<KeyIndex> keyByTableName(std::string_view upperName) {
  const auto& names = keyTable().names;
  auto it = std::lower_bound(names.begin(), names.end(), upperName,
                             [](const KeyName& n, std::string_view v) { return n.upper < v; });
  if (it == names.end() || it->upper != upperName) return std::nullopt;
  return it->key;
}

std::expected<Accelerator, std::string> parseAccelerator(std::string_view text) {
  Accelerator out;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view piece = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (piece.empty()) return std::unexpected(std::string(kEmptyToken));
    if (out.key) return std::unexpected("Unexpected accelerator string format: \"" + std::string(text) + "\"");
    const std::string upper = uppercase(piece);
    if (auto bit = modifierByName(upper)) {
      out.modifiers |= *bit;
    } else if (auto key = keyByTableName(upper)) {
      out.key = *key;
    } else {
      return std::unexpected("Couldn't identify \"" + std::string(piece) + "\" as a valid `KeyCode`");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  out.id = acceleratorId(text);
  return out;
}

std::expected<void, std::string> checkSystemWide(const Accelerator& a, std::string_view text) {
  if ((a.modifiers & (kControl | kAlt | kSuper)) != 0 || !a.key || keyTable().keys.at(*a.key).typesNothing) return {};
  if (a.modifiers == 0)
    return std::unexpected("No modifier in \"" + std::string(text) +
                           "\": without Ctrl, Alt, Shift or Super only F1 to F24 and the media keys may be registered");
  return std::unexpected("Shift is the only modifier in \"" + std::string(text) +
                         "\": without Ctrl, Alt or Super only F1 to F24 and the media keys may be registered");
}

std::size_t keyCount() { return keyTable().keys.size(); }

std::string_view keyName(KeyIndex key) { return keyTable().keys.at(key).name; }

std::optional<platform::HotKeyKey> virtualKey(KeyIndex key) { return keyTable().keys.at(key).vk; }

std::string describe(const Accelerator& a) {
  std::string mods;
  static constexpr std::pair<std::uint8_t, std::string_view> kOrder[] = {
      {kShift, "SHIFT"}, {kControl, "CONTROL"}, {kAlt, "ALT"}, {kSuper, "SUPER"}};
  for (const auto& [bit, name] : kOrder)
    if (a.modifiers & bit) mods += (mods.empty() ? "" : " | ") + std::string(name);
  if (mods.empty()) mods = "(empty)";
  return "Accelerator { id: Some(AcceleratorId(" + std::to_string(a.id) + ")), mods: " + mods +
         ", key: " + std::string(a.key ? keyName(*a.key) : "Unidentified") + " }";
}

}  // namespace korvel::commands
