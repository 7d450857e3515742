#pragma once
// The WHATWG MIME Sniffing Standard's rules for identifying the type of a
// resource of unknown type (scriptable types sniffed).

#include <cstdint>
#include <span>
#include <string_view>

namespace korvel::content {

// The type the Standard finds for `bytes`: a signature's type, else
// "text/plain" when the header holds no binary bytes, else
// "application/octet-stream". Only the first 1445 bytes are looked at.
std::string_view sniffUnknownType(std::span<const std::uint8_t> bytes);

}  // namespace korvel::content
