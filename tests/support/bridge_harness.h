#pragma once
// A bridge wired to the production descriptor, a fake web view and a UI thread
// the test drives, plus a decoder for the reply scripts it evaluates.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "descriptor/descriptor.h"
#include "base/json.h"
#include "bridge/bridge.h"
#include "commands/module_table.h"
#include "platform/task_pool.h"
#include "support/fake_platform.h"

namespace korvel::testing {

inline constexpr std::string_view kLocalOrigin = "https://korvel.localhost";

// What one reply script does: call window["_{id}"] with `value`.
struct DecodedReply {
  std::uint64_t id = 0;
  base::Json value;
  bool viaJsonParse = false;
};
std::optional<DecodedReply> decodeReply(const std::string& script);

class BridgeHarness {
 public:
  explicit BridgeHarness(descriptor::AppDescriptor descriptor = *descriptor::buildDescriptor(),
                         std::string url = "https://app.korvel.com/login", commands::ModuleServices services = {});
  // Commands still running use the modules and the UI thread: they end first.
  ~BridgeHarness() { pool.join(); }
  BridgeHarness(const BridgeHarness&) = delete;
  BridgeHarness& operator=(const BridgeHarness&) = delete;

  // Posts `text` as the page and returns the one script evaluated in answer
  // (a reply or a console error), waiting for the worker pool if needed.
  std::optional<std::string> post(std::string_view text);
  // Posts a module call: { cmd, callback: 1, error: 2, __korvelModule, message }.
  std::optional<std::string> call(std::string_view module, const base::Json& message);
  // The value a module call resolved (callback 1) or rejected (callback 2) with.
  struct Answer {
    bool ok = false;
    base::Json value;
  };
  Answer answer(std::string_view module, const base::Json& message);

  descriptor::AppDescriptor descriptor;
  bridge::OriginAccess access;
  ManualMainThread mainThread;
  platform::TaskPool pool{2};
  bridge::Bridge bridge;
  std::shared_ptr<FakeWebView> view;
};

}  // namespace korvel::testing
