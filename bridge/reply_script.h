#pragma once
// The script that answers a page: it calls window["_{id}"] with the value, or
// warns when the page no longer holds that callback (it was reloaded).

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::bridge {

// Results longer than this, when objects or arrays, go through JSON.parse.
inline constexpr std::size_t kPlainReplyLimit = 10240;
// An escaped JSON.parse argument must stay shorter than this (2^30 - 2).
inline constexpr std::size_t kMaxParseLiteral = 1073741822;

// Builds the reply script for callback `id` and the compact JSON text `json`.
// This is also the format-callback operation for modules that call page
// callbacks themselves. `maxParseLiteral` exists for tests of the fallback.
std::string replyScript(std::uint64_t id, std::string_view json, std::size_t maxParseLiteral = kMaxParseLiteral);
// The same, built in `json`'s own buffer when it needs no escaping (no second
// copy of a large result).
std::string replyScript(std::uint64_t id, std::string&& json, std::size_t maxParseLiteral = kMaxParseLiteral);

}  // namespace korvel::bridge
