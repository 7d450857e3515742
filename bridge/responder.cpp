#include "bridge/responder.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "bridge/bridge_error.h"
#include "bridge/reply_script.h"

namespace korvel::bridge {

ReplyChannel ReplyChannel::to(const std::shared_ptr<platform::WebView>& view, platform::MainThread& mainThread) {
  return ReplyChannel{view, &mainThread, view->maxScriptLength()};
}

bool ReplyChannel::evaluate(std::string script) const { return evaluate(std::move(script), nullptr); }

bool ReplyChannel::evaluate(std::string script, std::function<void()> failed) const {
  if (script.size() > maxScript) {
    base::recycle(std::move(script));
    return false;
  }
  auto run = [view = view, script = std::move(script), failed = std::move(failed)]() mutable {
    auto v = view.lock();
    if (!v) return;
    if (failed) v->evaluateReply(std::move(script), std::move(failed));
    else v->evaluateScript(std::move(script));
  };
  if (mainThread->isCurrent()) {
    run();
  } else {
    mainThread->post(std::move(run));
  }
  return true;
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

// The longest JSON.parse literal a reply on `channel` may use: beyond it the
// reply takes the plain form, which needs no escapes.
std::size_t parseLimit(const ReplyChannel& channel) {
  constexpr std::uint64_t room = kReplyHeadRoom + kReplyTailRoom;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxParseLiteral, channel.maxScript - std::min(room, channel.maxScript)));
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
  if (!channel_.fits(jsonText.size())) return std::move(*this).reject(resultTooLarge(jsonText.size(), channel_.maxScript));
  auto script = scriptOf([&] { return replyScript(callback_, jsonText, parseLimit(channel_)); });
  if (!script) return std::move(*this).reject(kOutOfMemory);
  std::move(*this).send(std::move(*script));
}

void Responder::resolveJson(JsonText&& result) && {
  const std::size_t length = result.text.size() - std::min(result.headRoom, result.text.size());
  if (!channel_.fits(length)) {
    base::recycle(std::move(result.text));
    return std::move(*this).reject(resultTooLarge(length, channel_.maxScript));
  }
  auto script = scriptOf([&] { return replyScript(callback_, std::move(result), parseLimit(channel_)); });
  if (!script) return std::move(*this).reject(kOutOfMemory);
  std::move(*this).send(std::move(*script));
}

void Responder::resolveJson(std::string&& jsonText) && {
  std::move(*this).resolveJson(JsonText(std::move(jsonText)));
}

void Responder::reject(std::string_view text) && {
  std::string script = replyScript(error_, base::jsonStringLiteral(text));
  if (script.size() > channel_.maxScript) script = replyScript(error_, base::jsonStringLiteral(kResultTooLarge));
  channel_.evaluate(std::move(script));
}

void Responder::send(std::string script) && {
  const std::uint64_t length = script.size();
  // The engine reports a failure on the UI thread, when the responder no longer exists.
  auto failed = [channel = channel_, error = error_] {
    channel.evaluate(replyScript(error, base::jsonStringLiteral(kFailedToSendMessage)));
  };
  if (!channel_.evaluate(std::move(script), std::move(failed)))
    std::move(*this).reject(resultTooLarge(length, channel_.maxScript));
}

}  // namespace korvel::bridge
