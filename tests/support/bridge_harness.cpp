/*
 * Drives a real bridge from a test: text goes in as if the page had posted it, and the scripts
 * recorded by the fake view come back. `answer` builds on `call`, which wraps a message in an
 * envelope and hands it to `post`; `decodeReply` then turns a script into an id and a value.
 * Module commands answer from the pool through the UI queue, so the waiting loops have to keep
 * running that queue. Each `post` clears the recorded scripts, so read one result before posting
 * again.
 */
#include "support/bridge_harness.h"

#include <thread>

namespace korvel::testing {

// Gives nullopt for a script that does not open like a reply, such as a console error, and for an
// argument that is not JSON.
std::optional<DecodedReply> decodeReply(const std::string& script) {
  const std::string open = "\n    if (window[\"_";
  if (!script.starts_with(open)) return std::nullopt;
  std::size_t idEnd = script.find('"', open.size());
  DecodedReply reply;
  reply.id = std::stoull(script.substr(open.size(), idEnd - open.size()));
  std::string call = "window[\"_" + std::to_string(reply.id) + "\"](";
  std::size_t argStart = script.find(call, idEnd) + call.size();
  // Searches from the end because the argument itself may contain this text.
  std::size_t argEnd = script.rfind(")\n    } else {");
  std::string arg = script.substr(argStart, argEnd - argStart);
  if (arg.starts_with("JSON.parse('")) {
    reply.viaJsonParse = true;
    // `JSON.parse('` is 12 characters and the closing `')` is 2, hence 14: for `JSON.parse('{}')`,
    // 16 characters long, this keeps the 2 in the middle.
    std::string inner = arg.substr(12, arg.size() - 14), unescaped;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // Drops the backslash and keeps the next character as it is, which undoes `\\` and `\'`.
      if (inner[i] == '\\') ++i;
      unescaped += inner[i];
    }
    arg = unescaped;
  }
  auto doc = base::readJson(arg);
  if (!doc) return std::nullopt;
  reply.value = std::move(doc->value);
  return reply;
}

BridgeHarness::BridgeHarness(descriptor::AppDescriptor d, std::string url, commands::ModuleServices services)
    : descriptor(std::move(d)),
      access(descriptor.remoteAccess, *base::parseUrl(kLocalOrigin)),
      bridge(access, mainThread, pool, [&] {
        // Has to come before `services` is moved. The pool already exists because it is declared
        // ahead of `bridge`.
        if (!services.worker) services.worker = &pool;
        return commands::makeModuleTable(descriptor, std::move(services));
      }()),
      view(std::make_shared<FakeWebView>("main", std::move(url))) {}

std::optional<std::string> BridgeHarness::post(std::string_view text) {
  view->scripts.clear();
  bridge.receive(view, text);
  // Refusals answer at once; module commands answer from the pool.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (view->scripts.empty() && std::chrono::steady_clock::now() < deadline) {
    mainThread.runPending();
    if (view->scripts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A message that gets no reply is decided synchronously: nothing is queued.
    if (view->scripts.empty() && text.find("__korvelModule") == std::string_view::npos) break;
  }
  mainThread.runPending();
  if (view->scripts.empty()) return std::nullopt;
  return view->scripts.front();
}

std::optional<std::string> BridgeHarness::call(std::string_view module, const base::Json& message) {
  // The `__korvelModule` key is also what makes `post` wait for the pool, and `answer` tells
  // success from failure by ids 1 and 2.
  base::Json envelope = {{"cmd", "korvel"}, {"callback", 1}, {"error", 2}, {"__korvelModule", module},
                         {"message", message}};
  return post(envelope.dump());
}

BridgeHarness::Answer BridgeHarness::answer(std::string_view module, const base::Json& message) {
  auto first = call(module, message);
  if (!first) return {false, "<no reply>"};
  // Commands may evaluate scripts of their own before the reply: find the reply.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    mainThread.runPending();
    for (const auto& script : view->scripts)
      if (auto reply = decodeReply(script); reply && (reply->id == 1 || reply->id == 2))
        return {reply->id == 1, reply->value};
    // Checked after the scan, so the scripts are looked through at least once; a timeout is
    // reported as a failed answer quoting the first script.
    if (std::chrono::steady_clock::now() > deadline) return {false, "<undecodable reply: " + *first + ">"};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace korvel::testing
