/*
 * Compares the rotate calculator's output pixels with cv::rotate applied to the same random
 * matrix. Tests put frames on the harness's ports, Rotate sets the angle and processes, and Flag
 * and Rotated then read what the calculator wrote. The refusal cases check the status and that
 * is_rotated is cleared.
 */
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using F = MemoryFormat;
using testing::FrameOf;
using testing::MakeFrame;
using testing::RandomMat;
using testing::Read;
using testing::SameMat;

class RotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogError);
    ASSERT_TRUE(calc_.CreateAndOpen("varkon::OpencvRotateCalculator").ok());
  }
  void TearDown() override { SetLogLevel(kLogInfo); }

  // Set the frame ports first, since this processes at once. 9 lies outside the flags 0 to 3
  // expected below, so a flag left unwritten fails the comparison.
  Status Rotate(double angle) {
    *calc_.Port("rotation").number_value = angle;
    // A stale flag must not survive a frame.
    *calc_.Port("rotated_flag").number_value = 9;
    *calc_.Port("is_rotated").bool_value = true;
    return calc_.Process();
  }
  double Flag() { return *calc_.Port("rotated_flag").number_value; }
  bool Rotated() { return *calc_.Port("is_rotated").bool_value; }

  testing::CalculatorHarness calc_;
};

// The cases pin the edges between turns: 45 still gives none, 46 to 135 counterclockwise, 225 a
// half turn, 315 clockwise and 316 none again. -90 gives no turn, so it is not taken as 270.
TEST_F(RotateTest, AnglesChooseTheTurn) {
  const struct {
    double angle;
    // OpenCV numbers these codes from 0, so -1 is free, and each expected flag is the code plus
    // one.
    int code;  // -1: none
    double flag;
  } cases[] = {
      {0, -1, 0},
      {45, -1, 0},
      {360, -1, 0},
      {-90, -1, 0},
      {46, cv::ROTATE_90_COUNTERCLOCKWISE, 3},
      {90, cv::ROTATE_90_COUNTERCLOCKWISE, 3},
      {135, cv::ROTATE_90_COUNTERCLOCKWISE, 3},
      {180, cv::ROTATE_180, 2},
      {225, cv::ROTATE_180, 2},
      {270, cv::ROTATE_90_CLOCKWISE, 1},
      {315, cv::ROTATE_90_CLOCKWISE, 1},
      {316, -1, 0},
  };
  const cv::Mat in = RandomMat(6, 6, CV_8UC3, 11);
  for (const auto& c : cases) {
    for (bool pitched : {false, true}) {
      SCOPED_TRACE(fmt::format("{} degrees{}", c.angle, pitched ? ", pitched" : ""));
      calc_.Port("frame_in").object_value = FrameOf(in, {6, 6}, F::kRgb, pitched ? 40 : 0);
      // An output of the last frame's contents, which the turn must replace.
      auto out = MakeFrame({6, 6}, F::kRgb);
      if (pitched) testing::InjectPitched(out, 6, 56);
      testing::Fill(out, RandomMat(6, 6, CV_8UC3, 12));
      calc_.Port("frame_out").object_value = out;
      ASSERT_TRUE(Rotate(c.angle).ok());
      // Without a turn the output must still become a copy of the input, hence the clone.
      cv::Mat expected = in.clone();
      if (c.code >= 0) cv::rotate(in, expected, c.code);
      EXPECT_TRUE(SameMat(Read(out), expected));
      EXPECT_EQ(Flag(), c.flag);
      EXPECT_EQ(Rotated(), c.code >= 0);
    }
  }
}

// A half turn keeps height and width, so 4x6 passes here, while Refusals has the same shape
// rejected at 90 degrees.
TEST_F(RotateTest, HalfTurnOfAFrameThatIsNotSquare) {
  const cv::Mat in = RandomMat(4, 6, CV_32FC1, 13);
  calc_.Port("frame_in").object_value = FrameOf(in, {4, 6}, F::kFloat32);
  ASSERT_TRUE(Rotate(180).ok());
  cv::Mat expected;
  cv::rotate(in, expected, cv::ROTATE_180);
  EXPECT_TRUE(SameMat(Read(calc_.Port("frame_out").GetObject()), expected));
  EXPECT_EQ(Flag(), 2);
}

TEST_F(RotateTest, Refusals) {
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  const struct {
    Shape shape;
    F format;
    double angle;
    const char* line;
    StatusCode code;
  } cases[] = {
      {{4, 6}, F::kRgb, 90, "Only square frame is supported!", StatusCode::kCalculatorAborted},
      {{4, 4}, F::kNv12, 90, "Format nv12 don't support", StatusCode::kCalculatorAborted},
      {{1, 65536}, F::kL, 180, "INVALID_MEMORY_SHAPE", StatusCode::kInvalidMemoryShape},
  };
  for (const auto& c : cases) {
    capture.Clear();
    calc_.Port("frame_in").object_value = MakeFrame(c.shape, c.format);
    calc_.Port("frame_out").object_value = MakeFrame({}, F::kUnknown);
    EXPECT_EQ(Rotate(c.angle), c.code) << c.line;
    EXPECT_FALSE(capture.Matching(c.line).empty()) << c.line;
    // Rotate preset this to true, so false shows that a refusal writes it too.
    EXPECT_FALSE(Rotated());
  }
  calc_.Port("frame_in").object_value.reset();
  EXPECT_EQ(Rotate(0), StatusCode::kCalculatorAborted);
}

}  // namespace
}  // namespace varkon
