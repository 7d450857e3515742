#include "bridge/bridge_error.h"

namespace korvel::bridge {

namespace {
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}
}  // namespace

std::string apiNotAllowlisted(std::string_view label) {
  return cat({"'", label, "' not in the allowlist (", kAllowlistDocLink, ")"});
}
std::string moduleNotEnabled(std::string_view name) {
  return cat({"The `", name, "` module is not enabled. You must enable one of its APIs in the allowlist."});
}
std::string pluginNotFound(std::string_view name) { return cat({"plugin ", name, " not found"}); }
std::string jsonError(std::string_view m) { return cat({"JSON error: ", m}); }
std::string invalidArgs(std::string_view arg, std::string_view command, std::string_view m) {
  return cat({"invalid args `", arg, "` for command `", command, "`: ", m});
}
std::string runtimeError(std::string_view m) { return cat({"runtime error: ", m}); }
std::string assetNotFound(std::string_view key) { return cat({"asset not found: ", key}); }
std::string unknownApi(std::string_view d) { return cat({"unknown API: ", d}); }
std::string failedToExecuteApi(std::string_view inner) { return cat({"failed to execute API: ", inner}); }
std::string invalidIcon(std::string_view t) { return cat({"invalid icon: ", t}); }
std::string setupError(std::string_view t) { return cat({"error encountered during setup hook: ", t}); }
std::string pluginInitialization(std::string_view p, std::string_view t) {
  return cat({"failed to initialize plugin `", p, "`: ", t});
}
std::string invalidUrl(std::string_view m) { return cat({"invalid url: ", m}); }
std::string pathNotAllowed(std::string_view p) { return cat({"path not allowed on the configured scope: ", p}); }
std::string urlNotAllowed(std::string_view u) { return cat({"url not allowed on the configured scope: ", u}); }
std::string sidecarNotFound(std::string_view t) {
  return cat({"sidecar configuration found, but unable to create a path to it: ", t});
}
std::string programNotAllowed(std::string_view p) {
  return cat({"program not allowed on the configured shell scope: ", p});
}
std::string invalidWindowUrl(std::string_view r) { return cat({"invalid window url: ", r}); }
std::string globPattern(std::string_view m) { return cat({"invalid glob pattern: ", m}); }
std::string windowLabelAlreadyExists(std::string_view l) {
  return cat({"a window with label `", l, "` already exists"});
}

std::string resultTooLarge(std::uint64_t length, std::uint64_t maxScript) {
  return std::string(kResultTooLarge) + " (" + std::to_string(length) + " characters, at most " +
         std::to_string(maxScript) + ")";
}

}  // namespace korvel::bridge
