/*
 * Fills buffers with random bytes from the kernel through getrandom(); the 64-bit variant fills an
 * integer the same way.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace korvel::platform {

void fillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May return fewer bytes than asked, so `done` advances until the buffer is full.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("korvel: the system random generator failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t randomU64() {
  std::uint64_t v = 0;
  fillRandom({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
  return v;
}

}  // namespace korvel::platform
