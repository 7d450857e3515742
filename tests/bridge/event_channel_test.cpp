// The event channel: listener records, native-event targets and close
// cancellation, with the module reached through the bridge.

#include <gtest/gtest.h>

#include "bridge/bridge_error.h"
#include "bridge/event_channel.h"
#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

using base::Json;

struct EventWorld {
  EventWorld() : events(h.mainThread, "dispatch-uuid", "registry-uuid") {
    h.bridge.setModule(bridge::CommandModule::Event, events.module());
    events.addWindow(h.view);
    events.addWindow(other);
  }
  BridgeHarness::Answer event(const Json& message) { return h.answer("Event", message); }

  BridgeHarness h;
  bridge::EventChannel events;
  std::shared_ptr<FakeWebView> other = std::make_shared<FakeWebView>("other", "https://app.korvel.com/");
};

TEST(EventChannel, NameRule) {
  for (std::string ok : {"", "a", "korvel://resize", "a-b/c:d_e", "Grüße", "日本", "٣", "Ⅻ"})
    EXPECT_TRUE(bridge::isValidEventName(ok)) << ok;
  for (std::string bad : {"a.b", "a b", "a'b", "a\\b", "\n", "a\xE2\x80\xA8", "\xFF"})
    EXPECT_FALSE(bridge::isValidEventName(bad)) << bad;
}

TEST(EventChannel, ListenWritesTheRegistryAndTheNativeRecord) {
  EventWorld w;
  w.h.view->scripts.clear();
  auto a = w.event({{"cmd", "listen"}, {"event", "korvel://close-requested"}, {"windowLabel", "main"}, {"handler", 42}});
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(a.value.is_number_unsigned());
  // The registry update reaches the window before the reply.
  ASSERT_EQ(w.h.view->scripts.size(), 2u);
  const std::string& update = w.h.view->scripts[0];
  EXPECT_NE(update.find("Object.defineProperty(window, 'registry-uuid', { value: Object.create(null) })"), std::string::npos);
  EXPECT_NE(update.find("push({id: " + std::to_string(a.value.get<std::uint64_t>()) +
                        ", windowLabel: 'main', handler: window['_42']})"),
            std::string::npos)
      << update;
  EXPECT_TRUE(w.events.closeCancelled("main"));

  auto removed = w.event({{"cmd", "unlisten"}, {"event", "korvel://close-requested"}, {"eventId", a.value}});
  EXPECT_TRUE(removed.ok && removed.value.is_null());
  EXPECT_FALSE(w.events.closeCancelled("main"));
  // An id that does not exist changes nothing.
  EXPECT_TRUE(w.event({{"cmd", "unlisten"}, {"event", "x"}, {"eventId", 7}}).value.is_null());
}

TEST(EventChannel, OnlyAWindowFilterCancelsAClose) {
  EventWorld w;
  ASSERT_TRUE(w.event({{"cmd", "listen"}, {"event", "korvel://close-requested"}, {"handler", 1}}).ok);
  EXPECT_FALSE(w.events.closeCancelled("main"));
  ASSERT_TRUE(w.event({{"cmd", "listen"}, {"event", "korvel://close-requested"}, {"windowLabel", "other"}, {"handler", 1}}).ok);
  EXPECT_FALSE(w.events.closeCancelled("main"));
}

TEST(EventChannel, NativeEventsReachOnlyListeningWindows) {
  EventWorld w;
  ASSERT_TRUE(w.event({{"cmd", "listen"}, {"event", "korvel://resize"}, {"handler", 1}}).ok);
  w.h.view->scripts.clear();
  w.other->scripts.clear();
  w.events.raise("other", "resize", R"({"width":10,"height":20})");
  w.events.raise("other", "focus", "null");
  ASSERT_EQ(w.h.view->scripts.size(), 1u);
  EXPECT_EQ(w.h.view->scripts[0], w.events.deliveryScript("korvel://resize", "other", R"({"width":10,"height":20})"));
  EXPECT_TRUE(w.other->scripts.empty());
}

TEST(EventChannel, EmitTargetsAndRefusals) {
  EventWorld w;
  w.other->scripts.clear();
  auto all = w.event({{"cmd", "emit"}, {"event", "e"}, {"payload", {{"k", "it's"}}}});
  EXPECT_TRUE(all.ok && all.value.is_null());
  ASSERT_EQ(w.other->scripts.size(), 1u);
  EXPECT_NE(w.other->scripts[0].find(R"(dispatch({event: "e", windowLabel: "main", payload: {"k":"it's"}}))"),
            std::string::npos)
      << w.other->scripts[0];

  w.other->scripts.clear();
  auto none = w.event({{"cmd", "emit"}, {"event", "e"}, {"windowLabel", "nobody"}});
  EXPECT_TRUE(none.ok && none.value.is_null());
  EXPECT_TRUE(w.other->scripts.empty());

  EXPECT_EQ(w.event({{"cmd", "emit"}, {"event", "e"}, {"windowLabel", "a b"}}).value,
            "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(w.event({{"cmd", "listen"}, {"event", "a.b"}, {"handler", 1}}).value,
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(w.event({{"cmd", "listen"}, {"event", "a"}}).value, "missing field `handler`");
}

TEST(EventChannel, AnEventLongerThanAWindowsEngineHoldsGoesNowhereAndTheEmitFails) {
  BridgeHarness h;
  auto small = std::make_shared<FakeWebView>("small", "https://app.korvel.com/");
  small->maxScript = 4000;
  bridge::EventChannel events(h.mainThread, "dispatch-uuid", "registry-uuid");
  h.bridge.setModule(bridge::CommandModule::Event, events.module());
  events.addWindow(h.view);
  events.addWindow(small);
  auto sent = h.answer("Event", {{"cmd", "emit"}, {"event", "e"}, {"payload", std::string(3000, 'x')}});
  EXPECT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(small->scripts.size(), 1u);
  small->scripts.clear();
  auto refused = h.answer("Event", {{"cmd", "emit"}, {"event", "e"}, {"payload", std::string(4000, 'x')}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with(bridge::kResultTooLarge)) << refused.value;
  EXPECT_TRUE(small->scripts.empty());
}

TEST(EventChannel, EmittedPayloadKeepsThePagesMemberOrder) {
  EventWorld w;
  w.other->scripts.clear();
  w.h.post(R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Event","message":)"
           R"({"cmd":"emit","event":"e","payload": { "z": 1, "a" : [1, {"y": "x y", "b": null}], "m": "\u00e9" }}})");
  w.h.mainThread.runPending();
  ASSERT_EQ(w.other->scripts.size(), 1u);
  EXPECT_NE(w.other->scripts[0].find(R"(payload: {"z":1,"a":[1,{"y":"x y","b":null}],"m":"\u00e9"}})"),
            std::string::npos)
      << w.other->scripts[0];
}

TEST(EventChannel, DestroyedWindowLeavesTheOthersMetadata) {
  EventWorld w;
  w.h.view->scripts.clear();
  EXPECT_EQ(w.events.removeWindow("other"), 1u);
  w.h.mainThread.runPending();
  ASSERT_EQ(w.h.view->scripts.size(), 1u);
  EXPECT_NE(w.h.view->scripts[0].find("return w.label !== \"other\""), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
