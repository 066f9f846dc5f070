// "tone_mapping_l0" as a host runs it: with gains of one its output is its input through the
// BT.709 transfer function alone; a curve that lifts shadows raises the dark regions of a
// photograph and keeps the order of luma values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "features/testing/feature_host.h"

namespace varkon::host::testing {
namespace {

constexpr const char* kFeature = "tone_mapping_l0";

double Bt709(double v) {
  if (v < 0.018) return 4.5 * v;
  return v <= 1.0 ? 1.099 * std::pow(v, 0.45) - 0.099 : 1.0;
}

// v x scale / 256 + 16, an exact half rounded to even, limited to [16, top].
int Restricted(int v, int scale, int top) {
  const int product = v * scale + 128;
  int r = product >> 8;
  if ((product & 0xff) == 0) r &= ~1;
  return std::clamp(r + 16, 16, top);
}

// A grey input level through the graph's defaults: restricted range in and out, gains of one,
// so only the transfer function changes it.
int GreyThroughTheTransferFunction(int y) {
  const double level = std::clamp((y - 16) * 256.0 / 220.0, 0.0, 255.0) / 255.0;
  return Restricted(static_cast<int>(std::floor(255.0 * Bt709(level) + 0.5)), 220, 235);
}

TEST(ToneMappingFeatureTest, GainsOfOneLeaveOnlyTheTransferFunction) {
  Nv12Image photo = Photograph("camera.png");  // grey: every chroma sample is 128
  FeatureSession session(701, kFeature);
  for (int frame = 0; frame < 2; ++frame) {
    Nv12Image out = session.Run(photo);
    const cv::Mat in = Luma(photo), result = Luma(out);
    int worst = 0;
    for (int y = 0; y < in.rows; ++y) {
      for (int x = 0; x < in.cols; ++x) {
        const int expected = GreyThroughTheTransferFunction(in.at<uint8_t>(y, x));
        worst = std::max(worst, std::abs(result.at<uint8_t>(y, x) - expected));
      }
    }
    EXPECT_LE(worst, 1) << "frame " << frame;  // single against double precision
    for (size_t i = out.width * out.height; i < out.bytes.size(); ++i) {
      ASSERT_NEAR(out.bytes[i], 128, 1) << i;
    }
  }
}

TEST(ToneMappingFeatureTest, ColoursKeepTheirSide) {
  Nv12Image photo = Photograph("astronaut.png");
  FeatureSession session(702, kFeature);
  Nv12Image out = session.Run(photo);
  const size_t chroma = photo.width * photo.height;
  int strong = 0, kept = 0;
  for (size_t i = chroma; i < photo.bytes.size(); ++i) {
    const int in = photo.bytes[i] - 128, got = out.bytes[i] - 128;
    if (std::abs(in) < 12) continue;
    ++strong;
    kept += (in > 0) == (got > 0);
  }
  ASSERT_GT(strong, 1000);
  EXPECT_GE(kept, strong * 99 / 100);
}

TEST(ToneMappingFeatureTest, ALiftingCurveRaisesShadowsAndKeepsTheOrder) {
  Nv12Image photo = Photograph("camera.png");
  FeatureSession plain(703, kFeature);
  Nv12Image identity = plain.Run(photo);
  FeatureSession lifted(704, kFeature);
  lifted.Run(photo);
  // Gains above one in the shadows over a compression gamma of 1.5: the net curve is the
  // level to the power 1 / 1.5 on linear light.
  std::vector<double> gains(2049);
  for (int j = 0; j <= 2048; ++j) gains[j] = 1.0 + 0.5 * (1.0 - j / 2048.0) * (1.0 - j / 2048.0);
  lifted.SetList("qel:tm_lut", gains);
  lifted.SetNumber("qel:compression_gamma", 1500);
  Nv12Image out = lifted.Run(photo);
  const cv::Mat in = Luma(photo), base = Luma(identity), result = Luma(out);
  // Per input level: the lowest and highest output, which must never cross the next level's.
  std::vector<int> lowest(256, 256), highest(256, -1);
  double dark_base = 0, dark_lifted = 0;
  int dark = 0;
  for (int y = 0; y < in.rows; ++y) {
    for (int x = 0; x < in.cols; ++x) {
      const int level = in.at<uint8_t>(y, x), got = result.at<uint8_t>(y, x);
      lowest[level] = std::min(lowest[level], got);
      highest[level] = std::max(highest[level], got);
      if (level < 64) {
        ++dark;
        dark_base += base.at<uint8_t>(y, x);
        dark_lifted += got;
      }
    }
  }
  ASSERT_GT(dark, 10000) << "the photograph must have dark regions";
  EXPECT_GT(dark_lifted / dark, dark_base / dark + 10);
  int previous = -1;
  for (int level = 0; level < 256; ++level) {
    if (highest[level] < 0) continue;
    EXPECT_EQ(lowest[level], highest[level]) << "one output per grey level " << level;
    EXPECT_GE(lowest[level], previous) << "level " << level;
    previous = highest[level];
  }
}

TEST(ToneMappingFeatureTest, ARefusedGainTableKeepsTheLastOne) {
  Nv12Image photo = Photograph("camera.png");
  FeatureSession session(705, kFeature);
  const Nv12Image first = session.Run(photo);
  session.SetList("qel:tm_lut", {0});
  Library().set_loglevel(4);
  ::testing::internal::CaptureStdout();
  const Nv12Image second = session.Run(photo);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, ::testing::HasSubstr("gain lut doesn't contain correct number of elements"));
  EXPECT_EQ(second.bytes, first.bytes);
}

}  // namespace
}  // namespace varkon::host::testing
