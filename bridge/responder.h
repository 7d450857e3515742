#pragma once
// Answers one page request exactly once, from any thread: the reply script is
// built on the calling thread and evaluated on the UI thread in the window that
// asked, unless that window is gone by then.

#include <cstdint>
#include <functional>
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
  // The longest script the window's engine holds: a longer one never reaches
  // the page. The least of the engines' bounds until the view says its own.
  std::uint64_t maxScript = platform::kV8MaxString;

  // The channel to `view`, with its engine's bound.
  static ReplyChannel to(const std::shared_ptr<platform::WebView>& view, platform::MainThread& mainThread);

  // Whether a result of `valueLength` characters fits in a reply on this channel.
  bool fits(std::uint64_t valueLength) const { return fitsInReply(valueLength, maxScript); }

  // Evaluates `script` on the UI thread if the view still exists. False, and
  // nothing evaluated, when the script is longer than the engine holds.
  bool evaluate(std::string script) const;
  // The same; `failed` runs on the UI thread if the engine could not run it.
  bool evaluate(std::string script, std::function<void()> failed) const;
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
  // Evaluates a built reply script; a script the engine cannot hold, or one it
  // fails to run, is answered with an error instead.
  void send(std::string script) &&;

  ReplyChannel channel_;
  std::uint64_t callback_;
  std::uint64_t error_;
};

}  // namespace korvel::bridge
