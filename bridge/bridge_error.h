#pragma once
// Fixed texts the bridge and the modules answer pages with.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::bridge {

// Where refusals point page authors to.
inline constexpr std::string_view kAllowlistDocLink = "https://korvel.com/docs/desktop/bridge#enabled-commands";
inline constexpr std::string_view kAccessDocLink = "https://korvel.com/docs/desktop/bridge#remote-access";
inline constexpr std::string_view kScopeDocLink = "https://korvel.com/docs/desktop/bridge#window-labels";

inline constexpr std::string_view kNotAllowedByScope = "Not allowed by the scope";
inline constexpr std::string_view kNotImplemented = "not implemented";
// A request whose work needed more memory than the system gave, or a size no
// buffer can hold.
inline constexpr std::string_view kOutOfMemory = "not enough memory for this request";
// A result longer than the page's engine holds as a string.
inline constexpr std::string_view kResultTooLarge = "the result is too large for the page's engine";
inline constexpr std::string_view kWebviewNotFound = "webview not found: invalid label or it was closed";
inline constexpr std::string_view kFailedToSendMessage = "failed to send message to the webview";
inline constexpr std::string_view kHttpClientNotInitialized = "http client dropped or not initialized";
inline constexpr std::string_view kNotificationNotAllowed = "sending notification was not allowed by the user";
inline constexpr std::string_view kCreateWindow = "failed to create window";
inline constexpr std::string_view kInvalidWindowHandle = "Unexpected `raw_window_handle` for the current platform";

// "'{label}' not in the allowlist ({link})"
std::string apiNotAllowlisted(std::string_view featureLabel);
// "The `{name}` module is not enabled. You must enable one of its APIs in the allowlist."
std::string moduleNotEnabled(std::string_view moduleName);
// "plugin {name} not found"
std::string pluginNotFound(std::string_view name);
// "JSON error: {reader message}"
std::string jsonError(std::string_view readerMessage);
// "invalid args `{arg}` for command `{command}`: {message}"
std::string invalidArgs(std::string_view arg, std::string_view command, std::string_view message);
std::string runtimeError(std::string_view message);
std::string assetNotFound(std::string_view key);
std::string unknownApi(std::string_view description);
std::string failedToExecuteApi(std::string_view inner);
std::string invalidIcon(std::string_view text);
std::string setupError(std::string_view text);
std::string pluginInitialization(std::string_view plugin, std::string_view text);
std::string invalidUrl(std::string_view parserMessage);
std::string pathNotAllowed(std::string_view path);
std::string urlNotAllowed(std::string_view url);
std::string sidecarNotFound(std::string_view text);
std::string programNotAllowed(std::string_view program);
std::string invalidWindowUrl(std::string_view reason);
std::string globPattern(std::string_view message);
std::string windowLabelAlreadyExists(std::string_view label);
// "the result is too large for the page's engine ({length} characters, at most {max})"
std::string resultTooLarge(std::uint64_t length, std::uint64_t maxScript);

}  // namespace korvel::bridge
