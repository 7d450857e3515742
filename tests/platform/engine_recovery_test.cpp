// The engine is brought back three times a minute, not more.
#include "platform/engine_recovery.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvel::platform
