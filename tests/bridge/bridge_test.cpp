// The bridge end to end through a fake web view: reading, checking, routing
// and the one reply each request gets.

#include <gtest/gtest.h>

#include "bridge/bridge_error.h"
#include "support/bridge_harness.h"

namespace korvel::testing {
namespace {

using base::Json;

std::string consoleError(const std::string& readerMessage) {
  return "console.error(" + base::jsonStringLiteral("JSON error: " + readerMessage) + ")";
}

std::string nested(int levels) {  // `levels` arrays inside each other
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(BridgeEnvelope, CallbackIdsAcceptedOrRejected) {
  BridgeHarness h;
  struct Case {
    std::string callback;
    std::optional<std::string> repliedId;  // nullopt: console error, no reply
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"\"7\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A plain command from an admitted page is answered "not implemented" on the error id,
    // so the success id is put in `error` to see it written back.
    auto script = h.post(R"({"cmd":"x","callback":3,"error":)" + c.callback + "}");
    ASSERT_TRUE(script) << c.callback;
    if (c.repliedId) {
      auto reply = decodeReply(*script);
      ASSERT_TRUE(reply) << *script;
      EXPECT_NE(script->find("window[\"_" + *c.repliedId + "\"]"), std::string::npos) << *script;
      EXPECT_EQ(reply->value, "not implemented");
    } else {
      EXPECT_TRUE(script->starts_with("console.error(\"JSON error: ")) << c.callback << ": " << *script;
    }
  }
}

TEST(BridgeEnvelope, UnreadableTextsGetAConsoleErrorOnly) {
  BridgeHarness h;
  const std::string ok = R"({"cmd":"x","callback":1,"error":2,"p":)";
  struct Case {
    std::string text;
    std::string message;  // the reader's message, line and column included
  } cases[] = {
      {ok + nested(127) + "}", "recursion limit exceeded at line 1 column 165"},
      {R"({"cmd":"x","callback":1,"callback":1,"error":2})", "duplicate field `callback` at line 1 column 36"},
      {R"({"cmd":"x","callback":1,"error":2} x)", "trailing characters at line 1 column 36"},
      {R"({"cmd":"x","callback":1})", "missing field `error` at line 1 column 24"},
      {"{\"cmd\":\"x\",\n\"callback\":1,\n\"error\":true}", "invalid type: boolean `true`, expected u64 at line 3 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"text\"", "invalid type: string \"text\", expected struct BridgeMessage at line 1 column 6"},
      {"{\"cmd\":\"\xff\",\"callback\":1,\"error\":2}", "invalid UTF-8 at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto script = h.post(c.text);
    ASSERT_TRUE(script) << c.text;
    EXPECT_EQ(*script, consoleError(c.message)) << c.text;
  }
  // 127 levels, the outermost object counting as the first, are read.
  auto deep = h.post(ok + nested(126) + "}");
  ASSERT_TRUE(deep);
  EXPECT_EQ(decodeReply(*deep)->value, "not implemented");
}

TEST(BridgeEnvelope, NoMessageCrashesOrHangs) {
  BridgeHarness h;
  std::string huge(200000, '[');
  for (const std::string& text : {huge, std::string(100000, '{'), std::string("{\"a\":\"\\ud800\"}"),
                                  std::string("{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"a\":1e400}"),
                                  std::string("\0\0", 2), std::string("[1,]"), std::string("{\"a\" 1}")}) {
    auto script = h.post(text);
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->starts_with("console.error(")) << *script;
  }
}

TEST(BridgeRouting, ModuleAndCommandRefusals) {
  BridgeHarness h;
  struct Case {
    std::string module;
    Json message;
    std::string expected;
  } cases[] = {
      {"fs", {{"cmd", "readFile"}}, bridge::moduleNotEnabled("fs")},
      {"Cli", {{"cmd", "cliMatches"}}, bridge::moduleNotEnabled("Cli")},
      {"Window", {{"cmd", "manage"}, {"data", {{"cmd", {{"type", "setTitle"}, {"payload", "x"}}}}}},
       bridge::apiNotAllowlisted("window > setTitle")},
      {"Window", {{"cmd", "manage"}, {"data", {{"cmd", {{"type", "__toggleMaximize"}}}}}},
       bridge::apiNotAllowlisted("window > maximize and window > unmaximize")},
      {"Window", {{"cmd", "manage"}, {"data", {{"cmd", {{"type", "madeUp"}}}}}}, bridge::apiNotAllowlisted("window")},
      {"Window", {{"cmd", "createWebview"}, {"data", 5}}, bridge::apiNotAllowlisted("window > create")},
      {"App", {{"cmd", "show"}, {"extra", {1, 2}}}, bridge::apiNotAllowlisted("app > show")},
      {"App", {{"cmd", "hide"}}, bridge::apiNotAllowlisted("app > hide")},
      {"App", {{"cmd", "quit"}},
       "unknown variant `quit`, expected one of `getAppVersion`, `getAppName`, `getKorvelVersion`, `show`, `hide`"},
      {"Os", {{"cmd", "Platform"}},
       "unknown variant `Platform`, expected one of `platform`, `version`, `osType`, `arch`, `tempdir`, `locale`"},
      {"Os", {{"nocmd", 1}}, "missing field `cmd`"},
      {"Os", {{"cmd", 5}}, "invalid type: integer `5`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    auto a = h.answer(c.module, c.message);
    EXPECT_FALSE(a.ok) << c.module << " " << c.message;
    EXPECT_EQ(a.value, c.expected) << c.module << " " << c.message;
  }
}

TEST(BridgeRouting, EmptyModulePayloadMissesMessage) {
  BridgeHarness h;
  auto script = h.post(R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Fs"})");
  ASSERT_TRUE(script);
  EXPECT_EQ(decodeReply(*script)->value, "missing field `message`");
}

TEST(BridgeRouting, PluginsAndPlainCommands) {
  struct Case {
    std::string url;
    std::string cmd;
    std::string expected;
  } cases[] = {
      {"https://korvel.localhost/", "plugin:a|b", "plugin a not found"},
      {"https://korvel.localhost/", "plugin:", "plugin  not found"},
      {"https://korvel.localhost/", "plugin:plugin:x|y|z", "plugin x not found"},
      // Each prefix goes once, in one pass: what the removal joins is not searched again.
      {"https://korvel.localhost/", "plugin:plugplugin:in:a", "plugin plugin:a not found"},
      {"https://app.korvel.com/login", "plugin:a|b", "Not allowed by the scope"},
      {"https://app.korvel.com/login", "saveDocument", "not implemented"},
  };
  for (const auto& c : cases) {
    BridgeHarness h(*descriptor::buildDescriptor(), c.url);
    auto script = h.post(Json{{"cmd", c.cmd}, {"callback", 1}, {"error", 2}}.dump());
    ASSERT_TRUE(script) << c.cmd;
    auto reply = decodeReply(*script);
    EXPECT_EQ(reply->id, 2u);
    EXPECT_EQ(reply->value, c.expected) << c.url << " " << c.cmd;
  }
}

TEST(BridgeRouting, PageLoadNoticeNeverAnswers) {
  for (std::string url : {"https://unlisted.example/", "https://app.korvel.com/login"}) {
    BridgeHarness h(*descriptor::buildDescriptor(), url);
    std::vector<std::string> notices;
    h.bridge.addPageLoadHook([&](const std::string& label, const std::string& u) { notices.push_back(label + " " + u); });
    EXPECT_FALSE(h.post(R"({"cmd":"__initialized","callback":1,"error":2,"url":"https://x/"})")) << url;
    EXPECT_FALSE(h.post(R"({"cmd":"__initialized","callback":1,"error":2,"url":5})")) << url;
    EXPECT_FALSE(h.post("__WEBVIEW_MOUSE_MOVE__")) << url;
    EXPECT_EQ(notices, std::vector<std::string>{"main https://x/"}) << url;
  }
}

TEST(BridgeRouting, AppAndOsAnswers) {
  BridgeHarness h;
  struct Case {
    std::string module, cmd;
    Json expected;
  } cases[] = {
      {"App", "getAppVersion", "3.0.1"}, {"App", "getAppName", "Korvel"}, {"App", "getKorvelVersion", "1.4.1"},
      {"Os", "platform", "linux"},       {"Os", "osType", "Linux"},
  };
  for (const auto& c : cases) {
    auto a = h.answer(c.module, {{"cmd", c.cmd}, {"ignored", true}});
    EXPECT_TRUE(a.ok) << c.cmd;
    EXPECT_EQ(a.value, c.expected) << c.cmd;
  }
  auto temp = h.answer("Os", {{"cmd", "tempdir"}});
  ASSERT_TRUE(temp.ok);
  EXPECT_TRUE(temp.value.get<std::string>().ends_with("\\")) << temp.value;
  EXPECT_TRUE(temp.value.get<std::string>().starts_with("Z:\\")) << temp.value;
  auto version = h.answer("Os", {{"cmd", "version"}});
  EXPECT_TRUE(version.ok && version.value.is_string());
  auto locale = h.answer("Os", {{"cmd", "locale"}});
  EXPECT_TRUE(locale.ok && (locale.value.is_null() || !locale.value.get<std::string>().empty()));
}

// A module whose requests need more memory than there is, at each step a
// command takes: reading the message, running, and answering later.
class OutOfMemoryModule final : public bridge::ModuleHandler {
 public:
  base::ReadResult<bridge::CommandTask> read(base::Json& message, const bridge::CallContext&) override {
    const std::string step = message.value("cmd", "");
    if (step == "read") throw std::bad_alloc();
    if (step == "run") return []() -> bridge::CommandOutcome { throw std::bad_alloc(); };
    if (step == "length")
      return []() -> bridge::CommandOutcome {
        std::string text;
        text.reserve(SIZE_MAX);  // longer than any string may be: std::length_error
        return text;
      };
    return bridge::CommandTask::deferred([](bridge::Completion) { throw std::bad_alloc(); });
  }
};

TEST(BridgeReplies, ARequestTooLargeForMemoryIsAnsweredWithAnErrorAndTheBridgeGoesOn) {
  BridgeHarness h;
  h.bridge.setModule(bridge::CommandModule::Fs, std::make_shared<OutOfMemoryModule>());
  for (std::string_view step : {"read", "run", "length", "later"}) {
    auto a = h.answer("Fs", {{"cmd", step}});
    EXPECT_FALSE(a.ok) << step;
    EXPECT_EQ(a.value, "not enough memory for this request") << step;
  }
  EXPECT_EQ(h.answer("App", {{"cmd", "getAppName"}}).value, "Korvel");
}

// A module with no size check of its own: it answers with the JSON text the
// page asks for ("string": a quoted text of `length` characters; "array": an
// array of `length` characters, "'" every other element when `quotes`).
class EchoModule final : public bridge::ModuleHandler {
 public:
  base::ReadResult<bridge::CommandTask> read(base::Json& message, const bridge::CallContext&) override {
    const std::string kind = message.value("cmd", "");
    const std::size_t length = message.value("length", std::size_t{0});
    const bool quotes = message.value("quotes", false);
    return [=]() -> bridge::CommandOutcome {
      if (kind == "string") return "\"" + std::string(length - 2, 'x') + "\"";
      std::string json = "[";
      while (json.size() + 5 < length) json += quotes ? "\"'\"," : "1234,";
      json.resize(json.size() - 1);
      json += "]";
      return json;
    };
  }
};

TEST(BridgeReplies, AResultLongerThanTheEnginesBoundIsAnsweredWithAnError) {
  BridgeHarness h;
  constexpr std::uint64_t kBound = 20000;
  h.view->maxScript = kBound;
  h.bridge.setModule(bridge::CommandModule::Fs, std::make_shared<EchoModule>());
  struct Case {
    const char* kind;
    std::size_t length;
    bool quotes;
    bool fits;
  } cases[] = {
      {"string", 100, false, true},
      {"string", kBound - 600, false, true},  // the reply's frame is under 600 characters
      {"string", kBound, false, false},
      {"array", 17000, false, true},  // as JSON.parse('...'), no escapes
      {"array", 17000, true, true},   // its quotes escaped would be too long: the plain form
      {"array", kBound + 1, false, false},
  };
  for (const auto& c : cases) {
    auto a = h.answer("Fs", {{"cmd", c.kind}, {"length", c.length}, {"quotes", c.quotes}});
    EXPECT_EQ(a.ok, c.fits) << c.kind << " " << c.length << " " << c.quotes;
    if (!c.fits) {
      EXPECT_TRUE(a.value.get<std::string>().starts_with(bridge::kResultTooLarge)) << a.value;
    }
    h.mainThread.runPending();
    ASSERT_EQ(h.view->scripts.size(), 1u) << "answered exactly once";
    EXPECT_LE(h.view->scripts[0].size(), kBound);
  }
  EXPECT_EQ(h.answer("App", {{"cmd", "getAppName"}}).value, "Korvel");
}

TEST(BridgeReplies, ReplyToAClosedWindowIsDropped) {
  BridgeHarness h;
  h.bridge.receive(h.view, R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"App","message":{"cmd":"getAppName"}})");
  std::weak_ptr<FakeWebView> weak = h.view;
  h.view.reset();  // the window is destroyed while the command runs
  h.pool.join();
  EXPECT_NO_FATAL_FAILURE(h.mainThread.runPending());
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace korvel::testing
