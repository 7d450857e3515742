#pragma once
// Cryptographically strong random bytes from the operating system.

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvel::platform {

// Fills `out` from the OS generator. The generator does not fail on a
// supported system; a failure ends the process rather than yield weak bytes.
void fillRandom(std::span<std::uint8_t> out);

std::uint64_t randomU64();

}  // namespace korvel::platform
