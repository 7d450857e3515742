#pragma once
// How often a window's web engine is brought back after its processes end
// (a crash, an update, the user ending them): a few times, then it is taken as
// stopped and the window says so instead of starting it over and over.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace korvel::platform {

class RecoveryBudget {
 public:
  // At most this many recoveries within this many milliseconds.
  static constexpr std::size_t kMaxRecoveries = 3;
  static constexpr std::uint64_t kWindowMs = 60'000;

  // Counts a recovery at `nowMs` (a steady clock); false, counting nothing,
  // when the minute before holds as many as allowed already: the engine is
  // then left stopped.
  bool take(std::uint64_t nowMs);

 private:
  std::deque<std::uint64_t> taken_;  // when, oldest first
};

}  // namespace korvel::platform
