#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "base/large_buffers.h"

namespace korvel::platform {

namespace {
// Transparent huge pages for the whole pages of the buffer: where the kernel
// has them enabled "always" or on request, each 2 MiB of the buffer is faulted
// in at once instead of page by page. Without them this is a no-op.
void adviseHugePages(void* data, std::size_t size) {
  static const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(pageSize - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
}  // namespace

void useLargePages() { base::LargeBuffers::shared().setAdvice(&adviseHugePages); }

}  // namespace korvel::platform
