#include "bridge/responder.h"

#include <new>
#include <optional>
#include <stdexcept>

#include "bridge/bridge_error.h"
#include "bridge/reply_script.h"

namespace korvel::bridge {

void ReplyChannel::evaluate(std::string script) const {
  auto run = [view = view, script = std::move(script)]() mutable {
    if (auto v = view.lock()) v->evaluateScript(std::move(script));
  };
  if (mainThread->isCurrent()) {
    run();
  } else {
    mainThread->post(std::move(run));
  }
}

namespace {

// Builds a reply script; nothing when the memory for it could not be had (a
// result as large as the engine takes may need a second copy to escape).
template <class Build>
std::optional<std::string> scriptOf(Build build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::nullopt;
}

}  // namespace

void Responder::resolve(const base::Json& value) && {
  auto text = base::writeJson(value);
  if (!text) return std::move(*this).reject(text.error());
  std::move(*this).resolveJson(std::move(*text));
}

void Responder::resolve(const base::OrderedJson& value) && {
  auto text = base::writeJson(value);
  if (!text) return std::move(*this).reject(text.error());
  std::move(*this).resolveJson(std::move(*text));
}

void Responder::resolveJson(std::string_view jsonText) && {
  auto script = scriptOf([&] { return replyScript(callback_, jsonText); });
  if (!script) return std::move(*this).reject(kOutOfMemory);
  channel_.evaluate(std::move(*script));
}

void Responder::resolveJson(JsonText&& result) && {
  auto script = scriptOf([&] { return replyScript(callback_, std::move(result)); });
  if (!script) return std::move(*this).reject(kOutOfMemory);
  channel_.evaluate(std::move(*script));
}

void Responder::resolveJson(std::string&& jsonText) && {
  auto script = scriptOf([&] { return replyScript(callback_, std::move(jsonText)); });
  if (!script) return std::move(*this).reject(kOutOfMemory);
  channel_.evaluate(std::move(*script));
}

void Responder::reject(std::string_view text) && {
  channel_.evaluate(replyScript(error_, base::jsonStringLiteral(text)));
}

}  // namespace korvel::bridge
