#pragma once
// Heap peaks for benchmarks: global new/delete are replaced in
// alloc_tracker.cpp. Only blocks allocated while a HeapWatch is alive are
// counted, so cases that report no peak run on the plain allocator (counting
// on every allocation of every thread would slow the multi-threaded cases,
// and unevenly: C libraries' own allocations are never seen).

#include <cstddef>

namespace korvel::bench {

class HeapWatch {
 public:
  HeapWatch();   // counts from here on
  ~HeapWatch();  // stops counting; blocks counted so far are still subtracted when freed
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

  // The highest number of live counted bytes since the watch began.
  std::size_t peakBytes() const;

 private:
  std::size_t base_;  // counted bytes still live from earlier watches
};

}  // namespace korvel::bench
