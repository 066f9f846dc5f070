/*
 * Drives the gamma calculator through a harness and checks its output against the curve computed
 * anew in the tests. The gamma has to be set before opening, because the lookup table is built
 * once there, while frames and the skip flag may change between calls to Process. The tests cover
 * the curve and its fixed ends, the formats and row pitches, skipping, and the refusals, including
 * that the input frame is never written to.
 */
#include <cmath>
#include <limits>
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

class GammaTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  // Writes the gamma between Create and opening, as a later change would not reach the table. It
  // uses EXPECT because ASSERT works only in functions that return void.
  Status Open(double gamma) {
    EXPECT_TRUE(calc_.Create("varkon::OpencvGammaCalculator").ok());
    *calc_.Port("gamma").number_value = gamma;
    return calc_.calculator->SetupInterfaceAndOpen(&calc_.interface);
  }
  // Every value 0..255 once, as a 1 x 256 gray frame.
  static cv::Mat Ramp() {
    // Position and value are equal, so output element i is table entry i.
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(i) = static_cast<uint8_t>(i);
    return ramp;
  }
  // The frame shape is taken from the matrix, which suits only formats with one matrix row per
  // pixel row, so not NV12.
  cv::Mat Apply(const cv::Mat& in, F format) {
    calc_.Port("frame_in").object_value =
        FrameOf(in, {uint64_t(in.rows), uint64_t(in.cols)}, format);
    EXPECT_TRUE(calc_.Process().ok());
    return Read(calc_.Port("frame_out").GetObject());
  }

  testing::CalculatorHarness calc_;
};

TEST_F(GammaTest, CurveAtPointSix) {
  ASSERT_TRUE(Open(0.6).ok());
  const cv::Mat out = Apply(Ramp(), F::kL);
  EXPECT_EQ(out.at<uint8_t>(0), 0);
  // The curve gives about 9.17 for 1 and 168.6 for 128. The fraction is dropped, so 168 is right
  // where rounding would give 169.
  EXPECT_EQ(out.at<uint8_t>(1), 9);
  EXPECT_EQ(out.at<uint8_t>(128), 168);
  EXPECT_EQ(out.at<uint8_t>(255), 255);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(out.at<uint8_t>(i), static_cast<int>(std::pow(i / 255.0, 0.6) * 255.0)) << i;
  }
}

TEST_F(GammaTest, GammaOneIsTheIdentityAndEndsStayForAnyGamma) {
  ASSERT_TRUE(Open(1.0).ok());
  // If i / 255 * 255 came out just below i, the dropped fraction would turn it into i - 1 and fail
  // here.
  EXPECT_TRUE(SameMat(Apply(Ramp(), F::kL), Ramp()));
  // 0 and 1 raised to a positive power stay 0 and 1, so both ends hold at extreme gammas too. Each
  // gamma needs a calculator of its own, since the table belongs to one opening.
  for (double gamma : {0.01, 0.45, 2.2, 40.0}) {
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::OpencvGammaCalculator").ok());
    *calc.Port("gamma").number_value = gamma;
    ASSERT_TRUE(calc.calculator->SetupInterfaceAndOpen(&calc.interface).ok());
    calc.Port("frame_in").object_value = FrameOf(Ramp(), {1, 256}, F::kL);
    ASSERT_TRUE(calc.Process().ok());
    const cv::Mat out = Read(calc.Port("frame_out").GetObject());
    EXPECT_EQ(out.at<uint8_t>(0), 0) << gamma;
    EXPECT_EQ(out.at<uint8_t>(255), 255) << gamma;
  }
}

TEST_F(GammaTest, NonPositiveGammaFailsOpen) {
  // A gamma of 0 would turn every sample into 255, and a negative one would divide by zero at
  // sample 0. NaN is neither above nor below 0, so a check written as gamma <= 0 would let it
  // through.
  for (double gamma : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::OpencvGammaCalculator").ok());
    *calc.Port("gamma").number_value = gamma;
    EXPECT_EQ(calc.calculator->SetupInterfaceAndOpen(&calc.interface),
              StatusCode::kCalculatorAborted)
        << gamma;
  }
}

TEST_F(GammaTest, EveryFormatAndPitchGoesThroughTheSameTable) {
  ASSERT_TRUE(Open(0.6).ok());
  cv::Mat table(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    table.at<uint8_t>(i) = static_cast<uint8_t>(std::pow(i / 255.0, 0.6) * 255.0);
  }
  const struct {
    F format;
    int type;
  } formats[] = {{F::kL, CV_8UC1},    {F::kRgb, CV_8UC3},  {F::kBgr, CV_8UC3}, {F::kYuv, CV_8UC3},
                 {F::kRgba, CV_8UC4}, {F::kBgra, CV_8UC4}, {F::kYuva, CV_8UC4}};
  // The same opened calculator takes all 14 frames, so the output has to follow each change of
  // format while the table stays.
  for (const auto& f : formats) {
    for (bool pitched : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", f.format, pitched ? ", pitched" : ""));
      const cv::Mat in = RandomMat(5, 7, f.type, 9);
      cv::Mat expected;
      // A single-channel table applies to every channel, so alpha is mapped as well.
      cv::LUT(in, table, expected);
      // The widest row is 7 * 4 = 28 bytes, so 64 here and 96 for the output both leave a gap. As
      // they differ, using one frame's pitch for the other would show.
      calc_.Port("frame_in").object_value = FrameOf(in, {5, 7}, f.format, pitched ? 64 : 0);
      if (pitched) {
        auto out = MakeFrame({5, 7}, f.format, 0);
        testing::InjectPitched(out, 5, 96);
        calc_.Port("frame_out").object_value = out;
      } else {
        // Without a format or shape of its own, the output works only if Process sets both from
        // the input before locking it.
        calc_.Port("frame_out").object_value = MakeFrame({}, F::kUnknown);
      }
      ASSERT_TRUE(calc_.Process().ok());
      EXPECT_TRUE(SameMat(Read(calc_.Port("frame_out").GetObject()), expected));
      EXPECT_TRUE(SameMat(Read(calc_.Port("frame_in").GetObject()), in));
    }
  }
}

TEST_F(GammaTest, SkipCopiesAndNeverLeavesTheOutputOnTheInput) {
  ASSERT_TRUE(Open(0.6).ok());
  const auto out = calc_.Port("frame_out").GetObject();
  const cv::Mat in = RandomMat(4, 4, CV_8UC3, 10);
  const auto frame = FrameOf(in, {4, 4}, F::kRgb);
  calc_.Port("frame_in").object_value = frame;
  *calc_.Port("skip").bool_value = true;
  ASSERT_TRUE(calc_.Process().ok());
  // The port must still hold the same object: skipping copies the pixels and does not hand the
  // input on as the output.
  EXPECT_EQ(calc_.Port("frame_out").GetObject(), out);
  EXPECT_TRUE(SameMat(Read(out), in));

  // The next frame applies the table into the output, not into the input.
  *calc_.Port("skip").bool_value = false;
  ASSERT_TRUE(calc_.Process().ok());
  EXPECT_TRUE(SameMat(Read(frame), in));
  EXPECT_FALSE(SameMat(Read(out), in));
}

TEST_F(GammaTest, Refusals) {
  // The refusals here mostly share one status code, so the log line tells which check was hit.
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  ASSERT_TRUE(Open(0.6).ok());
  calc_.Port("frame_in").object_value = MakeFrame({4, 4}, F::kNv12);
  EXPECT_EQ(calc_.Process(), StatusCode::kCalculatorAborted);
  EXPECT_FALSE(capture.Matching("Format nv12 don't support").empty());
  // Gray passes the format check, which leaves the width of 65536 as the reason for the refusal.
  calc_.Port("frame_in").object_value = MakeFrame({1, 65536}, F::kL);
  EXPECT_EQ(calc_.Process(), StatusCode::kInvalidMemoryShape);
  // The output goes first because Process checks the input before it; with the input gone, the
  // message about the output could not appear.
  calc_.Port("frame_out").object_value.reset();
  EXPECT_EQ(calc_.Process(), StatusCode::kCalculatorAborted);
  EXPECT_FALSE(capture.Matching("Can't get output memory").empty());
  calc_.Port("frame_in").object_value.reset();
  EXPECT_EQ(calc_.Process(), StatusCode::kCalculatorAborted);
  EXPECT_FALSE(capture.Matching("Can't get input memory").empty());
}

}  // namespace
}  // namespace varkon
