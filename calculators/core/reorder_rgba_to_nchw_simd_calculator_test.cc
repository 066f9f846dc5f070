/*
 * Checks the planar reorder from two sides, through the calculator in a harness and through the
 * kernels called directly. Expected planes come from a scalar loop over the same pixels, and each
 * path the processor can run must match it bit for bit. The harness helper sets the scale list
 * before opening, since an empty one is refused there, while alpha handling, path and frames are
 * set afterwards. The remaining tests cover row padding, the choice of path and the refusals.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calculators/core/reorder_rgba_to_nchw_simd_calculator.h"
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

// The paths this processor can run.
std::vector<ReorderPath> Paths() {
  std::vector<ReorderPath> paths = {ReorderPath::kPlain};
  const CpuFeatures features = HostCpuFeatures();
  if (features.sse2) paths.push_back(ReorderPath::kSse);
  if (features.avx2) paths.push_back(ReorderPath::kAvx2);
  return paths;
}

const char* IntrinsicOf(ReorderPath path) {
  switch (path) {
    case ReorderPath::kSse:
      return "sse";
    case ReorderPath::kAvx2:
      return "avx2";
    default:
      return "";
  }
}

// Plane c of every image: byte c of each pixel, scaled, in single precision.
std::vector<float> Reference(const cv::Mat& pixels, int images, int c_count,
                             const std::array<float, 4>& scale,
                             const std::array<float, 4>& offset) {
  // The images are stacked in the matrix, so a 6 by 5 matrix of two images has 15 pixels to a
  // plane.
  const int plane = pixels.rows * pixels.cols / images;
  std::vector<float> out(static_cast<size_t>(images) * c_count * plane);
  for (int n = 0; n < images; ++n) {
    for (int c = 0; c < c_count; ++c) {
      for (int i = 0; i < plane; ++i) {
        // The index runs on across row ends from the first row's pointer, so the matrix must be
        // continuous. Image 1, channel 1, pixel 2 with planes of 15 is byte (15 + 2) * 4 + 1 = 69,
        // and with three channels it lands in float (3 + 1) * 15 + 2 = 62.
        const uint8_t byte = pixels.ptr<uint8_t>()[(n * plane + i) * 4 + c];
        out[(n * c_count + c) * plane + i] = float(byte) * scale[c] + offset[c];
      }
    }
  }
  return out;
}

std::vector<float> Floats(const cv::Mat& mat) {
  return std::vector<float>(mat.ptr<float>(), mat.ptr<float>() + mat.total());
}

// Comparing bytes is stricter than ==, as 0.0 and -0.0 differ. The sizes are compared first so
// that memcmp stays within both vectors.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class SimdReorderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  // Hands the open status to the caller instead of asserting it, so that tests of refused settings
  // can use it too.
  static std::unique_ptr<testing::CalculatorHarness> Make(std::vector<double> value_scale,
                                                          Status* open) {
    auto calc = std::make_unique<testing::CalculatorHarness>();
    EXPECT_TRUE(calc->Create("varkon::ReorderRgbaToNchwSimdCalculator").ok());
    *calc->Port("value_scale").list_value = std::move(value_scale);
    *open = calc->calculator->SetupInterfaceAndOpen(&calc->interface);
    return calc;
  }
};

TEST_F(SimdReorderTest, EveryPathGivesTheSameBits) {
  // A row of 13 pixels leaves 5 after one step of eight and 1 after three steps of four; a row of
  // 3 never fills a vector. In the last entry the 6 matrix rows are 2 images of 3 rows.
  const struct {
    const char* name;
    Shape shape;
    int rows;  // of the pixel matrix
    int cols;
    int images;
  } sizes[] = {
      {"VGA", {480, 640}, 480, 640, 1},
      {"pixel count not a multiple of 8", {7, 13}, 7, 13, 1},
      {"fewer pixels than a vector", {1, 3}, 1, 3, 1},
      {"two images", {2, 3, 5}, 6, 5, 2},
  };
  // Three scales, then three offsets. The fourth channel has no pair of its own and is expected
  // unchanged, hence the 1 and 0 that end the arrays given to Reference.
  const std::vector<double> scales = {0.5, 0.25, 2.0, -1.0, 0.125, 3.0};
  for (const auto& size : sizes) {
    // Both formats are held to the same reference: plane c is byte c, so red and blue are not
    // swapped.
    for (F format : {F::kRgba, F::kBgra}) {
      for (bool abandon : {false, true}) {
        for (bool pitched : {false, true}) {
          const cv::Mat pixels = RandomMat(size.rows, size.cols, CV_8UC4, 31);
          const int c_count = abandon ? 3 : 4;
          const std::vector<float> expected = Reference(
              pixels, size.images, c_count, {0.5f, 0.25f, 2.0f, 1.0f}, {-1.0f, 0.125f, 3.0f, 0.0f});
          for (ReorderPath path : Paths()) {
            SCOPED_TRACE(fmt::format("{}, {}, alpha {}, {}, \"{}\"", size.name, format,
                                     abandon ? "dropped" : "kept", pitched ? "pitched" : "packed",
                                     IntrinsicOf(path)));
            Status open;
            auto calc = Make(scales, &open);
            ASSERT_TRUE(open.ok());
            *calc->Port("abandon_alpha").bool_value = abandon;
            *calc->Port("intrinsic").string_value = IntrinsicOf(path);
            calc->Port("frame_in").object_value =
                FrameOf(pixels, size.shape, format, pitched ? pixels.step[0] + 20 : 0);
            ASSERT_TRUE(calc->Process().ok());
            const auto out = calc->Port("frame_out").GetObject();
            const Shape nhw = size.shape.ToRank(3);
            EXPECT_EQ(out->shape, (Shape{nhw[0], uint64_t(c_count), nhw[1], nhw[2]}));
            // The planes are read as one tall matrix: two images of three channels and 3 rows give
            // 18 rows of 5 floats, in the order Reference writes them.
            const cv::Mat planes =
                Read(out, F::kFloat32, {uint64_t(c_count * size.rows), uint64_t(size.cols)});
            EXPECT_TRUE(SameBits(Floats(planes), expected));
          }
        }
      }
    }
  }
}

TEST_F(SimdReorderTest, KernelsKeepToTheirRowsInPitchedPlanes) {
  // 3 rows of 11 pixels into planes whose rows are 16 floats apart.
  const cv::Mat pixels = RandomMat(3, 11, CV_8UC4, 32);
  std::vector<uint8_t> src(3 * 48, 0);
  for (int r = 0; r < 3; ++r) std::memcpy(&src[r * 48], pixels.ptr(r), 44);
  for (ReorderPath path : Paths()) {
    SCOPED_TRACE(IntrinsicOf(path));
    // With scale 1 and offset 0 a kernel can write only 0 to 255, so a float still at -7 was not
    // written.
    std::vector<float> dst(4 * 3 * 16, -7.0f);
    RgbaReorder job;
    job.src = src.data();
    job.src_pitch = 48;
    job.dst = dst.data();
    job.dst_pitch = 16 * sizeof(float);
    job.n = 1;
    job.c = 4;
    job.h = 3;
    job.w = 11;
    job.scale = {1, 1, 1, 1};
    job.offset = {0, 0, 0, 0};
    RunReorder(path, job);
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < 16; ++x) {
          // Floats 11 to 15 of a row must survive: after 8 pixels the last 3 cannot be stored as a
          // full vector without spilling into them.
          const float want = x < 11 ? float(pixels.at<cv::Vec4b>(r, x)[c]) : -7.0f;
          EXPECT_EQ(dst[(c * 3 + r) * 16 + x], want) << c << " " << r << " " << x;
        }
      }
    }
  }
}

TEST_F(SimdReorderTest, ScaleAndOffsetMapTheEnds) {
  Status open;
  // One pair serves all four channels. 0.0078125 is 1/128, so 255 becomes 1.9921875 - 1 =
  // 0.9921875, exact in a float and comparable with ==.
  auto calc = Make({0.0078125, -1}, &open);
  ASSERT_TRUE(open.ok());
  cv::Mat pixels(1, 2, CV_8UC4);
  pixels.at<cv::Vec4b>(0, 0) = {0, 0, 0, 0};
  pixels.at<cv::Vec4b>(0, 1) = {255, 255, 255, 255};
  calc->Port("frame_in").object_value = FrameOf(pixels, {1, 2}, F::kBgra);
  ASSERT_TRUE(calc->Process().ok());
  const std::vector<float> planes =
      Floats(Read(calc->Port("frame_out").GetObject(), F::kFloat32, {4, 2}));
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(planes[c * 2], -1.0f) << c;
    EXPECT_EQ(planes[c * 2 + 1], 0.9921875f) << c;
  }
}

// Falling back goes straight to plain, not from AVX2 to SSE. Names match by case, so "AVX2" is
// just another text that means plain and does not count as a fallback.
TEST_F(SimdReorderTest, PathChoiceFollowsTheProcessor) {
  const struct {
    const char* intrinsic;
    CpuFeatures features;
    ReorderPath path;
    bool fell_back;
  } cases[] = {
      {"avx2", {true, true}, ReorderPath::kAvx2, false},
      {"avx2", {true, false}, ReorderPath::kPlain, true},
      {"sse", {true, false}, ReorderPath::kSse, false},
      {"sse", {false, false}, ReorderPath::kPlain, true},
      {"", {true, true}, ReorderPath::kPlain, false},
      {"AVX2", {true, true}, ReorderPath::kPlain, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a case passes only if the function writes
    // the flag.
    bool fell_back = !c.fell_back;
    EXPECT_EQ(ChooseReorderPath(c.intrinsic, c.features, &fell_back), c.path) << c.intrinsic;
    EXPECT_EQ(fell_back, c.fell_back) << c.intrinsic;
  }
}

TEST_F(SimdReorderTest, Refusals) {
  {
    Status open;
    Make({}, &open);
    EXPECT_EQ(open, StatusCode::kInvalidArguments);
  }
  for (const char* type : {"half", "uint8"}) {
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::ReorderRgbaToNchwSimdCalculator").ok());
    *calc.Port("target_type").string_value = type;
    EXPECT_EQ(calc.calculator->SetupInterfaceAndOpen(&calc.interface),
              StatusCode::kInvalidArguments)
        << type;
  }
  {
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::ReorderRgbaToNchwSimdCalculator").ok());
    *calc.Port("target_layout").string_value = "chcw";
    EXPECT_EQ(calc.calculator->SetupInterfaceAndOpen(&calc.interface),
              StatusCode::kInvalidArguments);
  }

  Status open;
  auto calc = Make({1, 0}, &open);
  ASSERT_TRUE(open.ok());
  calc->Port("frame_in").object_value = MakeFrame({2, 2}, F::kRgb);
  EXPECT_EQ(calc->Process(), StatusCode::kInvalidMemoryFormat);
  // Floats are never written into an output of another format.
  calc->Port("frame_in").object_value = MakeFrame({2, 2}, F::kRgba);
  calc->Port("frame_out").object_value = MakeFrame({}, F::kL);
  EXPECT_EQ(calc->Process(), StatusCode::kInvalidMemoryFormat);
  // Nor past the end of caller memory too small for the planes.
  auto small = MakeFrame({1, 4, 2, 2}, F::kFloat32, 0, MemoryLayout::kNchw);
  testing::InjectPitched(small, 1, 40);
  calc->Port("frame_out").object_value = small;
  EXPECT_EQ(calc->Process(), StatusCode::kInvalidMemoryShape);
  // With no object on the output port the call is refused as well, though the input is still a
  // valid RGBA frame.
  calc->Port("frame_out").object_value.reset();
  EXPECT_EQ(calc->Process(), StatusCode::kCalculatorAborted);
}

}  // namespace
}  // namespace varkon
