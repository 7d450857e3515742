#include "platform/engine_recovery.h"

namespace korvel::platform {

bool RecoveryBudget::take(std::uint64_t nowMs) {
  while (!taken_.empty() && nowMs - taken_.front() > kWindowMs) taken_.pop_front();
  if (taken_.size() >= kMaxRecoveries) return false;  // a refusal is no recovery: it does not count
  taken_.push_back(nowMs);
  return true;
}

EngineStep EngineRecovery::processesEnded(std::uint64_t nowMs, bool couldNotStart) {
  if (state_ == State::Halted) return EngineStep::Nothing;  // nothing runs that could end
  if (couldNotStart) {
    // No engine to show any page in, and one made again at once would fail alike.
    state_ = State::Halted;
    return EngineStep::Halt;
  }
  const bool room = budget_.take(nowMs);
  if (state_ == State::StoppedPage) {
    // The process that showed the stopped page: it comes back while the
    // budget allows, as any page; past it nothing more is started.
    if (room) return EngineStep::ShowStoppedPage;
    state_ = State::Halted;
    stoppedPageFailed_ = true;
    return EngineStep::Halt;
  }
  if (room) return EngineStep::Recover;
  if (stoppedPageFailed_) {
    state_ = State::Halted;
    return EngineStep::Halt;
  }
  state_ = State::StoppedPage;
  return EngineStep::ShowStoppedPage;
}

void EngineRecovery::webPageShown() {
  if (state_ == State::Halted) return;
  state_ = State::Running;
  stoppedPageFailed_ = false;
}

EngineStep EngineRecovery::tryAgain() {
  if (state_ != State::Halted) return EngineStep::Nothing;  // the window shows no native button then
  state_ = State::Running;
  return EngineStep::Restart;
}

}  // namespace korvel::platform
