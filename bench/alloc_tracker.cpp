#include "alloc_tracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

// Each block starts with a 16-byte header: its size when counted, else 0.
void* allocate(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  std::size_t counted = 0;
  if (gCounting.load(std::memory_order_relaxed)) {
    counted = n;
    std::size_t live = gLive.fetch_add(n) + n;
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
  }
  *static_cast<std::size_t*>(p) = counted;
  return static_cast<char*>(p) + 16;
}

void release(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - 16;
  if (std::size_t counted = *static_cast<std::size_t*>(block)) gLive.fetch_sub(counted);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace korvel::bench {

HeapWatch::HeapWatch() : base_(gLive.load()) {
  gPeak.store(base_);
  gCounting.store(true);
}
HeapWatch::~HeapWatch() { gCounting.store(false); }

std::size_t HeapWatch::peakBytes() const { return gPeak.load() - base_; }

}  // namespace korvel::bench
