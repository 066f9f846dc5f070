// Level Zero results as statuses, and their names.
#include "device/ze_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace varkon {
namespace {

// The status comparison covers only the code, so the result's name is checked through the log.
// ElementsAre accepts exactly one line, which also rules out a second report of the same failure.
TEST(CheckZeResultTest, FailureIsMinus17WithTheNameLoggedOnce) {
  // The capture must exist before the call, because the line is logged while the status is made.
  testing::LogCapture log;
  EXPECT_EQ(CheckZeResult(ZE_RESULT_ERROR_DEVICE_LOST), StatusCode::kZeInternalError);
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre("[varkon][warning] ZE_INTERNAL_ERROR: level zero error: "
                                     "ZE_RESULT_ERROR_DEVICE_LOST"));
}

TEST(CheckZeResultTest, SuccessIsQuiet) {
  testing::LogCapture log;
  EXPECT_TRUE(CheckZeResult(ZE_RESULT_SUCCESS).ok());
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

// Results without a name share the text of the real ZE_RESULT_ERROR_UNKNOWN, so a name cannot be
// turned back into its value.
TEST(ZeResultNameTest, NamedValuesAndTheRest) {
  const std::pair<ze_result_t, const char*> cases[] = {
      {ZE_RESULT_SUCCESS, "ZE_RESULT_SUCCESS"},
      {ZE_RESULT_NOT_READY, "ZE_RESULT_NOT_READY"},
      {ZE_RESULT_ERROR_UNINITIALIZED, "ZE_RESULT_ERROR_UNINITIALIZED"},
      {ZE_RESULT_ERROR_UNSUPPORTED_FEATURE, "ZE_RESULT_ERROR_UNSUPPORTED_FEATURE"},
      {ZE_RESULT_ERROR_OVERLAPPING_REGIONS, "ZE_RESULT_ERROR_OVERLAPPING_REGIONS"},
      // Values without a row of their own.
      {ZE_RESULT_ERROR_DEVICE_REQUIRES_RESET, "ZE_RESULT_ERROR_UNKNOWN"},
      {ZE_RESULT_WARNING_ACTION_REQUIRED, "ZE_RESULT_ERROR_UNKNOWN"},
      {ZE_RESULT_ERROR_UNKNOWN, "ZE_RESULT_ERROR_UNKNOWN"},
      {static_cast<ze_result_t>(0x12345), "ZE_RESULT_ERROR_UNKNOWN"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(ZeResultName(value), name) << value;
}

}  // namespace
}  // namespace varkon
