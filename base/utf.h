#pragma once
// UTF-8 and UTF-16 helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::base {

// Appends the UTF-8 form of a Unicode scalar value.
void appendUtf8(std::string& out, char32_t cp);

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is
// not well formed (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view s);

bool isValidUtf8(std::string_view s);

// `s` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string toUtf8Lossy(std::string_view s);

// `s` with ASCII letters in lower case; every other byte as it is.
std::string asciiLowercase(std::string_view s);

// UTF-16 to UTF-8; false when the input holds an unpaired surrogate.
bool utf16ToUtf8(std::u16string_view in, std::string& out);

}  // namespace korvel::base
