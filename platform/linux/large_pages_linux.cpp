#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/large_buffers.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace korvel::platform {

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;

// Faults fresh buffers in ahead of their writer, on a thread of its own, in
// 2 MiB steps from the start. Where a first touch is dear (a virtual machine
// whose host takes back the memory its guest frees pays a host fault for each
// page touched again), the faults are then taken on another core while the
// writer formats; it finds most pages present. (Starting from the far end was
// measured and was slower.) Faulting in pages that are already there costs a
// page-table walk; a range unmapped meanwhile fails at once and is left.
class Prefaulter {
 public:
  static Prefaulter& instance() {
    static auto* one = new Prefaulter;  // never destroyed: its thread may outlive static destruction
    return *one;
  }

  void add(Range range) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(range);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  void run() {
    constexpr std::uintptr_t kChunk = std::uintptr_t{2} << 20;
    while (true) {
      Range range;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });  // no timer: idle means asleep
        range = queue_.front();
        queue_.pop_front();
      }
      for (auto at = range.first; at < range.second; at += kChunk)
        if (madvise(reinterpret_cast<void*>(at), std::min(kChunk, range.second - at), MADV_POPULATE_WRITE) != 0) break;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Range> queue_;
  bool started_ = false;
};

// Buffers from this size on are also faulted in ahead.
constexpr std::uintptr_t kPrefaultFrom = std::uintptr_t{8} << 20;

// Transparent huge pages for the whole pages of the buffer: where the kernel
// has them enabled "always" or on request, each 2 MiB of the buffer is faulted
// in at once instead of page by page. Without them this is a no-op.
void adviseHugePages(void* data, std::size_t size) {
  static const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(pageSize - 1);
  if (end <= start) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  if (end - start >= kPrefaultFrom) Prefaulter::instance().add({start, end});
}

}  // namespace

void useLargePages() { base::LargeBuffers::shared().setAdvice(&adviseHugePages); }

}  // namespace korvel::platform
