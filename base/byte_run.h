#pragma once
// Decoding of the "N,N,N" text that pages write for byte arrays (file contents,
// request bodies): the hot loop of reading a large JSON request.

#include <cstdint>
#include <vector>

namespace korvel::base {

// Decodes the run of elements at `p`, each a byte value (0-255, written as JSON
// writes integers: no sign, no leading zero) followed by a comma and then by a
// digit, appending the values to `out`. Stops before the first element that is
// not of that form (the last of the array, anything with spaces, any other
// value) and returns where it stopped; the caller reads the rest with its
// careful, error-reporting loop. Reads no further than `end`.
const char* decodeByteRun(const char* p, const char* end, std::vector<std::uint8_t>& out);

}  // namespace korvel::base
