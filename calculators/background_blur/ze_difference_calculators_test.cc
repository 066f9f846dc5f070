// The matte and pixel differences on the CPU Level Zero driver: agreement counts against the
// kept matte, luma sums against a scalar reference, vectors cleared every frame, group counts,
// size changes and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/core/cpu_frame.h"
#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

std::vector<uint32_t> Words(const std::shared_ptr<MemoryObject>& sad) {
  CpuFrameLock lock;
  EXPECT_TRUE(lock.Lock(nullptr, sad, false).ok());
  std::vector<uint32_t> words(8);
  std::memcpy(words.data(), lock.memory().data, 8 * sizeof(uint32_t));
  return words;
}

// Foreground (1) in the rectangle, 0 elsewhere.
cv::Mat Matte(int rows, int cols, cv::Rect fg) {
  cv::Mat m = cv::Mat::zeros(rows, cols, CV_32F);
  m(fg).setTo(1.0f);
  return m;
}

class ZeMatteDiffTest : public ZeCalculatorTest {
 protected:
  Status OpenWith(std::vector<double> shape) {
    Reset();
    Create("varkon::ZeMatteDiffCalculator");
    SetList("matte_low_shape", std::move(shape));
    return Open();
  }
  std::vector<uint32_t> RunWith(const cv::Mat& matte) {
    SetMemory("matte_low", FloatFrame(matte));
    EXPECT_TRUE(Run().ok());
    return Words(Port("matte_sad").object_value);
  }
};

TEST_F(ZeMatteDiffTest, CountsTilesAgainstTheMatteOfTheLastRun) {
  ASSERT_TRUE(OpenWith({90, 160}).ok());
  // 4 x 3 tiles of foreground.
  const cv::Mat person = Matte(90, 160, {16, 8, 32, 24});
  // The first run has nothing to agree with.
  EXPECT_THAT(RunWith(person), ElementsAre(0, 12, 0, 0, 0, 0, 0, 0));
  // The same matte: ratio 1, and the words are not added to the last frame's.
  EXPECT_THAT(RunWith(person), ElementsAre(12, 12, 0, 0, 0, 0, 0, 0));
  // Moved by one tile to the right: 3 x 3 tiles meet, 5 x 3 hold foreground in either.
  EXPECT_THAT(RunWith(Matte(90, 160, {24, 8, 32, 24})), ElementsAre(9, 15, 0, 0, 0, 0, 0, 0));
  // Nothing at 0.5 or more now: only the last matte's tiles count in word 1.
  EXPECT_THAT(RunWith(cv::Mat(90, 160, CV_32F, cv::Scalar(0.49f))),
              ElementsAre(0, 12, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(RunWith(cv::Mat::zeros(90, 160, CV_32F)), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(ZeMatteDiffTest, GroupsFollowTheMatteAndASizeChangeStartsOver) {
  ASSERT_TRUE(OpenWith({90, 160}).ok());
  const cv::Mat small = Matte(90, 160, {0, 0, 160, 90});
  log_.Clear();
  RunWith(small);
  EXPECT_THAT(log_.Matching("MatteDiff groups (20, 12, 1)"), SizeIs(1));
  // A larger matte than "matte_low_shape": compared with an empty matte of its own size, not
  // copied into the smaller one.
  log_.Clear();
  EXPECT_THAT(RunWith(Matte(180, 320, {0, 0, 320, 180})), ElementsAre(0, 40 * 23, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(log_.Matching("MatteDiff groups (40, 23, 1)"), SizeIs(1));
  EXPECT_THAT(RunWith(Matte(180, 320, {0, 0, 320, 180})),
              ElementsAre(40 * 23, 40 * 23, 0, 0, 0, 0, 0, 0));
}

TEST_F(ZeMatteDiffTest, Refusals) {
  for (const std::vector<double>& shape :
       {std::vector<double>{90}, std::vector<double>{}, std::vector<double>{1, 90, 160}}) {
    log_.Clear();
    EXPECT_EQ(OpenWith(shape).code(), -8);
    EXPECT_THAT(log_.Matching("matte_low_shape should be 2D"), Not(IsEmpty()));
  }
  ASSERT_TRUE(OpenWith({90, 160}).ok());
  log_.Clear();
  EXPECT_EQ(Run().code(), -9) << "no matte_low";
  SetMemory("matte_low", MakeFrame({1, 90, 160}, MemoryFormat::kFloat32));
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Input dimension is not 2D"), Not(IsEmpty()));
  SetMemory("matte_low", FloatFrame(cv::Mat::zeros(90, 160, CV_32F)));
  SetMemory("matte_sad", nullptr);
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Can't get memory!"), Not(IsEmpty()));
}

// Words 0 to 4 of the pixel difference from the definition, in doubles.
std::vector<double> PixelReference(const cv::Mat& prev, const cv::Mat& cur, const cv::Mat& m) {
  double f = 0, g = 0, k = 0;
  auto luma = [](const cv::Vec4b& p) { return double((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8); };
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      const double a = luma(prev.at<cv::Vec4b>(y, x)), b = luma(cur.at<cv::Vec4b>(y, x));
      const double w = m.at<float>(y, x);
      f += std::fabs(a * w - b * w);
      g += std::fabs(a * (1 - w) - b * (1 - w));
      k += w >= 0.5 ? 1 : 0;
    }
  }
  return {f, g, k};
}

class ZePixelDiffTest : public ZeCalculatorTest {
 protected:
  void OpenNode() {
    Reset();
    Create("varkon::ZePixelDiffCalculator");
    ASSERT_TRUE(Open().ok());
  }
  std::vector<uint32_t> RunWith(const cv::Mat& prev, const cv::Mat& cur, const cv::Mat& matte) {
    SetMemory("prev_frame", RgbaFrame(prev));
    SetMemory("frame", RgbaFrame(cur));
    SetMemory("matte", FloatFrame(matte));
    EXPECT_TRUE(Run().ok());
    return Words(Port("pixel_sad").object_value);
  }
  static double Sum(uint32_t whole, uint32_t fraction) { return whole + fraction / 10000.0; }
};

TEST_F(ZePixelDiffTest, SumsMatchTheLumaDefinition) {
  OpenNode();
  const struct {
    const char* what;
    int rows, cols;
  } cases[] = {{"whole tiles", 16, 24}, {"partial tiles", 13, 21}, {"160 x 90", 90, 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat prev = RandomMat(c.rows, c.cols, CV_8UC4, 3);
    const cv::Mat cur = RandomMat(c.rows, c.cols, CV_8UC4, 4);
    const cv::Mat matte = RandomFloats(c.rows, c.cols, 0.0f, 1.0f, 5);
    const std::vector<double> ref = PixelReference(prev, cur, matte);
    // Twice: the vector is cleared each frame, not added to.
    for (int frame = 0; frame < 2; ++frame) {
      const std::vector<uint32_t> w = RunWith(prev, cur, matte);
      EXPECT_NEAR(Sum(w[0], w[1]), ref[0], 1e-4 * ref[0] + 0.01);
      EXPECT_NEAR(Sum(w[2], w[3]), ref[1], 1e-4 * ref[1] + 0.01);
      EXPECT_EQ(w[4], ref[2]);
      EXPECT_EQ(w[5], uint32_t(c.cols));
      EXPECT_EQ(w[6], uint32_t(c.rows));
      EXPECT_EQ(w[7], 0u);
    }
  }
}

TEST_F(ZePixelDiffTest, MeansAreLumaLevelsPerPixel) {
  OpenNode();
  const cv::Mat prev(90, 160, CV_8UC4, cv::Scalar(100, 100, 100, 255));
  const cv::Mat matte = Matte(90, 160, {40, 0, 80, 90});
  // The person brightens by 5 levels, the background stays: foreground mean 5, background 0.
  cv::Mat cur = prev.clone();
  cur(cv::Rect(40, 0, 80, 90)).setTo(cv::Scalar(105, 105, 105, 255));
  std::vector<uint32_t> w = RunWith(prev, cur, matte);
  EXPECT_EQ(Sum(w[0], w[1]) / w[4], 5.0);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[5] * w[6] - w[4], 80u * 90u);
  // Equal frames: nothing.
  w = RunWith(prev, prev, matte);
  EXPECT_THAT(std::vector<uint32_t>(w.begin(), w.begin() + 4), ElementsAre(0, 0, 0, 0));
  // One pixel whose luma changes by 1 under matte 1 adds 1 to word 0.
  cur = prev.clone();
  cur.at<cv::Vec4b>(3, 50) = {101, 101, 101, 255};
  w = RunWith(prev, cur, matte);
  EXPECT_EQ(w[0], 1u);
  EXPECT_EQ(w[1], 0u);
}

TEST_F(ZePixelDiffTest, KernelPreparedForEachNewSizeOnly) {
  OpenNode();
  const auto run = [&](int rows, int cols) {
    const cv::Mat frame(rows, cols, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    RunWith(frame, frame, cv::Mat::zeros(rows, cols, CV_32F));
  };
  log_.Clear();
  run(90, 160);
  EXPECT_THAT(log_.Matching("PixelDiff groups (20, 12, 1)"), SizeIs(1));
  run(90, 160);
  EXPECT_THAT(log_.Matching("PixelDiff groups"), SizeIs(1));
  run(180, 320);
  EXPECT_THAT(log_.Matching("PixelDiff groups (40, 23, 1)"), SizeIs(1));
  run(180, 320);
  EXPECT_THAT(log_.Matching("PixelDiff groups"), SizeIs(2));
}

TEST_F(ZePixelDiffTest, Refusals) {
  const cv::Mat frame(16, 16, CV_8UC4, cv::Scalar(0));
  const cv::Mat matte = cv::Mat::zeros(16, 16, CV_32F);
  const struct {
    const char* what;
    std::shared_ptr<MemoryObject> prev, cur, matte;
    bool sad;
    const char* message;
  } cases[] = {
      {"no pixel_sad", RgbaFrame(frame), RgbaFrame(frame), FloatFrame(matte), false,
       "Can't get memory!"},
      {"no frame", RgbaFrame(frame), nullptr, FloatFrame(matte), true, "Can't get memory!"},
      {"3-D previous frame", MakeFrame({1, 16, 16}, MemoryFormat::kRgba), RgbaFrame(frame),
       FloatFrame(matte), true, "Memory shape is not 2D!"},
      {"bgra frame", RgbaFrame(frame), FrameOf(frame, {16, 16}, MemoryFormat::kBgra),
       FloatFrame(matte), true, "Input format should be as rgba"},
      {"matte of another size", RgbaFrame(frame), RgbaFrame(frame),
       FloatFrame(cv::Mat::zeros(8, 16, CV_32F)), true,
       "Frame [16,16] / previous frame [16,16] / matte [8,16] shape mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenNode();
    SetMemory("prev_frame", c.prev);
    SetMemory("frame", c.cur);
    SetMemory("matte", c.matte);
    if (!c.sad) SetMemory("pixel_sad", nullptr);
    log_.Clear();
    EXPECT_EQ(Run().code(), -9);
    EXPECT_THAT(log_.Matching(c.message), Not(IsEmpty()));
  }
}

}  // namespace
}  // namespace varkon::testing
