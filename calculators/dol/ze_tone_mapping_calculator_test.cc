// The tone-mapping calculator on the CPU Level Zero driver: refused frames, gain tables and
// matrices it refuses while keeping the last valid ones, and the offsets it reads only when
// the frame size changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// An NV12 frame of a luma ramp and neutral chroma, w x h.
cv::Mat GreyRamp(int w, int h) {
  cv::Mat planes(h * 3 / 2, w, CV_8UC1, cv::Scalar(128));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      planes.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 7 + y * 13) % 256);
  }
  return planes;
}

double Bt709(double v) { return v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099; }

class ZeToneMappingTest : public ZeCalculatorTest {
 protected:
  // Full-range frames, so a grey level y comes out as 255 x the transfer function of y / 255.
  void OpenOn(const cv::Mat& planes) {
    Create("varkon::ZeToneMappingCalculator");
    in_ = Nv12Frame(planes);
    out_ = OpenFrame();
    SetMemory("frame_in", in_);
    SetMemory("frame_out", out_);
    SetNumber("input_range_restricted", 0);
    SetNumber("output_range_restricted", 0);
    ASSERT_TRUE(Open().ok());
  }
  std::vector<uint8_t> Output() { return RawBytes(out_); }
  // The largest distance of the output luma from the transfer function alone, over the input
  // levels below `below`.
  int TransferFunctionError(const cv::Mat& planes, int below = 256) {
    const std::vector<uint8_t> out = Output();
    const int w = planes.cols, h = planes.rows * 2 / 3;
    int worst = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (planes.at<uint8_t>(y, x) >= below) continue;
        const int expected =
            static_cast<int>(std::floor(255.0 * Bt709(planes.at<uint8_t>(y, x) / 255.0) + 0.5));
        worst = std::max(worst, std::abs(out[y * w + x] - expected));
      }
    }
    return worst;
  }
  std::shared_ptr<MemoryObject> in_, out_;
};

TEST_F(ZeToneMappingTest, RefusedFrames) {
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> frame;
    StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"no memory", nullptr, StatusCode::kCalculatorAborted, "Can't get memory!"},
      {"rgba", MakeFrame({8, 8}, MemoryFormat::kRgba, 0), StatusCode::kUnsupported,
       "Only support nv12 format"},
      {"one dimension", MakeFrame({64}, MemoryFormat::kNv12, 0), StatusCode::kUnsupported,
       "Tone mapping only supports 2d image"},
  };
  OpenOn(GreyRamp(64, 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    SetMemory("frame_in", c.frame);
    EXPECT_EQ(Run(), c.code);
    EXPECT_THAT(log_.Matching(c.message), SizeIs(1));
  }
}

TEST_F(ZeToneMappingTest, TheDefaultGainTableIsRefusedAndTheFrameKeepsItsTones) {
  const cv::Mat planes = GreyRamp(72, 6);
  OpenOn(planes);
  for (int frame = 0; frame < 2; ++frame) {
    log_.Clear();
    ASSERT_TRUE(Run().ok());
    EXPECT_THAT(log_.Matching("gain lut doesn't contain correct number of elements"), SizeIs(1));
    EXPECT_LE(TransferFunctionError(planes), 1) << frame;
  }
}

TEST_F(ZeToneMappingTest, ALastGainOfZeroKeepsTheLastGainValue) {
  // 4096 everywhere but the last entry: over the kept 4096 that is a gain of one below the
  // top level (white meets the table's last entry, 0). Dividing by the new last entry would
  // make every curve level infinite.
  const cv::Mat planes = GreyRamp(72, 6);
  OpenOn(planes);
  std::vector<double> gains(2049, 4096.0);
  gains.back() = 0.0;
  SetList("gain_lut", gains);
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("last value of gain lut is not normal"), SizeIs(1));
  EXPECT_LE(TransferFunctionError(planes, 255), 1);
}

TEST_F(ZeToneMappingTest, GainTablesThatAreNoNumbersAreRefused) {
  const cv::Mat planes = GreyRamp(72, 6);
  OpenOn(planes);
  for (double bad : {std::nan(""), 1e300}) {
    SCOPED_TRACE(bad);
    log_.Clear();
    std::vector<double> gains(2049, 1.0);
    gains[100] = bad;
    SetList("gain_lut", gains);
    ASSERT_TRUE(Run().ok());
    EXPECT_THAT(log_.Matching("gain lut holds a value that is no finite number"), SizeIs(1));
    EXPECT_LE(TransferFunctionError(planes), 1);
  }
}

TEST_F(ZeToneMappingTest, MatricesWithAZeroDivisorAreRefusedAndTheLastOnesKept) {
  const cv::Mat planes = GreyRamp(72, 6);
  OpenOn(planes);
  SetList("gain_lut", std::vector<double>(2049, 1.0));
  ASSERT_TRUE(Run().ok());
  const std::vector<uint8_t> first = Output();
  struct Case {
    const char* port;
    std::vector<double> matrix;
    const char* message;
  };
  const Case cases[] = {
      {"yuv2rgb_matrix",
       {0, 0, 1.28033, 1, -0.21482, -0.38059, 1, 2.12798, 0},
       "yuv2rgb matrix 0,0,1.28033"},
      {"rgb2yuv_matrix",
       {0.5, -0.5, 0, -0.09991, -0.33609, 0.436, 0.615, -0.55861, -0.05639},
       "rgb2yuv matrix 0.5,-0.5,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    log_.Clear();
    const std::vector<double> kept = *Port(c.port).list_value;
    SetList(c.port, c.matrix);
    ASSERT_TRUE(Run().ok());
    EXPECT_THAT(log_.Matching(c.message), SizeIs(1));
    EXPECT_EQ(Output(), first);
    SetList(c.port, kept);
  }
}

TEST_F(ZeToneMappingTest, OffsetsAreReadOnlyWhenTheSizeChanges) {
  const cv::Mat planes = GreyRamp(72, 6);
  OpenOn(planes);
  SetList("gain_lut", std::vector<double>(2049, 1.0));
  ASSERT_TRUE(Run().ok());
  const std::vector<uint8_t> first = Output();
  SetList("yuv2rgb_offset", {40, 128, 128});
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(Output(), first);
  // A new size reads them: the luma offset darkens every level.
  const cv::Mat smaller = GreyRamp(64, 4);
  in_ = Nv12Frame(smaller);
  SetMemory("frame_in", in_);
  out_ = OpenFrame();
  SetMemory("frame_out", out_);
  ASSERT_TRUE(Run().ok());
  EXPECT_GT(TransferFunctionError(smaller), 20);
}

}  // namespace
}  // namespace varkon::testing
