// The noise-reduction parameter source: its widened lists and its first-frame rules with and
// without a tuning file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "contrib/wexol/testing/tuning_files.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// Drives one calculator through the harness: a test writes its ports, opens it, processes frames
// and reads the same ports back. Logging goes to trace level before the calculator is created,
// because several tests count trace messages. TearDown puts the level at error so later tests are
// not flooded.
class TnrQelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogTrace);
    ASSERT_TRUE(harness_.Create("varkon::TnrQelCalculator").ok());
  }
  void TearDown() override { SetLogLevel(kLogError); }
  Status Open() { return harness_.calculator->SetupInterfaceAndOpen(&harness_.interface); }
  // Returns a reference into the port's own list, so a test can both preset an input and see what
  // the calculator left there. The port must already hold a list, as the pointer is dereferenced
  // unchecked.
  std::vector<double>& List(const char* tag) { return *harness_.Port(tag).list_value; }
  double& Number(const char* tag) { return *harness_.Port(tag).number_value; }

  testing::TuningDirectory dir_;
  testing::LogCapture log_;
  testing::CalculatorHarness harness_;
};

TEST_F(TnrQelTest, DefaultListsAreWidenedToSixteen) {
  ASSERT_TRUE(Open().ok());
  EXPECT_THAT(List("d_ml"), ::testing::AllOf(SizeIs(16), Each(32)));
  EXPECT_THAT(List("d_slopes"), ::testing::AllOf(SizeIs(16), Each(4095)));
  EXPECT_THAT(List("d_top"), ::testing::AllOf(SizeIs(16), Each(0)));
  EXPECT_THAT(List("outofbounds"), ::testing::AllOf(SizeIs(16), Each(0)));
  // Lists that are not widened keep their defaults.
  EXPECT_THAT(List("coeffs"), ElementsAre(0, 0, 0));
  EXPECT_THAT(List("global_protection_sensitivity_lut_values"), ElementsAre(128, 192, 220));
  EXPECT_THAT(List("global_protection_sensitivity_lut_slopes"), ElementsAre(512, 1170));
  EXPECT_EQ(Number("tune_sensitivity"), 39);
  EXPECT_EQ(Number("max_recursive_similarity"), 10);
  EXPECT_EQ(Number("is_first_frame"), 0);
}

// Covers the lengths a configured list can have. Sixteen entries are kept as they are, {7, 8}
// becomes sixteen times its first entry 7, an empty list becomes sixteen zeros, and seventeen
// entries come back as sixteen.
TEST_F(TnrQelTest, ConfiguredListsOfSixteenKeepTheirValues) {
  std::vector<double> sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = 10 + i;
  List("d_ml") = sixteen;
  List("d_slopes") = {7, 8};
  List("d_top") = {};
  List("outofbounds") = std::vector<double>(17, 1);
  ASSERT_TRUE(Open().ok());
  EXPECT_EQ(List("d_ml"), sixteen);
  EXPECT_THAT(List("d_slopes"), ::testing::AllOf(SizeIs(16), Each(7)));
  EXPECT_THAT(List("d_top"), ::testing::AllOf(SizeIs(16), Each(0)));
  EXPECT_THAT(List("outofbounds"), ::testing::AllOf(SizeIs(16), Each(1)));
}

TEST_F(TnrQelTest, WithATuningFileOnlyTheFirstFramePassesIsFirstFrame) {
  *harness_.Port("zut_file").string_value =
      dir_.Write("tune.txt", "parameters@wexo\n\td_ml=32 32 40 48\n");
  Number("is_first_frame") = 1;
  ASSERT_TRUE(Open().ok());
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_EQ(Number("is_first_frame"), 1);
  // The four values from the file replace the sixteen that Open made, so a list read from the file
  // keeps its own length.
  EXPECT_THAT(List("d_ml"), ElementsAre(32, 32, 40, 48));
  EXPECT_THAT(log_.Matching("TNR Qel: frame ID:1, is_first_frame:1"), SizeIs(1));
  for (int frame = 2; frame <= 3; ++frame) {
    // The calculator clears the flag in the port's packet itself, so the 1 has to be written again
    // before each frame to provoke the warning.
    Number("is_first_frame") = 1;  // the graph keeps giving 1
    ASSERT_TRUE(harness_.Process().ok());
    EXPECT_EQ(Number("is_first_frame"), 0) << frame;
    EXPECT_THAT(log_.Matching(fmt::format("TNR Qel: ZUT mode, Frame_id:{} > 1, but "
                                          "is_first_frame is still 1",
                                          frame)),
                SizeIs(1));
  }
}

// Here the graph drops the flag by itself: the mux passes input a (1) while the run-once node
// allows, then b (0). The calculator therefore meets no late 1, and the warning must not appear.
TEST_F(TnrQelTest, ARunOnceNodeGivesOneOnTheFirstFrameOnly) {
  // A queued flow carries one kind of value only, so the run-once bool picks a number.
  const std::string tune = dir_.Write("tune.txt", "parameters@wexo\n");
  const std::string graph = fmt::format(R"({{
    "tag": "tnr_params", "version": 2,
    "calculators": [
      {{"tag": "once", "type": "varkon::RunOnceCalculator"}},
      {{"tag": "first", "type": "varkon::NumberMuxCalculator"}},
      {{"tag": "qel", "type": "varkon::TnrQelCalculator"}}
    ],
    "flow": [
      {{"from": "once", "to": "first", "src": ["allow"], "dst": ["select"]}},
      {{"from": "first", "to": "qel", "src": ["y"], "dst": ["is_first_frame"]}}
    ],
    "inputs": {{"first:a": 1, "first:b": 0, "qel:zut_file": "{}"}}
  }})",
                                        tune);
  testing::SessionHarness session;
  ASSERT_TRUE(session.Start(graph).ok());
  ASSERT_TRUE(session.Run().ok());
  EXPECT_EQ(session.Number("qel:is_first_frame"), 1);
  for (int frame = 2; frame <= 3; ++frame) {
    ASSERT_TRUE(session.Run().ok());
    EXPECT_EQ(session.Number("qel:is_first_frame"), 0) << frame;
  }
  EXPECT_THAT(log_.Matching("still 1"), ::testing::IsEmpty());
}

// Without a tuning file the port keeps whatever was written. The trace line comes after the
// restart, so a frame given a 1 logs ID 0, and the frame that follows it logs ID 1.
TEST_F(TnrQelTest, DriverModePassesTheValueAndRestartsTheCount) {
  ASSERT_TRUE(Open().ok());
  for (double value : {1.0, 0.0, 1.0}) {
    Number("is_first_frame") = value;
    ASSERT_TRUE(harness_.Process().ok());
    EXPECT_EQ(Number("is_first_frame"), value);
  }
  EXPECT_THAT(log_.Matching("TNR Qel: driver mode, it's first frame, reset QEL frameID"),
              SizeIs(2));
  // Restarted after frames 1 and 3, counted on at frame 2.
  EXPECT_THAT(log_.Matching("TNR Qel: frame ID:0, is_first_frame:1"), SizeIs(2));
  EXPECT_THAT(log_.Matching("TNR Qel: frame ID:1, is_first_frame:0"), SizeIs(1));
}

}  // namespace
}  // namespace varkon
