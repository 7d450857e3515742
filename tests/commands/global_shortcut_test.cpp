// "GlobalShortcut" through the bridge, against a hot-key system the test drives.
#include "commands/global_shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "bridge/reply_script.h"
#include "support/bridge_harness.h"

namespace korvel::commands {
namespace {

using base::Json;
using testing::BridgeHarness;

// Holds what is registered, refuses what the test says the system holds, and
// checks that it is only called on the UI thread.
class FakeHotKeys final : public platform::HotKeys {
 public:
  explicit FakeHotKeys(platform::MainThread& ui) : ui_(ui) {}

  bool registerHotKey(std::uint16_t id, const platform::HotKey& hotKey) override {
    EXPECT_TRUE(ui_.isCurrent());
    EXPECT_FALSE(registered.contains(id)) << "id " << id << " registered twice";
    if (std::find(heldElsewhere.begin(), heldElsewhere.end(), hotKey) != heldElsewhere.end()) return false;
    for (const auto& [other, k] : registered)
      if (k == hotKey) return false;
    registered[id] = hotKey;
    return true;
  }
  void unregisterHotKey(std::uint16_t id) override {
    EXPECT_TRUE(ui_.isCurrent());
    registered.erase(id);
  }
  void setPressHandler(std::function<void(std::uint16_t)> onPress) override { onPress_ = std::move(onPress); }
  std::optional<platform::HotKeyConflict> conflict(const platform::HotKey& hotKey) const override {
    EXPECT_TRUE(ui_.isCurrent());
    for (const auto& [k, c] : conflicts)
      if (k == hotKey) return c;
    return std::nullopt;
  }

  // The user presses the hot key registered under `id`.
  void press(std::uint16_t id) {
    if (registered.contains(id)) onPress_(id);
  }

  std::map<std::uint16_t, platform::HotKey> registered;
  std::vector<platform::HotKey> heldElsewhere;  // combinations other programs hold
  // Combinations the system keeps from being hot keys, and why.
  std::vector<std::pair<platform::HotKey, platform::HotKeyConflict>> conflicts;

 private:
  platform::MainThread& ui_;
  std::function<void(std::uint16_t)> onPress_;
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  GlobalShortcutTest() {
    hotKeys = std::make_shared<FakeHotKeys>(h.mainThread);
    h.bridge.setModule(bridge::CommandModule::GlobalShortcut,
                       makeGlobalShortcutModule(h.descriptor, h.mainThread, hotKeys));
  }

  BridgeHarness::Answer call(Json message) { return h.answer("GlobalShortcut", message); }
  BridgeHarness::Answer registerText(std::string_view text, std::uint64_t handler = 77) {
    return call({{"cmd", "register"}, {"shortcut", text}, {"handler", handler}});
  }
  bool isRegistered(std::string_view text) {
    auto a = call({{"cmd", "isRegistered"}, {"shortcut", text}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value == true;
  }
  // The scripts a press of `text`'s hot key evaluates in the page.
  std::vector<std::string> press(std::string_view text) {
    h.view->scripts.clear();
    hotKeys->press(acceleratorId(text));
    return h.view->scripts;
  }
  static std::string callbackCall(std::uint64_t handler, std::string_view text) {
    return bridge::replyScript(handler, base::jsonStringLiteral(text));
  }

  BridgeHarness h;
  std::shared_ptr<FakeHotKeys> hotKeys;
};

TEST_F(GlobalShortcutTest, APressCallsThePageCallbackWithTheTextAsRegistered) {
  auto a = registerText("CmdOrCtrl+Shift+K", 41);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nullptr);
  const std::uint16_t id = acceleratorId("CmdOrCtrl+Shift+K");
  ASSERT_TRUE(hotKeys->registered.contains(id));
  EXPECT_EQ(hotKeys->registered[id], (platform::HotKey{platform::kModControl | platform::kModShift | platform::kModNoRepeat,
                                                       platform::LayoutCharacter{U'k'}}));
  // Every press, not only the first: the callback stays.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(press("CmdOrCtrl+Shift+K"), std::vector{callbackCall(41, "CmdOrCtrl+Shift+K")});
  // After a reload the same window gets the call; the new page only warns.
  h.view->navigate("https://app.korvel.com/login?again");
  EXPECT_EQ(press("CmdOrCtrl+Shift+K").size(), 1u);
}

TEST_F(GlobalShortcutTest, RefusalsLeaveNothingRegistered) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"A+Ctrl", "[AcceleratorParseError]: Unexpected accelerator string format: \"A+Ctrl\""},
      {"Ctrl+Insert", "[AcceleratorParseError]: Couldn't identify \"Insert\" as a valid `KeyCode`"},
      {"Ctrl++", "[AcceleratorParseError]: Unexpected empty token while parsing accelerator"},
      {"Ctrl+NUM5", std::string(kUnknownVkCode)},
      {"Ctrl+\\", std::string(kUnknownVkCode)},
      {"Shift", std::string(kUnknownVkCode)},
      {"Ctrl+F25", std::string(kUnknownVkCode)},
  };
  for (const auto& c : cases) {
    auto a = registerText(c.text);
    EXPECT_FALSE(a.ok) << c.text;
    EXPECT_EQ(a.value, c.expected) << c.text;
  }
  EXPECT_TRUE(hotKeys->registered.empty());
  EXPECT_TRUE(registerText("Ctrl+Backslash").ok);
  EXPECT_EQ(hotKeys->registered.begin()->second.key, platform::HotKeyKey(platform::LayoutCharacter{U'\\'}));
}

TEST_F(GlobalShortcutTest, AnEqualAcceleratorIsRefusedWithItsDiagnosticForm) {
  ASSERT_TRUE(registerText("Ctrl+A").ok);
  for (std::string_view again : {"Ctrl+A", "ctrl+a"}) {
    auto a = registerText(again);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "hotkey already registered: Accelerator { id: Some(AcceleratorId(31751)), mods: CONTROL, key: KeyA }");
  }
  // Same combination, another text and id: equal only to the system, which refuses it.
  auto a = registerText("Control+A");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, std::string(kHotKeyRefused));
  EXPECT_FALSE(isRegistered("Control+A"));
}

TEST_F(GlobalShortcutTest, TheSystemRefusingTheCombinationIsReportedAndNotRecorded) {
  hotKeys->heldElsewhere.push_back({platform::kModControl | platform::kModAlt | platform::kModNoRepeat,
                                 platform::LayoutCharacter{U'g'}});
  auto a = registerText("Ctrl+Alt+G");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Unable to register accelerator with `RegisterHotKey`.");
  EXPECT_FALSE(isRegistered("Ctrl+Alt+G"));
  hotKeys->heldElsewhere.clear();
  EXPECT_TRUE(registerText("Ctrl+Alt+G").ok);
}

TEST_F(GlobalShortcutTest, IsRegisteredComparesAcceleratorsButUnregisterTheExactText) {
  ASSERT_TRUE(registerText("Ctrl+A").ok);
  EXPECT_TRUE(isRegistered("ctrl+a"));
  EXPECT_FALSE(isRegistered("Ctrl + A"));  // another id
  auto bad = call({{"cmd", "isRegistered"}, {"shortcut", "Ctrl+"}});
  EXPECT_EQ(bad.value, "[AcceleratorParseError]: Unexpected empty token while parsing accelerator");

  auto u = call({{"cmd", "unregister"}, {"shortcut", "ctrl+a"}});
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.value, nullptr);
  EXPECT_TRUE(isRegistered("Ctrl+A"));
  EXPECT_EQ(press("Ctrl+A").size(), 1u);

  EXPECT_TRUE(call({{"cmd", "unregister"}, {"shortcut", "Ctrl+A"}}).ok);
  EXPECT_FALSE(isRegistered("Ctrl+A"));
  EXPECT_TRUE(hotKeys->registered.empty());
  EXPECT_TRUE(press("Ctrl+A").empty());
  EXPECT_TRUE(registerText("ctrl+a").ok);  // free again
}

TEST_F(GlobalShortcutTest, RegisterAllStopsAtTheFirstFailureAndKeepsWhatCameBefore) {
  auto a = call({{"cmd", "registerAll"}, {"shortcuts", {"Ctrl+1", "Ctrl+Nope", "Ctrl+2"}}, {"handler", 9}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "[AcceleratorParseError]: Couldn't identify \"Nope\" as a valid `KeyCode`");
  EXPECT_TRUE(isRegistered("Ctrl+1"));
  EXPECT_FALSE(isRegistered("Ctrl+2"));
  EXPECT_EQ(press("Ctrl+1"), std::vector{callbackCall(9, "Ctrl+1")});

  auto b = call({{"cmd", "registerAll"}, {"shortcuts", {"Alt+F1", "Alt+F2"}}, {"handler", 10}});
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(press("Alt+F2"), std::vector{callbackCall(10, "Alt+F2")});
  EXPECT_TRUE(call({{"cmd", "registerAll"}, {"shortcuts", Json::array()}, {"handler", 10}}).ok);
}

TEST_F(GlobalShortcutTest, UnregisterAllReleasesEveryHotKeyAndForgetsEveryText) {
  ASSERT_TRUE(call({{"cmd", "registerAll"}, {"shortcuts", {"Ctrl+1", "Ctrl+2", "Shift+F3"}}, {"handler", 5}}).ok);
  auto a = call({{"cmd", "unregisterAll"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(hotKeys->registered.empty());
  EXPECT_FALSE(isRegistered("Ctrl+1"));
  EXPECT_TRUE(press("Shift+F3").empty());
  EXPECT_TRUE(registerText("Ctrl+2").ok);
  EXPECT_EQ(press("Ctrl+2"), std::vector{callbackCall(77, "Ctrl+2")});
}

TEST_F(GlobalShortcutTest, KeysThatTypeNeedCtrlAltOrSuper) {
  // Registered alone, or with Shift alone, such a key would hand the page every
  // press of it in every program: what the user types, capitals and "!@#?" included.
  const std::string noModifier = "\": without Ctrl, Alt, Shift or Super only F1 to F24 and the media keys may be registered";
  const std::string shiftOnly = "\": without Ctrl, Alt or Super only F1 to F24 and the media keys may be registered";
  struct Case {
    std::string_view text;
    std::string expected;
  };
  std::vector<Case> cases;
  for (std::string_view text : {"A", "enter", "Space", "1", "Tab", "Backspace", "Left", "PrintScreen", "LaunchMail", "F25"})
    cases.push_back({text, "No modifier in \"" + std::string(text) + noModifier});
  for (std::string_view text : {"Shift+1", "Shift+2", "Shift+9", "Shift+0", "Shift+Space", "Shift+Slash", "Shift+A",
                                "shift+z", "Shift+Shift+Q", "Shift+Enter", "Shift+Quote", "Shift+Backquote", "Shift+F25"})
    cases.push_back({text, "Shift is the only modifier in \"" + std::string(text) + shiftOnly});
  for (const auto& c : cases) {
    auto a = registerText(c.text);
    EXPECT_FALSE(a.ok) << c.text;
    EXPECT_EQ(a.value, "[AcceleratorParseError]: " + c.expected) << c.text;
  }
  EXPECT_TRUE(hotKeys->registered.empty());
  const std::string_view allowed[] = {"F1", "f24", "VolumeMute", "VolumeUp", "MediaPlayPause", "MediaNextTrack",
                                      "Shift+F3", "Shift+VolumeUp", "Ctrl+Shift+1", "Alt+Shift+Slash", "Super+Shift+A",
                                      "Alt+Enter", "Super+Space", "Ctrl+1"};
  for (std::string_view text : allowed) {
    auto a = registerText(text);
    EXPECT_TRUE(a.ok) << text << ": " << a.value;
  }
  EXPECT_EQ(hotKeys->registered.size(), std::size(allowed));
}

TEST_F(GlobalShortcutTest, TextsWhoseIdsCollideCannotTakeOverEachOthersPresses) {
  // "Alt+G" and "Ctrl+Alt+V" are different combinations with the same 16-bit id.
  ASSERT_EQ(acceleratorId("Alt+G"), acceleratorId("Ctrl+Alt+V"));
  ASSERT_TRUE(registerText("Alt+G", 11).ok);
  auto a = registerText("Ctrl+Alt+V", 12);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, std::string(kHotKeyRefused));
  EXPECT_EQ(press("Alt+G"), std::vector{callbackCall(11, "Alt+G")});
  EXPECT_TRUE(call({{"cmd", "unregister"}, {"shortcut", "Ctrl+Alt+V"}}).ok);  // never registered: nothing happens
  EXPECT_EQ(press("Alt+G").size(), 1u);
}

TEST_F(GlobalShortcutTest, CombinationsTheSystemKeepsForOtherUsesAreRefusedWithTheirReason) {
  using platform::HotKeyConflict;
  const platform::HotKey ctrlAltE{platform::kModControl | platform::kModAlt | platform::kModNoRepeat,
                                  platform::LayoutCharacter{U'e'}};
  const platform::HotKey ctrlF12{platform::kModControl | platform::kModNoRepeat, platform::VirtualKeyCode{0x7B}};
  hotKeys->conflicts = {{ctrlAltE, {HotKeyConflict::Kind::TypesText, "\u20ac"}},
                        {ctrlF12, {HotKeyConflict::Kind::ReservedKey, ""}}};
  auto typed = registerText("Ctrl+Alt+E");
  EXPECT_FALSE(typed.ok);
  EXPECT_EQ(typed.value, "\"Ctrl+Alt+E\" types \"\u20ac\" on the current keyboard layout: as a shortcut it would "
                         "take that text from every program");
  auto reserved = registerText("Ctrl+F12");
  EXPECT_FALSE(reserved.ok);
  EXPECT_EQ(reserved.value, "\"Ctrl+F12\" uses a key the system keeps for itself (on Windows F12, for the debugger)");
  EXPECT_TRUE(hotKeys->registered.empty());
  EXPECT_FALSE(isRegistered("Ctrl+Alt+E"));
  // Other combinations of the same keys are free.
  EXPECT_TRUE(registerText("Ctrl+Alt+Super+E").ok);
  EXPECT_TRUE(registerText("Ctrl+F11").ok);
}

TEST_F(GlobalShortcutTest, AWindowRegistersAtMost64Shortcuts) {
  // 64 texts whose ids are all different.
  std::vector<std::string> texts;
  for (std::string_view mods : {"Ctrl+", "Alt+", "Ctrl+Alt+"})
    for (char c = 'A'; c <= 'Z' && texts.size() < 64; ++c) texts.push_back(std::string(mods) + c);
  auto all = call({{"cmd", "registerAll"}, {"shortcuts", texts}, {"handler", 3}});
  ASSERT_TRUE(all.ok) << all.value.dump();
  auto over = registerText("Ctrl+Alt+M");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "too many shortcuts: a window may register 64");
  EXPECT_FALSE(hotKeys->registered.contains(acceleratorId("Ctrl+Alt+M")));

  // Another window (one of the shell's own pages) has a count of its own.
  auto other = std::make_shared<testing::FakeWebView>("other", std::string(testing::kLocalOrigin) + "/");
  h.bridge.receive(other, R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"GlobalShortcut",)"
                          R"("message":{"cmd":"register","shortcut":"Ctrl+Alt+M","handler":4}})");
  std::optional<testing::DecodedReply> reply;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !reply && std::chrono::steady_clock::now() < deadline;) {
    h.mainThread.runPending();
    for (const auto& script : other->scripts) reply = testing::decodeReply(script);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 1u) << reply->value;

  // A place comes free when a shortcut is unregistered, and all of them with unregisterAll.
  ASSERT_TRUE(call({{"cmd", "unregister"}, {"shortcut", "Ctrl+A"}}).ok);
  EXPECT_TRUE(registerText("Ctrl+Alt+N").ok);
  EXPECT_FALSE(registerText("Ctrl+Alt+O").ok);
  ASSERT_TRUE(call({{"cmd", "unregisterAll"}}).ok);
  EXPECT_TRUE(call({{"cmd", "registerAll"}, {"shortcuts", texts}, {"handler", 3}}).ok);
}

TEST_F(GlobalShortcutTest, MessagesMissingAFieldAreRefusedByTheReader) {
  struct Case {
    Json message;
    std::string expected;
  };
  const Case cases[] = {
      {{{"cmd", "register"}, {"handler", 1}}, "missing field `shortcut`"},
      {{{"cmd", "register"}, {"shortcut", "Ctrl+A"}}, "missing field `handler`"},
      {{{"cmd", "register"}, {"shortcut", "Ctrl+A"}, {"handler", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"cmd", "registerAll"}, {"shortcuts", "Ctrl+A"}, {"handler", 1}}, "invalid type: string \"Ctrl+A\", expected a sequence"},
      {{{"cmd", "unregister"}}, "missing field `shortcut`"},
      {{{"cmd", "isRegistered"}, {"shortcut", 5}}, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.message);
    EXPECT_FALSE(a.ok) << c.message.dump();
    EXPECT_EQ(a.value, c.expected) << c.message.dump();
  }
  EXPECT_TRUE(hotKeys->registered.empty());
}

}  // namespace
}  // namespace korvel::commands
