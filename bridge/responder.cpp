#include "bridge/responder.h"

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

void Responder::resolveJson(std::string_view jsonText) && { channel_.evaluate(replyScript(callback_, jsonText)); }
void Responder::resolveJson(JsonText&& result) && {
  channel_.evaluate(replyScript(callback_, std::move(result)));
}

void Responder::resolveJson(std::string&& jsonText) && {
  channel_.evaluate(replyScript(callback_, std::move(jsonText)));
}

void Responder::reject(std::string_view text) && {
  channel_.evaluate(replyScript(error_, base::jsonStringLiteral(text)));
}

}  // namespace korvel::bridge
