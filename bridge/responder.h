#pragma once
// Answers one page request exactly once, from any thread: the reply script is
// built on the calling thread and evaluated on the UI thread in the window that
// asked, unless that window is gone by then.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "bridge/reply_script.h"
#include "platform/main_thread.h"
#include "platform/web_view.h"

namespace korvel::bridge {

// Where replies for one window go.
struct ReplyChannel {
  std::weak_ptr<platform::WebView> view;
  platform::MainThread* mainThread = nullptr;

  // Evaluates `script` on the UI thread if the view still exists.
  void evaluate(std::string script) const;
};

class Responder {
 public:
  Responder(ReplyChannel channel, std::uint64_t callback, std::uint64_t error)
      : channel_(std::move(channel)), callback_(callback), error_(error) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Success with a value; a value that cannot be serialised rejects with the reason.
  void resolve(const base::Json& value) &&;
  void resolve(const base::OrderedJson& value) &&;
  // Success with compact JSON text already built (the fast path for large values).
  void resolveJson(std::string_view jsonText) &&;
  void resolveJson(std::string&& jsonText) &&;
  void resolveJson(JsonText&& result) &&;
  // Failure with a text; the page receives it as a JSON string.
  void reject(std::string_view text) &&;

  std::uint64_t callbackId() const { return callback_; }
  std::uint64_t errorId() const { return error_; }
  const ReplyChannel& channel() const { return channel_; }

 private:
  ReplyChannel channel_;
  std::uint64_t callback_;
  std::uint64_t error_;
};

}  // namespace korvel::bridge
