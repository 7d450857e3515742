// The engine is brought back three times a minute, not more; then the window
// says it stopped, in the engine while that works and in its own controls
// once even that fails, and "Try again" starts it once more.
#include "platform/engine_recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {
namespace {

TEST(RecoveryBudget, ThreeRecoveriesAMinuteThenTheEngineStaysStopped) {
  RecoveryBudget budget;
  EXPECT_TRUE(budget.take(1'000));
  EXPECT_TRUE(budget.take(2'000));
  EXPECT_TRUE(budget.take(3'000));
  EXPECT_FALSE(budget.take(4'000)) << "a fourth within the minute";
  EXPECT_FALSE(budget.take(60'500));
  // A minute after the first one it no longer counts; refusals never did.
  EXPECT_TRUE(budget.take(61'001));
  EXPECT_FALSE(budget.take(61'002));
}

std::string name(EngineStep s) {
  switch (s) {
    case EngineStep::Recover: return "Recover";
    case EngineStep::ShowStoppedPage: return "ShowStoppedPage";
    case EngineStep::Halt: return "Halt";
    case EngineStep::Nothing: return "Nothing";
    case EngineStep::Restart: return "Restart";
  }
  return "?";
}

// What befalls the engine, in order.
enum class Event {
  Ended,         // its processes ended (at `ms`)
  CouldNotStart, // a new engine could not be made (at `ms`)
  WebPage,       // a page at a web address finished loading
  TryAgain,      // the native "Try again"
};

struct Row {
  Event event;
  std::uint64_t ms;
  std::optional<EngineStep> step;  // none for an event that gives no step
};

TEST(EngineRecovery, WhatTheWindowDoesAfterEachEvent) {
  using enum EngineStep;
  using enum Event;
  struct Case {
    const char* what;
    std::vector<Row> rows;
  };
  const std::vector<Case> cases = {
      {"ends now and then, a minute apart at most three times: each time the page comes back",
       {{Ended, 1'000, Recover}, {Ended, 2'000, Recover}, {Ended, 3'000, Recover}, {Ended, 70'000, Recover},
        {Ended, 71'000, Recover}}},
      {"a web process that dies at every start: three recoveries, the stopped page once, then nothing more",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {Ended, 400, Halt}, {Ended, 500, Nothing}, {Ended, 600, Nothing}, {Ended, 120'000, Nothing},
        {WebPage, 0, std::nullopt}, {Ended, 130'000, Nothing}}},
      {"Try again starts the engine once under the same budget: when it dies again within the minute the "
       "window halts at once, without the stopped page",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {Ended, 400, Halt}, {TryAgain, 0, Restart}, {Ended, 500, Halt}, {Ended, 600, Nothing},
        {TryAgain, 0, Restart}, {Ended, 700, Halt}}},
      {"Try again after the minute: the budget has room again",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {Ended, 400, Halt}, {TryAgain, 0, Restart}, {Ended, 70'000, Recover}, {Ended, 70'100, Recover},
        {Ended, 70'200, Recover}, {Ended, 70'300, Halt}}},
      {"the stopped page works: its own process's ends bring it back within the budget, then the window halts",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {Ended, 120'000, ShowStoppedPage}, {Ended, 120'100, ShowStoppedPage}, {Ended, 120'200, ShowStoppedPage},
        {Ended, 120'300, Halt}}},
      {"the page the stopped page went back to works: a later end is recovered, past the budget the stopped "
       "page is tried again",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {WebPage, 0, std::nullopt}, {Ended, 200'000, Recover}, {Ended, 200'100, Recover},
        {Ended, 200'200, Recover}, {Ended, 200'300, ShowStoppedPage}}},
      {"a web page shown after Try again: the stopped page is tried again before the window halts",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {Ended, 400, Halt}, {TryAgain, 0, Restart}, {WebPage, 0, std::nullopt}, {Ended, 500, ShowStoppedPage},
        {Ended, 600, Halt}}},
      {"an engine that cannot be made at all: the window halts at once, and again after Try again",
       {{CouldNotStart, 0, Halt}, {Ended, 100, Nothing}, {TryAgain, 0, Restart}, {CouldNotStart, 200, Halt}}},
      {"a new engine that cannot be made while the stopped page is due: the window halts",
       {{Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover}, {Ended, 300, ShowStoppedPage},
        {CouldNotStart, 400, Halt}}},
      {"Try again is only for the halted window",
       {{TryAgain, 0, Nothing}, {Ended, 0, Recover}, {Ended, 100, Recover}, {Ended, 200, Recover},
        {Ended, 300, ShowStoppedPage}, {TryAgain, 0, Nothing}, {Ended, 400, Halt}, {TryAgain, 0, Restart},
        {TryAgain, 0, Nothing}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRecovery recovery;
    bool halted = false;  // since the last Halt, until a Restart
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Row& r = c.rows[i];
      std::optional<EngineStep> step;
      switch (r.event) {
        case Ended: step = recovery.processesEnded(r.ms); break;
        case CouldNotStart: step = recovery.processesEnded(r.ms, true); break;
        case WebPage: recovery.webPageShown(); break;
        case TryAgain: step = recovery.tryAgain(); break;
      }
      EXPECT_EQ(step ? name(*step) : "-", r.step ? name(*r.step) : "-") << "event " << i;
      if (r.step == Halt) halted = true;
      if (r.step == Restart) halted = false;
      EXPECT_EQ(recovery.halted(), halted) << "event " << i;
    }
  }
}

}  // namespace
}  // namespace korvel::platform
