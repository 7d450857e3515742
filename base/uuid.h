#pragma once
// UUID version 4 text from 16 random bytes.

#include <array>
#include <cstdint>
#include <string>

namespace korvel::base {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case; sets the version and variant bits.
std::string uuidV4(std::array<std::uint8_t, 16> random);

}  // namespace korvel::base
