#pragma once
// The answer to an HTTP request as a page receives it: the transport's response
// turned into the response object, its body decoded by the requested type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/command_module.h"
#include "platform/http_transport.h"

namespace korvel::commands {

inline constexpr std::string_view kNetworkError = "Network Error";
inline constexpr std::string_view kBodyDecodingError = "error decoding response body";
// The cause under kBodyDecodingError when the response object would not fit
// in a reply: "the response is too large to send to the page ({n} characters)".
std::string responseTooLarge(std::uint64_t characters);

// Response types a request may ask for; any other value is read as raw bytes.
inline constexpr int kResponseJson = 1;
inline constexpr int kResponseText = 2;
inline constexpr int kResponseRaw = 3;

// The longest body a response of `responseType` may have for its reply to fit
// in a script of `maxScript` characters: the reply writes a byte as up to four
// characters in an array ("255,"), and up to six in text ("\u0001"); JSON
// text is bounded as text. The response's head is checked once it is built.
std::uint64_t maxBodyBytes(int responseType, std::uint64_t maxScript);

// The text Rust's UTF-8 check gives for the first ill-formed sequence of `s`.
std::string utf8ErrorText(std::string_view s);

// The charset parameter of a content-type value (quotes and escapes removed), if any.
std::optional<std::string> charsetOf(std::string_view contentType);

// "Network Error" with `cause` under it.
base::Error networkError(base::Error cause);

// The response object (url, status, headers, rawHeaders, data) for `result`, or
// its failure: a transport error or a body that is not JSON as a network error,
// a header name or value that is not UTF-8 as the UTF-8 error text. `sent` is the
// URL the request went to, already serialised. A response object longer than
// a reply script of `maxScript` characters can carry fails with
// responseTooLarge, and so does one whose memory could not be had.
bridge::CommandOutcome responseJson(base::Result<platform::HttpResponse> result, int responseType,
                                    const std::string& sent, std::uint64_t maxScript);

}  // namespace korvel::commands
