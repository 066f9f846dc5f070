// The blend calculator on the CPU Level Zero driver against a scalar blend written here: NV12
// under m' = m * m * factor with the B-copy tiles of its offsets, RGBA under m with its three
// shifts, the refusals, and kernel choice across size changes and failed choices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/image_references.h"
#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

uint8_t ToPixel(float v) { return static_cast<uint8_t>(static_cast<int32_t>(v)); }

// NV12 planes as an (h * 3 / 2) x w matrix; tiles whose origin lies left of ox and above oy
// copy B.
cv::Mat BlendNv12(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, float factor, int ox,
                  int oy) {
  const int h = mask.rows, w = mask.cols;
  auto weight = [&](int x, int y) {
    const float m = mask.at<float>(y, x);
    return std::clamp(m * m * factor, 0.0f, 1.0f);
  };
  auto copies_b = [&](int tile_x, int tile_y) {
    return static_cast<uint32_t>(tile_x) < static_cast<uint32_t>(ox) &&
           static_cast<uint32_t>(tile_y) < static_cast<uint32_t>(oy);
  };
  cv::Mat out(a.size(), CV_8U);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float m = weight(x, y);
      const uint8_t va = a.at<uint8_t>(y, x), vb = b.at<uint8_t>(y, x);
      out.at<uint8_t>(y, x) = copies_b(x / 8 * 8, y / 8 * 8) ? vb : ToPixel(va * m + vb * (1 - m));
    }
  }
  for (int cy = 0; cy < h / 2; ++cy) {
    for (int bx = 0; bx < w; ++bx) {
      const float m = weight(bx / 2 * 2, cy * 2);
      const uint8_t va = a.at<uint8_t>(h + cy, bx), vb = b.at<uint8_t>(h + cy, bx);
      // The chroma tile of group (gx, gy) is the 8 x 4 bytes at (8 gx, 4 gy).
      out.at<uint8_t>(h + cy, bx) =
          copies_b(bx / 8 * 8, cy / 4 * 8) ? vb : ToPixel(va * m + vb * (1 - m));
    }
  }
  return out;
}

// Masks with the values that matter exactly (0, 0.5, 1) among random ones, some above 1.
cv::Mat TestMask(int rows, int cols, uint64_t seed, float hi) {
  cv::Mat mask = RandomFloats(rows, cols, 0.0f, hi, seed);
  for (int i = 0; i < mask.rows * mask.cols; i += 7) {
    mask.at<float>(i / cols, i % cols) = (i % 3 == 0) ? 0.0f : (i % 3 == 1 ? 0.5f : 1.0f);
  }
  return mask;
}

class ZeBlendTest : public ZeCalculatorTest {
 protected:
  void OpenWith(std::shared_ptr<MemoryObject> a, std::shared_ptr<MemoryObject> b,
                std::shared_ptr<MemoryObject> mask, std::shared_ptr<MemoryObject> out) {
    Create("varkon::ZeBlendCalculator");
    SetMemory("frame_a", std::move(a));
    SetMemory("frame_b", std::move(b));
    SetMemory("mask", std::move(mask));
    SetMemory("frame_out", std::move(out));
    ASSERT_TRUE(Open().ok());
  }
};

TEST_F(ZeBlendTest, Nv12MatchesTheScalarBlendWithTheDefaultFactor) {
  // 22 x 14: the last tile column and row end inside the frame.
  const cv::Mat a = RandomMat(21, 22, CV_8U, 1), b = RandomMat(21, 22, CV_8U, 2);
  const cv::Mat mask = TestMask(14, 22, 3, 1.2f);
  auto out = OpenFrame();
  OpenWith(Nv12Frame(a), Nv12Frame(b), FloatFrame(mask), out);
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out->format, MemoryFormat::kNv12);
  EXPECT_EQ(out->shape, (Shape{14, 22}));
  const cv::Mat got = Read(out);
  EXPECT_TRUE(SameMat(got, BlendNv12(a, b, mask, 1.66f, 0, 0)));
  // Mask 1 gives A (1.66 limited to 1), 0 gives B: the NV12 sense weighs A.
  EXPECT_EQ(got.at<uint8_t>(0, 0), b.at<uint8_t>(0, 0));
  EXPECT_EQ(got.at<uint8_t>(0, 14), a.at<uint8_t>(0, 14));
}

TEST_F(ZeBlendTest, Nv12OffsetsCopyFrameBInTheTilesAboveAndLeftOfThem) {
  const cv::Mat a = RandomMat(24, 24, CV_8U, 4), b = RandomMat(24, 24, CV_8U, 5);
  const cv::Mat mask = TestMask(16, 24, 6, 1.0f);
  auto out = OpenFrame();
  OpenWith(Nv12Frame(a), Nv12Frame(b), FloatFrame(mask), out);
  SetNumber("blend_factor", 0.8);
  struct Case {
    std::vector<double> x, y;
    int ox, oy;  // offsets the frame runs with
  };
  const std::vector<Case> cases = {
      {{9.9}, {1.0}, 9, 1},   // truncated: tiles at x 0 and 8, row 0 copy B
      {{5.9}, {}, 9, 1},      // an empty list keeps the previous offsets
      {{0}, {0}, 0, 0},
      {{17}, {9}, 17, 9},     // three tile columns, two tile rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ox);
    SetList("offset_x", c.x);
    SetList("offset_y", c.y);
    log_.Clear();
    ASSERT_TRUE(Run().ok());
    EXPECT_TRUE(SameMat(Read(out), BlendNv12(a, b, mask, 0.8f, c.ox, c.oy)));
    EXPECT_EQ(log_.Matching("Use default crop offset").empty(), !c.y.empty());
  }
}

TEST_F(ZeBlendTest, RgbaMatchesTheScalarBlendWithItsShifts) {
  // Values of 1..254 keep every blend strictly between 0 and 255.
  cv::Mat a = RandomMat(11, 13, CV_8UC4, 7), b = RandomMat(11, 13, CV_8UC4, 8);
  cv::max(cv::min(a, cv::Scalar::all(254)), cv::Scalar::all(1), a);
  cv::max(cv::min(b, cv::Scalar::all(254)), cv::Scalar::all(1), b);
  const cv::Mat mask = TestMask(11, 13, 9, 1.0f);
  const cv::Mat sentinel(11, 13, CV_8UC4, cv::Scalar::all(0xEE));
  auto out = RgbaFrame(sentinel);
  OpenWith(RgbaFrame(a), RgbaFrame(b), FloatFrame(mask), out);
  struct Case {
    std::vector<double> x, y;
    int offsets[6];
  };
  const std::vector<Case> cases = {
      {{}, {}, {0, 0, 0, 0, 0, 0}},
      {{1, 2, 3}, {4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {{1, 2}, {4, 5}, {1, 2, 3, 4, 5, 6}},  // two numbers keep the last offsets
      {{0.9, 0, 12.5}, {0, 10, 0}, {0, 0, 12, 0, 10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsets[2]);
    SetList("offset_x", c.x);
    SetList("offset_y", c.y);
    Fill(out, sentinel);
    ASSERT_TRUE(Run().ok());
    cv::Mat want = sentinel.clone();
    BlendRgba(a, b, mask, c.offsets, want);
    EXPECT_TRUE(SameMat(Read(out), want));
  }
}

TEST_F(ZeBlendTest, RgbaOffsetsOutsideTheirFrameAreRefused) {
  const cv::Mat a = RandomMat(11, 13, CV_8UC4, 10);
  auto out = OpenFrame();
  OpenWith(RgbaFrame(a), RgbaFrame(a), FloatFrame(TestMask(11, 13, 11, 1.0f)), out);
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> refused = {
      {{-1, 0, 0}, {0, 0, 0}}, {{0, 13, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 11}},
      {{0, 0, 0}, {0, -5, 0}}, {{0, 0, 1e9}, {0, 0, 0}}};
  for (const auto& [x, y] : refused) {
    SetList("offset_x", x);
    SetList("offset_y", y);
    const Status status = Run();
    EXPECT_EQ(status.code(), -3);
    EXPECT_THAT(log_.Matching("lies outside its"), Not(IsEmpty()));
  }
}

// B's true black and white survive a mask of 1.
TEST_F(ZeBlendTest, RgbaKeepsFrameBsBlackAndWhite) {
  cv::Mat a(3, 8, CV_8UC4, cv::Scalar::all(100)), b(3, 8, CV_8UC4, cv::Scalar::all(0));
  b.row(1).setTo(cv::Scalar::all(255));
  auto out = OpenFrame();
  OpenWith(RgbaFrame(a), RgbaFrame(b), FloatFrame(cv::Mat(3, 8, CV_32F, cv::Scalar(1))), out);
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), b));
}

TEST_F(ZeBlendTest, FramesItCannotBlendAreRefused) {
  const cv::Mat y(21, 22, CV_8U, cv::Scalar(9));
  const cv::Mat mask(14, 22, CV_32F, cv::Scalar(0.5));
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> a, b, mask, out;
    int code;
    const char* text;
  };
  auto rgb = MakeFrame({14, 22}, MemoryFormat::kRgb);
  auto grey = MakeFrame({14, 22}, MemoryFormat::kL);
  const std::vector<Case> cases = {
      {"no b", Nv12Frame(y), nullptr, FloatFrame(mask), OpenFrame(), -9, "Can't get memory!"},
      {"3-d a", MakeFrame({1, 14, 22}, MemoryFormat::kNv12), Nv12Frame(y), FloatFrame(mask),
       OpenFrame(), -9, "Memory shape should all be 2D!"},
      {"mask size", Nv12Frame(y), Nv12Frame(y), FloatFrame(mask(cv::Rect(0, 0, 20, 14)).clone()),
       OpenFrame(), -9, "Input A/B/Mask shape mismatch"},
      {"formats", Nv12Frame(y), MakeFrame({14, 22}, MemoryFormat::kL), FloatFrame(mask),
       OpenFrame(), -9, "Input A/B format mismatch nv12 vs l"},
      {"rgb", rgb, rgb, FloatFrame(mask), OpenFrame(), -6, "Can't blend format rgb"},
      {"l", grey, grey, FloatFrame(mask), OpenFrame(), -6, "Can't blend format l"},
      // An output that cannot take A's format gets no launch.
      {"fixed out", Nv12Frame(y), Nv12Frame(y), FloatFrame(mask),
       MakeFrame({14, 22}, MemoryFormat::kRgba, 0), -21, "Output format rgba can't take a blend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    OpenWith(c.a, c.b, c.mask, c.out);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
    CloseNode();
  }
}

TEST_F(ZeBlendTest, TheKernelFollowsFrameSizeAndIsChosenAgainAfterAFailedChoice) {
  // frame_a is bound once; its object changes size between frames.
  auto a = MakeFrame({1080, 1920}, MemoryFormat::kNv12);
  auto b = MakeFrame({1080, 1920}, MemoryFormat::kNv12);
  auto mask = MakeFrame({1080, 1920}, MemoryFormat::kFloat32);
  auto out = MakeFrame({1, 1080, 1920}, MemoryFormat::kNv12, kMutableFormat);
  OpenWith(a, b, mask, out);
  // The output has no 2-D shape it could take: the choice fails.
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Input memory shape is not 2D"), Not(IsEmpty()));
  // Same input again: the choice is made again, not skipped.
  out->mutable_mask = kAllMutable;
  ASSERT_TRUE(out->SetShape({1080, 1920}).ok());
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("Kernel blend::blend_nv12 groups (240, 135, 1)"), SizeIs(1));
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("groups"), IsEmpty());
  // NV12 has no odd sizes: the odd frame is RGBA.
  for (auto& frame : {a, b, out}) ASSERT_TRUE(frame->SetFormat(MemoryFormat::kRgba).ok());
  for (auto& frame : {a, b, mask, out}) ASSERT_TRUE(frame->SetShape({1081, 1921}).ok());
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("Kernel blend::blend_rgb groups (241, 136, 1)"), SizeIs(1));
}

TEST_F(ZeBlendTest, WeightOnlyNeverReachesTheKernel) {
  const cv::Mat a = RandomMat(12, 8, CV_8U, 12), b = RandomMat(12, 8, CV_8U, 13);
  const cv::Mat mask = TestMask(8, 8, 14, 1.0f);
  auto out = OpenFrame();
  OpenWith(Nv12Frame(a), Nv12Frame(b), FloatFrame(mask), out);
  SetNumber("weight_only", 1);
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), BlendNv12(a, b, mask, 1.66f, 0, 0)));
}

}  // namespace
}  // namespace varkon::testing
