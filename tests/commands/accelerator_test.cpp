// Accelerator texts: parse, ids, the key table and the diagnostic form.
#include "commands/accelerator.h"

#include <gtest/gtest.h>

#include <variant>

#include "commands/global_shortcut.h"

namespace korvel::commands {
namespace {

using platform::LayoutCharacter;
using platform::VirtualKeyCode;

// For a text that fails, only `error` is compared and the remaining fields keep their defaults.
// For one that parses, all of them are checked.
struct ParseCase {
  std::string_view text;
  std::string_view error;  // empty when the text parses
  std::uint8_t modifiers = 0;
  std::string_view key = {};  // the key's name; empty for modifiers only
  std::uint16_t id = 0;
};

// Modifiers come first and at most one key follows, so a further piece after the key is a format
// error, even a modifier as in "A+Ctrl". Pieces are judged from left to right: "Ctrl+Nope+A"
// already fails at "Nope". "Ctrl++" splits into "Ctrl" and two blank pieces and is refused for the
// first of them. A repeated modifier sets the same bit again, so "Alt+Option+Alt+PLUS" has just
// kAlt. "\" and "Backslash" are different keys.
TEST(Accelerator, ParsesEveryEdgeCaseWithItsTextOrItsId) {
  const ParseCase cases[] = {
      {"CmdOrCtrl+Shift+K", "", kControl | kShift, "KeyK", 62503},
      {"A+Ctrl", "Unexpected accelerator string format: \"A+Ctrl\""},
      {"Ctrl+A+B", "Unexpected accelerator string format: \"Ctrl+A+B\""},
      {"Ctrl+Insert", "Couldn't identify \"Insert\" as a valid `KeyCode`"},
      {"Ctrl+NUM5", "", kControl, "Numpad5", 28825},
      {"Ctrl+\\", "", kControl, "IntlBackslash", 27141},
      {"Ctrl+Backslash", "", kControl, "Backslash", 2759},
      {"Shift", "", kShift, "", 15521},
      {"Ctrl+", std::string_view(kEmptyToken)},
      {"Ctrl++", std::string_view(kEmptyToken)},
      {"", std::string_view(kEmptyToken)},
      {"+A", std::string_view(kEmptyToken)},
      {"Ctrl+ +A", std::string_view(kEmptyToken)},
      // An empty piece is found before a piece after the key.
      {"A+", std::string_view(kEmptyToken)},
      {"Ctrl+A", "", kControl, "KeyA", 31751},
      {"ctrl+a", "", kControl, "KeyA", 31751},
      // Spaces around pieces are trimmed for the parse but count in the id.
      {"Ctrl + A", "", kControl, "KeyA", 31004},
      {"  Ctrl +  A ", "", kControl, "KeyA", 40164},
      // Unicode white space is trimmed too, and stays in the id.
      {"Ctrl+\u00a0A\u3000", "", kControl, "KeyA", 19400},
      // The could-not-identify text quotes the piece trimmed, in the page's case.
      {" Ctrl + Nope ", "Couldn't identify \"Nope\" as a valid `KeyCode`"},
      {"Ctrl+\u00e9", "Couldn't identify \"\u00e9\" as a valid `KeyCode`"},
      // Pieces compare in full Unicode upper case: long s and dotless i are S and I.
      {"\u017fhift+\u0131", "", kShift, "KeyI", 27276},
      {"Ctrl+Shift+Alt+Super+F24", "", kControl | kShift | kAlt | kSuper, "F24", 18433},
      {"Alt+Option+Alt+PLUS", "", kAlt, "Plus", 31171},
      {"CommandOrControl+Cmd+Space", "", kControl | kSuper, "Space", 64293},
      {"A", "", 0, "KeyA", 59043},
      {"INSERT", "Couldn't identify \"INSERT\" as a valid `KeyCode`"},
      {"NumpadSubtract", "Couldn't identify \"NumpadSubtract\" as a valid `KeyCode`"},
      {"NUMPADMULTIPLY", "Couldn't identify \"NUMPADMULTIPLY\" as a valid `KeyCode`"},
      {"NUMPADDECIMAL", "Couldn't identify \"NUMPADDECIMAL\" as a valid `KeyCode`"},
      {"Minus", "Couldn't identify \"Minus\" as a valid `KeyCode`"},
      {"Ctrl+Nope+A", "Couldn't identify \"Nope\" as a valid `KeyCode`"},
  };
  for (const auto& c : cases) {
    auto parsed = parseAccelerator(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    // A text of modifiers alone parses without a key, so the optional is tested before it is read.
    EXPECT_EQ(parsed->key ? keyName(*parsed->key) : "", c.key) << c.text;
    EXPECT_EQ(parsed->id, c.id) << c.text;
    // The id comes from the text and not from the parsed result: "Ctrl+A" and "Ctrl + A" have the
    // same modifiers and key, but the ids 31751 and 31004. Letter case makes no difference, as
    // "ctrl+a" shows.
    EXPECT_EQ(acceleratorId(c.text), c.id) << c.text;
  }
}

TEST(Accelerator, IdsAreTheLowBitsOfSipHash13OverTheUpperCaseTextAndAByte0xFF) {
  // Full values from a separate SipHash-1-3 with zero keys, for texts whose
  // upper case differs in length from the text ("ß" is "SS").
  EXPECT_EQ(acceleratorId("Shift+Ctrl+stra\u00dfe"), 9412);
  EXPECT_NE(acceleratorId("Ctrl+A"), acceleratorId("Ctrl+A "));
}

// A key has one of three outcomes: a character to be found in the keyboard layout, a fixed
// virtual-key code, or none. None does not mean that the name is unknown: "NUM0" and "F25" are
// found in the table and can be parsed, but have no code to register. Several names may lead to
// one key, as "ESC" and "ESCAPE" do.
TEST(Accelerator, EveryNameOfTheKeyTableFindsItsKeyAndCode) {
  struct Row {
    std::string_view name;
    std::string_view key;
    std::optional<platform::HotKeyKey> vk;
  };
  // Both helpers return the same optional type, so a row compares directly with virtualKey's
  // result. A code and a character are different alternatives and do not compare equal even when
  // their numbers agree.
  auto vk = [](std::uint8_t code) { return std::optional<platform::HotKeyKey>(VirtualKeyCode{code}); };
  // Characters are given in lower case, although the table's names are in upper case: "A" leads to
  // U'a'.
  auto ch = [](char32_t c) { return std::optional<platform::HotKeyKey>(LayoutCharacter{c}); };
  const std::optional<platform::HotKeyKey> none;
  const Row rows[] = {
      {"A", "KeyA", ch(U'a')},          {"Z", "KeyZ", ch(U'z')},
      {"0", "Digit0", ch(U'0')},        {"9", "Digit9", ch(U'9')},
      {"`", "Backquote", ch(U'`')},     {"BACKQUOTE", "Backquote", ch(U'`')},
      {"BACKSLASH", "Backslash", ch(U'\\')}, {"\\", "IntlBackslash", none},
      {"[", "BracketLeft", ch(U'[')},   {"BRACKETLEFT", "BracketLeft", ch(U'[')},
      {"]", "BracketRight", ch(U']')},  {"BRACKETRIGHT", "BracketRight", ch(U']')},
      {"=", "Equal", ch(U'=')},         {"'", "Quote", ch(U'\'')},
      {"QUOTE", "Quote", ch(U'\'')},    {";", "Semicolon", ch(U';')},
      {"SEMICOLON", "Semicolon", ch(U';')}, {"/", "Slash", ch(U'/')},
      {"SLASH", "Slash", ch(U'/')},     {",", "Comma", vk(0xBC)},
      {"COMMA", "Comma", vk(0xBC)},     {"-", "Minus", vk(0xBD)},
      {".", "Period", vk(0xBE)},        {"PERIOD", "Period", vk(0xBE)},
      {"PLUS", "Plus", vk(0xBB)},       {"BACKSPACE", "Backspace", vk(0x08)},
      {"TAB", "Tab", vk(0x09)},         {"ENTER", "Enter", vk(0x0D)},
      {"PAUSE", "Pause", vk(0x13)},     {"CAPSLOCK", "CapsLock", vk(0x14)},
      {"CONVERT", "Convert", vk(0x1C)}, {"ESC", "Escape", vk(0x1B)},
      {"ESCAPE", "Escape", vk(0x1B)},   {"SPACE", "Space", vk(0x20)},
      {"PAGEUP", "PageUp", vk(0x21)},   {"PAGEDOWN", "PageDown", vk(0x22)},
      {"END", "End", vk(0x23)},         {"HOME", "Home", vk(0x24)},
      {"LEFT", "ArrowLeft", vk(0x25)},  {"ARROWLEFT", "ArrowLeft", vk(0x25)},
      {"UP", "ArrowUp", vk(0x26)},      {"ARROWUP", "ArrowUp", vk(0x26)},
      {"RIGHT", "ArrowRight", vk(0x27)}, {"ARROWRIGHT", "ArrowRight", vk(0x27)},
      {"DOWN", "ArrowDown", vk(0x28)},  {"ARROWDOWN", "ArrowDown", vk(0x28)},
      {"PRINTSCREEN", "PrintScreen", vk(0x2C)}, {"DELETE", "Delete", vk(0x2E)},
      {"HELP", "Help", vk(0x2F)},       {"CONTEXTMENU", "ContextMenu", vk(0x5D)},
      {"F1", "F1", vk(0x70)},           {"F12", "F12", vk(0x7B)},
      {"F24", "F24", vk(0x87)},         {"F25", "F25", none},
      {"F35", "F35", none},             {"NUMLOCK", "NumLock", vk(0x90)},
      {"SCROLLLOCK", "ScrollLock", vk(0x91)}, {"VOLUMEMUTE", "AudioVolumeMute", vk(0xAD)},
      {"VOLUMEDOWN", "AudioVolumeDown", vk(0xAE)}, {"VOLUMEUP", "AudioVolumeUp", vk(0xAF)},
      {"MEDIANEXTTRACK", "MediaTrackNext", vk(0xB0)}, {"MEDIAPREVIOUSTRACK", "MediaTrackPrevious", vk(0xB1)},
      {"MEDIAPLAYPAUSE", "MediaPlayPause", vk(0xB3)}, {"LAUNCHMAIL", "LaunchMail", vk(0xB4)},
      {"NUM0", "Numpad0", none},        {"NUMPAD9", "Numpad9", none},
      {"NUMADD", "NumpadAdd", none},    {"NUMPADADD", "NumpadAdd", none},
      {"NUMBACKSPACE", "NumpadBackspace", none}, {"NUMPADBACKSPACE", "NumpadBackspace", none},
      {"NUMCLEAR", "NumpadClear", none}, {"NUMPADCLEAR", "NumpadClear", none},
      {"NUMCOMMA", "NumpadComma", none}, {"NUMPADCOMMA", "NumpadComma", none},
      {"NUMDIVIDE", "NumpadDivide", none}, {"NUMPADDIVIDE", "NumpadDivide", none},
      {"NUMENTER", "NumpadEnter", none}, {"NUMPADENTER", "NumpadEnter", none},
      {"NUMSUBSTRACT", "NumpadSubtract", none}, {"NUMPADSUBSTRACT", "NumpadSubtract", none},
      {"FN", "Fn", none},               {"FNLOCK", "FnLock", none},
      {"SUSPEND", "Suspend", none},
  };
  for (const auto& r : rows) {
    auto key = keyByTableName(r.name);
    ASSERT_TRUE(key) << r.name;
    EXPECT_EQ(keyName(*key), r.key) << r.name;
    EXPECT_EQ(virtualKey(*key), r.vk) << r.name;
  }
  // The function keys have consecutive codes: F1 is 0x6F + 1 = 0x70 and F24 is 0x6F + 24 = 0x87.
  // The run ends there, and F25 has no code.
  for (int n = 1; n <= 24; ++n)
    EXPECT_EQ(virtualKey(*keyByTableName("F" + std::to_string(n))), vk(static_cast<std::uint8_t>(0x6F + n)));
}

// The modifiers are printed in a fixed order, shift, control, alt, super, whatever order the text
// had them in; with none set the form says "(empty)". The text "a" prints the id 59043, the same
// as "A" has in the parse table.
TEST(Accelerator, TheDiagnosticFormNamesIdModifiersInOrderAndTheKey) {
  auto a = *parseAccelerator("Super+Alt+Shift+Ctrl+F7");
  EXPECT_EQ(alreadyRegistered(a), "hotkey already registered: Accelerator { id: Some(AcceleratorId(" +
                                      std::to_string(a.id) + ")), mods: SHIFT | CONTROL | ALT | SUPER, key: F7 }");
  EXPECT_EQ(describe(*parseAccelerator("Ctrl+A")),
            "Accelerator { id: Some(AcceleratorId(31751)), mods: CONTROL, key: KeyA }");
  EXPECT_EQ(describe(*parseAccelerator("a")), "Accelerator { id: Some(AcceleratorId(59043)), mods: (empty), key: KeyA }");
}

TEST(Accelerator, TheHotKeyCarriesTheWindowsModifierBitsAndNeverRepeats) {
  using namespace platform;
  // The parser's own modifier bits are translated into the platform's, with kSuper becoming
  // kModWin, and kModNoRepeat is added so that holding the keys down does not fire the hot key
  // again and again. The expected value stands in parentheses because the macro would otherwise
  // split it at the comma inside the braces.
  EXPECT_EQ(hotKeyFor(*parseAccelerator("CmdOrCtrl+Shift+K")),
            (HotKey{kModControl | kModShift | kModNoRepeat, LayoutCharacter{U'k'}}));
  EXPECT_EQ(hotKeyFor(*parseAccelerator("Alt+Super+F1")),
            (HotKey{kModAlt | kModWin | kModNoRepeat, VirtualKeyCode{0x70}}));
  // These two texts parse, but nothing can be registered for them: the first key has no code and
  // the second text has no key. The result is nullopt, so a caller has to test it before use.
  EXPECT_EQ(hotKeyFor(*parseAccelerator("Ctrl+NUM5")), std::nullopt);
  EXPECT_EQ(hotKeyFor(*parseAccelerator("Shift")), std::nullopt);
}

TEST(Accelerator, LongAndHostileTextsEndWithoutDeepWork) {
  // One piece per "+": a million modifiers parse in one pass; a million keys stop at the second.
  std::string modifiers;
  // Five million characters that set the same bit a million times. Recursion per piece could
  // exhaust the stack here.
  for (int i = 0; i < 1'000'000; ++i) modifiers += "Ctrl+";
  EXPECT_TRUE(parseAccelerator(modifiers + "A"));
  std::string keys;
  for (int i = 0; i < 1'000'000; ++i) keys += "A+";
  // The second "A" already decides the outcome, but the message quotes the whole text, here
  // 2,000,001 characters, and not just the piece that failed.
  EXPECT_EQ(parseAccelerator(keys + "A").error(), "Unexpected accelerator string format: \"" + keys + "A\"");
  // Ill-formed UTF-8 (only a fuzzer can send it) is refused like any unknown name.
  EXPECT_FALSE(parseAccelerator("Ctrl+\xff\xfe"));
}

}  // namespace
}  // namespace korvel::commands
