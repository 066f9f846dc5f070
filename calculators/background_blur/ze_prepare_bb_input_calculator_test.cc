// The network input tensor on the CPU Level Zero driver: planes of R, G, B / 255 for every
// channel count, the matte plane from the pattern and then from the matte, small frames,
// kernels prepared per size, and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Plane c of the tensor as a rows x cols matrix.
cv::Mat Plane(const std::shared_ptr<MemoryObject>& tensor, int c, int rows, int cols) {
  // Read gives the planes stacked under one another in one matrix, so plane c starts at row c *
  // rows: with 1080 rows, plane 3 is rows 3240 to 4319.
  const int planes = static_cast<int>(tensor->shape[1]);
  const cv::Mat all = Read(tensor, MemoryFormat::kFloat32,
                           {uint64_t(planes * rows), uint64_t(cols)});
  return all.rowRange(c * rows, (c + 1) * rows).clone();
}

// The expected plane: bytes of channel c scaled by 1/255, so 0 gives 0.0 and 255 gives 1.0. The
// tests allow a largest difference of exactly 0.0, so a single differing float fails them.
cv::Mat Channel(const cv::Mat& rgba, int c) {
  std::vector<cv::Mat> channels;
  cv::split(rgba, channels);
  cv::Mat f;
  channels[c].convertTo(f, CV_32F, 1.0 / 255.0);
  return f;
}

class ZePrepareBBInputTest : public ZeCalculatorTest {
 protected:
  // Starts a new node, so that one test can go through several channel counts. The output begins
  // as a frame without a shape, which Process has to set. ASSERT_TRUE returns from this function
  // only; the calling test goes on.
  void OpenNode(int channels) {
    Reset();
    Create("varkon::ZePrepareBBInputCalculator");
    SetNumber("channel_num", channels);
    out_ = OpenFrame();
    SetMemory("frame_out", out_);
    ASSERT_TRUE(Open().ok());
  }
  std::shared_ptr<MemoryObject> out_;
};

TEST_F(ZePrepareBBInputTest, PlanesForEachChannelCount) {
  // One kernel group covers 8 x 8 pixels: 13 x 21 ends inside a group on both axes, 8 x 8 fills
  // one exactly, and 3 x 5 and 2 x 3 are smaller than one.
  const struct {
    int rows, cols, channels;
  } cases[] = {{13, 21, 3}, {13, 21, 1}, {13, 21, 2}, {3, 5, 3}, {8, 8, 2}, {2, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " " << c.channels);
    OpenNode(c.channels);
    const cv::Mat rgba = RandomMat(c.rows, c.cols, CV_8UC4, 7);
    SetMemory("frame_in", RgbaFrame(rgba));
    ASSERT_TRUE(Run().ok());
    EXPECT_EQ(out_->shape, (Shape{1, uint64_t(c.channels), uint64_t(c.rows), uint64_t(c.cols)}));
    EXPECT_EQ(out_->format, MemoryFormat::kFloat32);
    for (int p = 0; p < c.channels; ++p) {
      EXPECT_EQ(cv::norm(Plane(out_, p, c.rows, c.cols), Channel(rgba, p), cv::NORM_INF), 0.0)
          << "plane " << p;
    }
  }
}

TEST_F(ZePrepareBBInputTest, FourthPlaneFromThePatternUntilAMatteExists) {
  OpenNode(4);
  const cv::Mat rgba = RandomMat(1080, 1920, CV_8UC4, 8);
  const cv::Mat pattern = RandomFloats(1080, 1920, 0, 1, 9);
  const cv::Mat matte = RandomFloats(1080, 1920, 0, 1, 10);
  SetMemory("frame_in", RgbaFrame(rgba));
  SetMemory("init_pattern", FloatFrame(pattern));
  // OpenFrame has no shape, which Process takes as a matte that no run has produced.
  SetMemory("matte", OpenFrame());
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out_->shape, (Shape{1, 4, 1080, 1920}));
  EXPECT_THAT(log_.Matching("Use default matte"), SizeIs(1));
  // The matte goes below three planes of 1080 rows: 3 * 1080 = 3240.
  EXPECT_THAT(log_.Matching("matte plane from row 3240"), SizeIs(1));
  EXPECT_EQ(cv::norm(Plane(out_, 3, 1080, 1920), pattern, cv::NORM_INF), 0.0);
  // Plane 2 ends at row 3239, right before the matte plane, so a copy that starts too early shows
  // here.
  EXPECT_EQ(cv::norm(Plane(out_, 2, 1080, 1920), Channel(rgba, 2), cv::NORM_INF), 0.0);
  // Node, frame and pattern stay the same; the matte having a shape must be enough to switch the
  // source.
  SetMemory("matte", FloatFrame(matte));
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("Use default matte"), IsEmpty());
  EXPECT_EQ(cv::norm(Plane(out_, 3, 1080, 1920), matte, cv::NORM_INF), 0.0);
}

// Neither a matte nor a pattern is set: Process asks for them only when channel_num is 4, and logs
// the plane's row only then.
TEST_F(ZePrepareBBInputTest, ThreeChannelsNeverCopyAMatte) {
  OpenNode(3);
  SetMemory("frame_in", RgbaFrame(RandomMat(1080, 1920, CV_8UC4, 11)));
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out_->shape, (Shape{1, 3, 1080, 1920}));
  EXPECT_THAT(log_.Matching("matte plane"), IsEmpty());
}

TEST_F(ZePrepareBBInputTest, KernelsPreparedForEachNewSizeOnly) {
  OpenNode(3);
  const auto run = [&](int rows, int cols) {
    SetMemory("frame_in", RgbaFrame(RandomMat(rows, cols, CV_8UC4, 12)));
    ASSERT_TRUE(Run().ok());
  };
  log_.Clear();
  run(90, 160);
  run(90, 160);
  // Groups of 8 x 8 pixels, rounded up: 160 / 8 = 20 and 90 / 8 gives 12. The second run at the
  // same size must add no line.
  EXPECT_THAT(log_.Matching("FlattenOnSurface groups (20, 12, 1)"), SizeIs(1));
  EXPECT_THAT(log_.Matching("CopySurface groups (20, 12, 1)"), SizeIs(1));
  run(144, 256);
  run(144, 256);
  // The log still holds the first size, so two lines in all mean one preparation per size.
  EXPECT_THAT(log_.Matching("FlattenOnSurface groups"), SizeIs(2));
  EXPECT_THAT(log_.Matching("CopySurface groups (32, 18, 1)"), SizeIs(1));
}

TEST_F(ZePrepareBBInputTest, Refusals) {
  const cv::Mat rgba = RandomMat(1080, 1920, CV_8UC4, 13);
  const struct {
    const char* what;
    int channels;
    std::shared_ptr<MemoryObject> frame, matte, pattern;
    const char* message;
  } cases[] = {
      {"matte of another size", 4, RgbaFrame(rgba),
       FloatFrame(cv::Mat::zeros(540, 960, CV_32F)), FloatFrame(cv::Mat::zeros(1080, 1920, CV_32F)),
       "Input 1080,1920 / Matte 540,960 shape mismatch"},
      {"pattern of another size", 4, RgbaFrame(rgba), OpenFrame(),
       FloatFrame(cv::Mat::zeros(540, 960, CV_32F)),
       "Input 1080,1920 / Init_pattern 540,960 shape mismatch"},
      {"no pattern", 4, RgbaFrame(rgba), OpenFrame(), nullptr, "Can't get matte memory"},
      {"no frame", 3, nullptr, nullptr, nullptr, "Can't get io memory"},
      {"nv12 frame", 3, Nv12Frame(cv::Mat::zeros(12, 8, CV_8U)), nullptr, nullptr,
       "Input format should be as rgba"},
      {"3-D frame", 3, MakeFrame({1, 8, 8}, MemoryFormat::kRgba), nullptr, nullptr,
       "Memory shape should all be 2D!"},
      {"no channels", 0, RgbaFrame(rgba), nullptr, nullptr, "channel_num 0 should be 1 to 4"},
      {"five channels", 5, RgbaFrame(rgba), nullptr, nullptr, "channel_num 5 should be 1 to 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenNode(c.channels);
    SetMemory("frame_in", c.frame);
    SetMemory("matte", c.matte);
    SetMemory("init_pattern", c.pattern);
    log_.Clear();
    // -9 is kCalculatorAborted, the code of every refusal listed here, so only the logged message
    // tells which check refused the frame.
    EXPECT_EQ(Run().code(), -9);
    EXPECT_THAT(log_.Matching(c.message), Not(IsEmpty()));
  }
  // The kernels were prepared for the NV12 frame's size before its format was refused.
  OpenNode(3);
  // An NV12 matrix of 12 rows is 8 rows of luma and 4 of chroma: an 8 x 8 frame, hence one group.
  SetMemory("frame_in", Nv12Frame(cv::Mat::zeros(12, 8, CV_8U)));
  log_.Clear();
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("FlattenOnSurface groups (1, 1, 1)"), SizeIs(1));
}

}  // namespace
}  // namespace varkon::testing
