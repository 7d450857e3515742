#pragma once
// Text decoding by the labels of the WHATWG Encoding Standard: a label names an
// encoding, bytes in that encoding become UTF-8, and malformed input becomes
// U+FFFD instead of failing.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::base {

// The encoding's name for a label (surrounding ASCII whitespace and letter case
// ignored), or nothing when the label names no encoding.
std::optional<std::string_view> encodingForLabel(std::string_view label);

// `bytes` decoded to UTF-8 with the named encoding (a name encodingForLabel
// gave). A byte-order mark at the start overrides the encoding and is dropped.
std::string decodeToUtf8(std::string_view bytes, std::string_view encodingName);

// The same without looking for a byte-order mark: every byte is decoded with
// the named encoding.
std::string decodeWithoutBom(std::string_view bytes, std::string_view encodingName);

}  // namespace korvel::base
