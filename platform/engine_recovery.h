#pragma once
// How often a window's web engine is brought back after its processes end
// (a crash, an update, the user ending them): a few times, then it is taken as
// stopped and the window says so instead of starting it over and over.
//
// The page that says so runs in the engine too. An engine that cannot start at
// all (its web process dies at every start) ends that page's process as well;
// from then on nothing is started by itself: the window shows the stopped
// state in its own toolkit's controls, which need no engine process, until the
// user asks for the engine again.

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

// What a window does next with its engine.
enum class EngineStep {
  Recover,          // the page shown comes back in a new engine process
  ShowStoppedPage,  // the engine is taken as stopped: the shell's page says so, in the engine
  Halt,             // nothing more is started: the window shows the stopped state natively and says why, once
  Nothing,          // no change: the engine stays as it is
  Restart,          // the user asked: the engine starts again at the address shown
};

// One window's engine, from what befalls it to what the window does; the
// same for every backend. Called on the UI thread.
class EngineRecovery {
 public:
  // The engine's processes for the window ended at `nowMs` (a steady clock),
  // or a new engine could not be made at all (`couldNotStart`).
  EngineStep processesEnded(std::uint64_t nowMs, bool couldNotStart = false);
  // A page at a web address finished loading: the engine works again.
  void webPageShown();
  // The user pressed "Try again" on the native stopped state. It starts the
  // engine once, taking nothing from the budget and giving nothing back.
  EngineStep tryAgain();
  // Whether the window shows the native stopped state (no engine process runs for it).
  bool halted() const { return state_ == State::Halted; }

 private:
  enum class State { Running, StoppedPage, Halted };
  State state_ = State::Running;
  // The stopped page's process ended too, and the engine has shown no web
  // page since: the next time the budget is spent the window halts at once.
  bool stoppedPageFailed_ = false;
  RecoveryBudget budget_;
};

}  // namespace korvel::platform
