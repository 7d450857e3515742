#pragma once
// The envelope a page posts: { cmd, callback, error, __korvelModule?, ...payload }.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace korvel::bridge {

inline constexpr std::string_view kModuleField = "__korvelModule";
inline constexpr std::string_view kModuleCmd = "korvel";  // what page scripts send as `cmd` for module calls
inline constexpr std::string_view kPageLoadCmd = "__initialized";
inline constexpr std::string_view kPluginPrefix = "plugin:";

struct BridgeMessage {
  std::string cmd;
  std::optional<std::string> module;  // null and absent both mean "not a module call"
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
  base::Json payload = base::Json::object();  // every other field
};

// Reads the posted text strictly. The error is the reader's message with its
// line and column, as the page's console shows it after "JSON error: ".
std::expected<BridgeMessage, std::string> readBridgeMessage(std::string_view text);

}  // namespace korvel::bridge
