#include "platform/engine_recovery.h"

namespace korvel::platform {

bool RecoveryBudget::take(std::uint64_t nowMs) {
  while (!taken_.empty() && nowMs - taken_.front() > kWindowMs) taken_.pop_front();
  if (taken_.size() >= kMaxRecoveries) return false;  // a refusal is no recovery: it does not count
  taken_.push_back(nowMs);
  return true;
}

}  // namespace korvel::platform
