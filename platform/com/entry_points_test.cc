// Failure switches and call counters of the stand-in entry points.
#include "platform/com/entry_points.h"

#include <gtest/gtest.h>

namespace varkon::platform {
namespace {

// Each call uses up one of the two switched failures, so the remaining count goes 2, 1, 0 and the
// third call succeeds.
TEST(EntryPointsTest, SwitchFailsTheGivenNumberOfCallsAndCountsEveryCall) {
  ResetEntryPoints();
  SetEntryPointFailure("Test::Twice", E_FAIL, 2);
  EXPECT_EQ(EnterEntryPoint("Test::Twice"), E_FAIL);
  EXPECT_EQ(EnterEntryPoint("Test::Twice"), E_FAIL);
  EXPECT_EQ(EnterEntryPoint("Test::Twice"), S_OK);
  EXPECT_EQ(EntryPointCalls("Test::Twice"), 3);
  // Other entry points are not touched.
  EXPECT_EQ(EnterEntryPoint("Test::Other"), S_OK);
  EXPECT_EQ(EntryPointCalls("Test::Never"), 0);
}

TEST(EntryPointsTest, NegativeCountFailsUntilReset) {
  ResetEntryPoints();
  SetEntryPointFailure("Test::Always", E_OUTOFMEMORY);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(EnterEntryPoint("Test::Always"), E_OUTOFMEMORY);
  // A count of 0 switches the failure off but keeps the calls counted so far.
  SetEntryPointFailure("Test::Always", S_OK, 0);
  EXPECT_EQ(EnterEntryPoint("Test::Always"), S_OK);
  SetEntryPointFailure("Test::Always", E_OUTOFMEMORY);
  ResetEntryPoints();
  EXPECT_EQ(EnterEntryPoint("Test::Always"), S_OK);
  // The reset also dropped the six earlier calls, so only the one made after it is counted.
  EXPECT_EQ(EntryPointCalls("Test::Always"), 1);
}

}  // namespace
}  // namespace varkon::platform
