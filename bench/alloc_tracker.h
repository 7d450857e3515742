#pragma once
// Counts live heap bytes in the benchmark process (global new/delete are
// replaced in alloc_tracker.cpp), so a benchmark can report its peak.

#include <cstddef>

namespace korvel::bench {

void resetPeak();
std::size_t peakBytes();  // highest live heap bytes since resetPeak()
std::size_t liveBytes();

}  // namespace korvel::bench
