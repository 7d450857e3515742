#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace korvel::platform {

void fillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fputs("korvel: the system random generator failed\n", stderr);
      std::abort();
    }
    done += chunk;
  }
}

std::uint64_t randomU64() {
  std::uint64_t v = 0;
  fillRandom({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
  return v;
}

}  // namespace korvel::platform
