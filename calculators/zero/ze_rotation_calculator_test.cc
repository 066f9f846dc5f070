// The rotation calculator and its transforms on the CPU Level Zero driver: the layout of the
// quarter turn, the solved transforms against their closed forms, every case against a scalar
// sampler and cv::warpPerspective, the covered areas and group counts, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/image_references.h"
#include "calculators/zero/testing/ze_calculator_test.h"
#include "contrib/utils/rotation_transforms.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Input position (u, v) of output position (x, y) for each case, in closed form.
using Mapping = std::function<cv::Point2d(double x, double y)>;
// m and e are the first and last columns of the turned picture; cases 4 and 5 undo 1 and 3, and 2
// undoes itself. For 1920 x 1080 in case 1, with m = 664 and e = 1255, output (1255, 0) reads
// input (0, 0) and (664, 0) reads (0, 1080): the top-left corner lands at the top right, a
// clockwise turn.
Mapping ClosedForm(int which, double w, double h, double m, double e) {
  switch (which) {
    case 1: return [=](double x, double y) { return cv::Point2d(w * y / h, h * (e - x) / (e - m)); };
    case 2: return [=](double x, double y) { return cv::Point2d(w - x, h - y); };
    case 3: return [=](double x, double y) { return cv::Point2d(w - w * y / h, h * (x - m) / (e - m)); };
    case 4: return [=](double x, double y) { return cv::Point2d(e - (e - m) * y / h, h * x / w); };
    default: return [=](double x, double y) { return cv::Point2d(m + (e - m) * y / h, h - h * x / w); };
  }
}

TEST(RotationLayoutTest, QuarterTurnWidthMarginAndTransformsOfEachCase) {
  // r is h * h / w rounded down to a multiple of 16, m is half of the width left over, and e = m +
  // r - 1. For 1920 x 1080, 607.5 gives 592, (1920 - 592) / 2 = 664 and 664 + 592 - 1 = 1255. For
  // 41 x 31 the odd rest of 25 gives 12.
  struct Case {
    uint32_t w, h, r, m;
    float e;
  };
  for (const Case& c : {Case{1920, 1080, 592, 664, 1255}, Case{1280, 720, 400, 440, 839},
                        Case{41, 31, 16, 12, 27}, Case{16, 16, 16, 0, 15}}) {
    SCOPED_TRACE(c.w);
    const RotationLayout layout = BuildRotationLayout(c.w, c.h);
    EXPECT_EQ(layout.quarter_width, c.r);
    EXPECT_EQ(layout.margin, c.m);
    EXPECT_EQ(layout.last_column, c.e);
    EXPECT_EQ(layout.content_widths.at(1), c.r);
    EXPECT_EQ(layout.content_widths.at(2), c.w);
    EXPECT_EQ(layout.content_widths.at(3), c.r);
    for (int which = 1; which <= 5; ++which) {
      SCOPED_TRACE(which);
      const StoredTransform& t = layout.transforms.at(which);
      // The matrix is stored column by column: u = t[0]x + t[3]y + t[6] and v = t[1]x + t[4]y +
      // t[7]. The divisor's row is 0, 0, 1, so no perspective division is needed.
      EXPECT_EQ(t[2], 0.0f);
      EXPECT_EQ(t[5], 0.0f);
      EXPECT_EQ(t[8], 1.0f);
      const Mapping exact = ClosedForm(which, c.w, c.h, c.m, c.e);
      // Three points off one line fix an affine map, so these four pin down the coefficients. The
      // allowance grows with the width: 3.84 at 1920, 0.032 at 16.
      for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(c.w, 0), cv::Point2d(7, 5),
                                  cv::Point2d(c.w / 2.0, c.h - 1.0)}) {
        const cv::Point2d want = exact(p.x, p.y);
        EXPECT_NEAR(t[0] * p.x + t[3] * p.y + t[6], want.x, 2e-3 * c.w);
        EXPECT_NEAR(t[1] * p.x + t[4] * p.y + t[7], want.y, 2e-3 * c.w);
      }
    }
  }
  // The picture is too small for a quarter turn of any width: only the half turn remains.
  EXPECT_EQ(BuildRotationLayout(40, 20).transforms.count(1), 0u);
  // 20 * 20 / 40 is 10, less than one step of 16, so a quarter turn gets no width here.
  EXPECT_EQ(BuildRotationLayout(40, 20).transforms.count(2), 1u);
}

// Upper bounds belong to their range: 135 is still case 1, 225 case 2 and 315 case 3, while 45
// itself is no turn. Reverse swaps 1 for 4 and 3 for 5 and leaves 2. Angles are not wrapped: -90
// gives 0, not the case of 270.
TEST(RotationCaseTest, AnglesAboveFortyFiveAndUpToThreeHundredFifteen) {
  const std::vector<std::tuple<double, bool, int>> cases = {
      {30, false, 0}, {45, false, 0},  {45.5, false, 1}, {90, true, 4},   {135, false, 1},
      {180, true, 2}, {225, false, 2}, {270, false, 3},  {270, true, 5},  {315, false, 3},
      {330, false, 0}, {-90, false, 0}};
  for (const auto& [angle, reverse, which] : cases) {
    EXPECT_EQ(RotationCase(angle, reverse), which) << angle << " " << reverse;
  }
}

class ZeRotationTest : public ZeCalculatorTest {
 protected:
  // Process reads rotation, reverse and height_padding on each frame, so tests may change them
  // later; frame_out is bound by Open, so replacing it takes another call.
  void OpenWith(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> out,
                double angle, bool reverse = false) {
    Reset();
    Create("varkon::ZeRotationCalculator");
    SetMemory("frame_in", std::move(in));
    SetMemory("frame_out", std::move(out));
    SetNumber("rotation", angle);
    SetBool("reverse", reverse);
    ASSERT_TRUE(Open().ok());
  }
};

// The turned frame: the covered columns sample the input at the case's mapping of pixel
// centres; everything else is 0.
cv::Mat Turn(const cv::Mat& in, int which, bool bytes) {
  const int w = in.cols, h = in.rows;
  const RotationLayout layout = BuildRotationLayout(w, h);
  const Mapping map = ClosedForm(which, w, h, layout.margin, layout.last_column);
  // Cases 2, 4 and 5 fill the full width; a quarter turn covers just quarter_width columns from
  // the margin.
  const bool quarter = which == 1 || which == 3;
  const int from = quarter ? int(layout.margin) : 0;
  const int to = quarter ? from + int(layout.quarter_width) : w;
  std::vector<cv::Mat> channels;
  cv::split(in, channels);
  for (cv::Mat& ch : channels) {
    const cv::Mat plane = bytes ? UnitPlane(ch) : ch;
    const PlaneSampler sample{&plane};
    cv::Mat out = cv::Mat::zeros(h, w, ch.type());
    for (int y = 0; y < h; ++y) {
      for (int x = from; x < to; ++x) {
        // For 41 x 31 in case 1, pixel (12, 0) is taken at (12.5, 0.5) and reads u = 41 * 0.5 / 31
        // = 0.66 and v = 31 * 14.5 / 15 = 29.97. Column 27 gives v = -1.03, above the picture,
        // because e is the last column and not one past it; the calculator's sampler clamps there.
        const cv::Point2d p = map(x + 0.5, y + 0.5);
        const float s = sample(float(p.x), float(p.y));
        if (bytes) {
          out.at<uint8_t>(y, x) = SampleByte(s);
        } else {
          out.at<float>(y, x) = s;
        }
      }
    }
    ch = out;
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

TEST_F(ZeRotationTest, EachCaseMatchesTheScalarTurn) {
  // 41 x 31: R = 16, m = 12; the run of 16 ends inside the frame for the half turn.
  const cv::Mat rgba = RandomMat(31, 41, CV_8UC4, 51);
  const cv::Mat floats = RandomFloats(31, 41, 0.0f, 1.0f, 52);
  struct Case {
    double angle;
    bool reverse;
    int which;
  };
  for (const Case& c : {Case{90, false, 1}, Case{180, false, 2}, Case{270, false, 3},
                        Case{90, true, 4}, Case{270, true, 5}, Case{200, true, 2}}) {
    SCOPED_TRACE(c.which);
    for (const cv::Mat& in : {rgba, floats}) {
      const bool bytes = in.depth() == CV_8U;
      // A sentinel output: the margins must be cleared.
      auto out = FrameOf(cv::Mat(in.size(), in.type(), cv::Scalar::all(bytes ? 0xEE : 7.0)),
                         {31, 41}, bytes ? MemoryFormat::kRgba : MemoryFormat::kFloat32);
      OpenWith(bytes ? RgbaFrame(in) : FloatFrame(in), out, c.angle, c.reverse);
      ASSERT_TRUE(Run().ok());
      EXPECT_EQ(out->shape, (Shape{31, 41}));
      // The kernel gets coefficients stored as floats while the reference works from the closed
      // form in double, so a small difference is allowed.
      EXPECT_LE(cv::norm(Read(out), Turn(in, c.which, bytes), cv::NORM_INF), bytes ? 1 : 1e-4);
    }
  }
}

TEST_F(ZeRotationTest, Nv12TurnsSampleBothPlanesThroughTheStoredTransform) {
  // 42 x 32: R = 16, m = 13.
  const cv::Mat planes = RandomMat(48, 42, CV_8U, 54);
  const RotationLayout layout = BuildRotationLayout(42, 32);
  for (const auto& [angle, which] : {std::pair{90.0, 1}, std::pair{180.0, 2}, std::pair{270.0, 3}}) {
    SCOPED_TRACE(which);
    auto out = OpenFrame();
    OpenWith(Nv12Frame(planes), out, angle);
    ASSERT_TRUE(Run().ok());
    const int from = which == 2 ? 0 : int(layout.margin);
    const int to = which == 2 ? 42 : from + int(layout.quarter_width);
    // The reference takes the stored floats, not the closed form, and the match must be exact. The
    // margins count too: ClearOutput splits the 48 rows at 48 / 3 * 2 = 32 and sets luma to 0 and
    // chroma to 128.
    EXPECT_TRUE(SameMat(Read(out), TurnNv12(planes, layout.transforms.at(which).data(), from, to, 32)));
  }
}

TEST_F(ZeRotationTest, TurnsAreOpencvsWarpOfTheSameTransform) {
  // Smooth content: OpenCV's warp quantises its weights to 1/32 of a pixel.
  cv::Mat floats(64, 96, CV_32F);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) floats.at<float>(y, x) = 0.5f + 0.4f * std::sin(x * 0.07f + y * 0.11f);
  }
  for (const auto& [angle, which] : {std::pair{90.0, 1}, std::pair{180.0, 2}}) {
    SCOPED_TRACE(which);
    auto out = OpenFrame();
    OpenWith(FloatFrame(floats), out, angle);
    ASSERT_TRUE(Run().ok());
    const RotationLayout layout = BuildRotationLayout(96, 64);
    // For the half turn t[0] is about -1 and t[6] about 96, so the shifted offset is -0.5 + 96 -
    // 0.5 = 95: OpenCV's output column 0 reads input column 95.
    const StoredTransform& t = layout.transforms.at(which);
    // Sampler pixel centres lie at i + 0.5, OpenCV's at i.
    const cv::Matx33d m(t[0], t[3], 0.5 * (t[0] + t[3]) + t[6] - 0.5, t[1], t[4],
                        0.5 * (t[1] + t[4]) + t[7] - 0.5, 0, 0, 1);
    cv::Mat want;
    cv::warpPerspective(floats, want, m, floats.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    // OpenCV fills the whole frame but the calculator leaves the margins at 0, so a quarter turn
    // is compared over its own columns: 64 * 64 / 96 gives 32 of them, starting at 32.
    const int from = which == 1 ? int(layout.margin) : 0;
    const int width = which == 1 ? int(layout.quarter_width) : 96;
    const cv::Rect covered(from, 0, width, 64);
    EXPECT_LE(cv::norm(Read(out)(covered), want(covered), cv::NORM_INF), 0.02);
  }
}

TEST_F(ZeRotationTest, CoveredAreasAndGroupCounts) {
  struct Frame {
    Shape shape;
    double angle;
    bool reverse;
    int padding;
    const char* groups;
    const char* area;
  };
  // A group is 16 columns by 1 row: 592 / 16 = 37 and 1920 / 16 = 120. Turning back fills the full
  // width, hence 120 for case 4. In the last frame 1088 - 8 = 1080 rows are turned, so its layout
  // equals the first one's.
  const std::vector<Frame> frames = {
      {{1080, 1920}, 90, false, 0, "ptrans_nv12 groups (37, 1080, 1)", "Turn case 1 from x 664 over 592x1080"},
      {{1080, 1920}, 180, false, 0, "ptrans_nv12 groups (120, 1080, 1)", "Turn case 2 from x 0 over 1920x1080"},
      {{1080, 1920}, 90, true, 0, "ptrans_nv12 groups (120, 1080, 1)", "Turn case 4 from x 0 over 1920x1080"},
      {{720, 1280}, 90, false, 0, "ptrans_nv12 groups (25, 720, 1)", "Turn case 1 from x 440 over 400x720"},
      {{1088, 1920}, 90, false, 8, "ptrans_nv12 groups (37, 1080, 1)", "Turn case 1 from x 664 over 592x1080"},
  };
  auto in = MakeFrame({1080, 1920}, MemoryFormat::kNv12);
  auto out = OpenFrame();
  OpenWith(in, out, 90);
  // Each frame differs from the one before in size or case, so each makes one new choice; the
  // second and third change the case alone and keep the layout.
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.area);
    ASSERT_TRUE(in->SetShape(f.shape).ok());
    // Process shapes an output just while it has fewer than two dimensions, so the test resizes it
    // along with the input.
    ASSERT_TRUE(out->SetShape(f.shape).ok());
    SetNumber("rotation", f.angle);
    SetBool("reverse", f.reverse);
    SetNumber("height_padding", f.padding);
    log_.Clear();
    ASSERT_TRUE(Run().ok());
    EXPECT_THAT(log_.Matching(f.groups), SizeIs(1));
    EXPECT_THAT(log_.Matching(f.area), SizeIs(1));
    EXPECT_THAT(log_.Matching("[ze_rotation_calculator] rotate angle"), SizeIs(1));
  }
  // Same state again: no new choice.
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("groups"), IsEmpty());
}

TEST_F(ZeRotationTest, FramesItCannotTurnAreRefused) {
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> in;
    double angle;
    int padding;
    // -6 is kUnsupported, -9 kCalculatorAborted and -19 kInvalidMemoryShape.
    int code;
    const char* text;
  };
  // The checks run in this order: angle, memory, dimensions, padding and sizes, taller than wide,
  // room, format. A 64 x 32 picture has 32 * 32 / 64 = 16 columns for a quarter turn, so the bgra
  // frame gets past the room check and fails for its format.
  const std::vector<Case> cases = {
      {"30", MakeFrame({32, 64}, MemoryFormat::kRgba), 30, 0, -9, "No need rotate frame, skip"},
      {"330", MakeFrame({32, 64}, MemoryFormat::kRgba), 330, 0, -9, "No need rotate frame, skip"},
      {"no input", nullptr, 90, 0, -9, "Can't get memory!"},
      {"1-d", MakeFrame({64}, MemoryFormat::kFloat32), 90, 0, -9, "Memory shape error!"},
      {"taller", MakeFrame({64, 32}, MemoryFormat::kRgba), 90, 0, -6, "taller than wide: 32x64"},
      {"all padding", MakeFrame({32, 64}, MemoryFormat::kRgba), 90, 32, -19, "32 rows of padding"},
      {"negative padding", MakeFrame({32, 64}, MemoryFormat::kRgba), 90, -1, -19, "-1 rows"},
      // A width whose low 16 bits are 0.
      {"no width", MakeFrame({32, 65536}, MemoryFormat::kRgba), 90, 0, -19, "Can't turn a 0x32"},
      {"too small", MakeFrame({8, 64}, MemoryFormat::kRgba), 90, 0, -6, "no room for a quarter turn"},
      {"bgra", MakeFrame({32, 64}, MemoryFormat::kBgra), 90, 0, -6, "Can't resize bgra surface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.in, OpenFrame(), c.angle);
    SetNumber("height_padding", c.padding);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
  }
  // With a mutable mask of 0 this one-dimensional output can't take the input's shape, so it is
  // refused for having no height and width.
  OpenWith(MakeFrame({32, 64}, MemoryFormat::kRgba), MakeFrame({64}, MemoryFormat::kRgba, 0), 90);
  EXPECT_EQ(Run().code(), -19);
  // A half turn of the small frame needs no quarter-turn room.
  OpenWith(MakeFrame({8, 64}, MemoryFormat::kRgba), OpenFrame(), 180);
  EXPECT_TRUE(Run().ok());
}

TEST_F(ZeRotationTest, AFailedChoiceIsMadeAgainOnTheNextFrame) {
  const cv::Mat floats = RandomFloats(31, 41, 0.0f, 1.0f, 53);
  auto out = MakeFrame({1, 31, 41}, MemoryFormat::kFloat32, kMutableFormat);
  OpenWith(FloatFrame(floats), out, 180);
  EXPECT_EQ(Run().code(), -9);
  EXPECT_EQ(Run().code(), -9);
  out->mutable_mask = kAllMutable;
  ASSERT_TRUE(out->SetShape({31, 41}).ok());
  // Width, height, format and case are unchanged since the failures, so selected_ being false is
  // what makes this frame choose again. That also refreshes the reciprocals of the output's size,
  // now 41 x 31 where {1, 31, 41} was read as 31 x 1.
  ASSERT_TRUE(Run().ok());
  EXPECT_LE(cv::norm(Read(out), Turn(floats, 2, false), cv::NORM_INF), 1e-4);
}

}  // namespace
}  // namespace varkon::testing
