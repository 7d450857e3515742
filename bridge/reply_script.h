#pragma once
// The script that answers a page: it calls window["_{id}"] with the value, or
// warns when the page no longer holds that callback (it was reloaded).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/large_buffers.h"

namespace korvel::bridge {

// Results longer than this, when objects or arrays, go through JSON.parse.
inline constexpr std::size_t kPlainReplyLimit = 10240;
// An escaped JSON.parse argument must stay shorter than this (2^30 - 2).
inline constexpr std::size_t kMaxParseLiteral = 1073741822;

// Room a large result may leave before its JSON for the reply script's opening,
// and after it for the closing.
inline constexpr std::size_t kReplyHeadRoom = 192;
inline constexpr std::size_t kReplyTailRoom = 320;

// Whether a result of `valueLength` characters fits in a reply script, its
// opening and closing included, when the window's engine holds no script
// longer than `maxScript` (the ReplyChannel's bound).
constexpr bool fitsInReply(std::uint64_t valueLength, std::uint64_t maxScript) {
  constexpr std::uint64_t room = kReplyHeadRoom + kReplyTailRoom;
  return maxScript >= room && valueLength <= maxScript - room;
}

// A command's result: compact JSON text, and what the reply builder may rely on.
struct JsonText {
  JsonText(std::string&& json) : text(std::move(json)) {}  // NOLINT: implicit, results are mostly plain text
  // Starts a result with kReplyHeadRoom spaces, for a large value appended
  // after them; the buffer holds `valueCapacity` characters of value and the
  // reply script's closing without growing (a large one comes from the pool).
  static JsonText withHeadRoom(std::size_t valueCapacity = 0) {
    JsonText t(base::LargeBuffers::shared().string(kReplyHeadRoom + valueCapacity + kReplyTailRoom));
    t.text.append(kReplyHeadRoom, ' ');
    t.headRoom = kReplyHeadRoom;
    return t;
  }

  std::string text;           // `headRoom` spaces (JSON whitespace), then the value
  std::size_t headRoom = 0;   // leading spaces the reply script may overwrite in place
  bool noEscapes = false;     // the value holds no "'" and no backslash: no scan needed
};

// True when `json` holds neither "'" nor a backslash.
bool hasNoEscapes(std::string_view json);

// Builds the reply script for callback `id` and the compact JSON text `json`.
// This is also the format-callback operation for modules that call page
// callbacks themselves. `maxParseLiteral` exists for tests of the fallback.
std::string replyScript(std::uint64_t id, std::string_view json, std::size_t maxParseLiteral = kMaxParseLiteral);
// The same, built in `json`'s own buffer when it needs no escaping (no second
// copy of a large result).
std::string replyScript(std::uint64_t id, std::string&& json, std::size_t maxParseLiteral = kMaxParseLiteral);
// The same for a result that may carry head room and its escape check.
std::string replyScript(std::uint64_t id, JsonText&& json, std::size_t maxParseLiteral = kMaxParseLiteral);

}  // namespace korvel::bridge
