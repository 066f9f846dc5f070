// CpuFrameLock wraps a locked frame as a matrix of its format at the lock's own pitch, 16-bit
// frames included; the CPU image calculators run 16-bit frames where OpenCV can and refuse
// them with a status where they cannot.
#include "calculators/core/cpu_frame.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

using F = MemoryFormat;
using testing::FrameOf;
using testing::MakeFrame;
using testing::Read;
using testing::SameMat;

// Samples over the whole range of the type, so that a 16-bit value cut to 8 bits shows.
cv::Mat Samples(int rows, int cols, int type, uint64_t seed) {
  // The same seed gives the same samples, so a case is repeatable.
  cv::Mat mat(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive for integer samples: 65536 lets 65535 occur, and 256 lets 255
  // occur. Float matrices also take the 256 bound.
  const double top = CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256;
  rng.fill(mat, cv::RNG::UNIFORM, 0, top);
  return mat;
}

// Writes known samples through the wrapped matrix and then looks for them twice: in the raw block
// at the row pitch, and through the object itself. The rows field is the matrix's row count, which
// differs from the shape's height for NV12: height 4 gives 4 luma and 2 chroma rows, 6 in total.
TEST(CpuFrameLockTest, WrapGivesEachFormatItsMatrixAtTheLocksPitch) {
  const struct {
    const char* name;
    F format;
    Shape shape;
    uint64_t pitch;  // 0: packed rows
    int type;
    int rows;
  } cases[] = {
      {"uint16 packed", F::kUint16, {4, 6}, 0, CV_16UC1, 4},
      {"uint16 at a wider pitch", F::kUint16, {4, 6}, 40, CV_16UC1, 4},
      {"uint16 of one row", F::kUint16, {1, 5}, 0, CV_16UC1, 1},
      {"l at a wider pitch", F::kL, {4, 6}, 16, CV_8UC1, 4},
      {"rgba packed", F::kRgba, {3, 5}, 0, CV_8UC4, 3},
      {"float32 at a wider pitch", F::kFloat32, {2, 3}, 32, CV_32FC1, 2},
      {"nv12 at a wider pitch", F::kNv12, {4, 6}, 8, CV_8UC1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto object = MakeFrame(c.shape, c.format);
    // The row count is passed rather than shape[0], so that the block also has room for the chroma
    // rows of NV12.
    if (c.pitch > 0) testing::InjectPitched(object, static_cast<uint64_t>(c.rows), c.pitch);
    const cv::Mat content = Samples(c.rows, static_cast<int>(c.shape[1]), c.type, 5);
    {
      // The inner scope ends the lock, and with it the use of mat, before the block is read back
      // below.
      CpuFrameLock lock;
      ASSERT_TRUE(lock.Lock(nullptr, object, true).ok());
      cv::Mat mat;
      ASSERT_TRUE(lock.Wrap(&mat, c.format, c.shape).ok());
      EXPECT_EQ(mat.type(), c.type);
      EXPECT_EQ(mat.rows, c.rows);
      EXPECT_EQ(mat.cols, static_cast<int>(c.shape[1]));
      EXPECT_EQ(mat.data, lock.memory().data);
      // Bytes of samples in a row, without padding: 6 columns of uint16 take 12 bytes, and 5
      // columns of RGBA take 20.
      const size_t row_bytes = content.cols * content.elemSize();
      EXPECT_EQ(mat.step[0], c.pitch > 0 ? c.pitch : row_bytes);
      // copyTo keeps the buffer of a matrix that already has the right size and type and otherwise
      // allocates another one, which is why the data pointer is checked again afterwards.
      content.copyTo(mat);
      ASSERT_EQ(mat.data, lock.memory().data) << "the copy went into a buffer of its own";
    }
    // Each row lies at its pitch in the caller's block, the padding untouched.
    if (c.pitch > 0) {
      const std::vector<uint8_t> raw = testing::RawBytes(object);
      const size_t row_bytes = content.cols * content.elemSize();
      // For uint16 at a pitch of 40, row 2 starts at byte 80, its samples fill 12 bytes, and the
      // other 28 must still hold the padding value. A write that ignored the pitch would fail in
      // one of the two comparisons.
      for (int r = 0; r < c.rows; ++r) {
        const uint8_t* row = raw.data() + r * c.pitch;
        EXPECT_EQ(std::memcmp(row, content.ptr(r), row_bytes), 0) << "row " << r;
        for (size_t b = row_bytes; b < c.pitch; ++b) ASSERT_EQ(row[b], testing::kPadding);
      }
    }
    EXPECT_TRUE(SameMat(Read(object), content));
  }
}

// The object itself is a plain 8-bit frame, so the lock succeeds and the refusal can come only
// from the format passed to Wrap. The matrix must stay empty after it.
TEST(CpuFrameLockTest, FormatsWithoutAMatrixAreRefused) {
  SetLogLevel(kLogError);
  for (const F format : {F::kInt64, F::kUnknown}) {
    SCOPED_TRACE(fmt::format("{}", format));
    const auto object = MakeFrame({2, 3}, F::kL);
    CpuFrameLock lock;
    ASSERT_TRUE(lock.Lock(nullptr, object, false).ok());
    cv::Mat mat;
    EXPECT_EQ(lock.Wrap(&mat, format, {2, 3}), StatusCode::kUnsupported);
    EXPECT_TRUE(mat.empty());
  }
  SetLogLevel(kLogInfo);
}

// A 6 x 6 16-bit frame through each CPU image calculator that wraps frames as matrices.
TEST(SixteenBitFramesTest, EachCpuCalculatorRunsThemOrRefusesThem) {
  using Ports = std::function<void(testing::CalculatorHarness&)>;
  using Expected = std::function<cv::Mat(const cv::Mat&)>;
  const Ports no_ports = [](testing::CalculatorHarness&) {};
  // The lambdas in these helpers capture by value because they are stored in the case table and
  // run after the helper has returned.
  const auto resize = [](int size, bool nearest) {
    return Ports([=](testing::CalculatorHarness& calc) {
      *calc.Port("target_size").list_value = {double(size), double(size)};
      *calc.Port("nearest").bool_value = nearest;
    });
  };
  // The expected frame comes from calling OpenCV directly on the same input, which makes the
  // calculator answerable for its handling of pitch, type and size rather than for the
  // interpolation.
  const auto resized = [](int size, int interpolation) {
    return Expected([=](const cv::Mat& in) {
      cv::Mat out;
      cv::resize(in, out, cv::Size(size, size), 0, 0, interpolation);
      return out;
    });
  };
  const auto rotate = [](double angle) {
    return Ports([=](testing::CalculatorHarness& calc) {
      *calc.Port("rotation").number_value = angle;
    });
  };
  // The cases pair a rotation of 270 with ROTATE_90_CLOCKWISE, so the port's angle counts
  // counter-clockwise.
  const auto rotated = [](int code) {
    return Expected([=](const cv::Mat& in) {
      cv::Mat out;
      cv::rotate(in, out, code);
      return out;
    });
  };
  // The first number of value_scale multiplies the samples and the second is added. A scale of 1 /
  // 65535 brings the largest 16-bit sample, 65535, to 1.0.
  const auto reorder = [](const char* type, double scale) {
    return Ports([=](testing::CalculatorHarness& calc) {
      *calc.Port("target_type").string_value = type;
      *calc.Port("value_scale").list_value = {scale, 0};
    });
  };
  const auto scaled = [](int depth, double scale) {
    return Expected([=](const cv::Mat& in) {
      cv::Mat out;
      in.convertTo(out, depth, scale);
      return out;
    });
  };
  const auto target = [](const char* format) {
    return Ports([=](testing::CalculatorHarness& calc) {
      *calc.Port("target_format").string_value = format;
    });
  };
  // A refused case has no expected frame, so its expected function is null and its out_format is a
  // placeholder that the loop does not read.
  const struct {
    const char* name;
    const char* calculator;
    Ports ports;
    uint64_t in_pitch;  // 0: packed
    StatusCode code;
    Expected expected;  // of a frame that ran
    F out_format;
  } cases[] = {
      {"resize to twice the size, nearest", "varkon::OpencvResizeCalculator", resize(12, true), 0,
       StatusCode::kSuccess, resized(12, cv::INTER_NEAREST), F::kUint16},
      {"resize to half the size from a pitched frame", "varkon::OpencvResizeCalculator",
       resize(3, false), 40, StatusCode::kSuccess, resized(3, cv::INTER_LINEAR), F::kUint16},
      {"resize into 8-bit colour", "varkon::OpencvResizeCalculator", target("rgb"), 0,
       StatusCode::kUnsupported, nullptr, F::kUnknown},
      {"rotate by a half turn", "varkon::OpencvRotateCalculator", rotate(180), 0, StatusCode::kSuccess,
       rotated(cv::ROTATE_180), F::kUint16},
      {"rotate a pitched frame by a quarter turn", "varkon::OpencvRotateCalculator", rotate(270),
       24, StatusCode::kSuccess, rotated(cv::ROTATE_90_CLOCKWISE), F::kUint16},
      {"reorder into a float plane", "varkon::ReorderLayoutCalculator",
       reorder("float", 1.0 / 65535), 0, StatusCode::kSuccess, scaled(CV_32F, 1.0 / 65535),
       F::kFloat32},
      {"reorder into a 16-bit plane", "varkon::ReorderLayoutCalculator", reorder("uint16", 1), 40,
       StatusCode::kSuccess, scaled(CV_16U, 1), F::kUint16},
      // Their tables and curves are of 8-bit samples.
      {"colour conversion", "varkon::OpencvColorConvertCalculator", no_ports, 0,
       StatusCode::kUnsupported, nullptr, F::kUnknown},
      {"gamma", "varkon::OpencvGammaCalculator", no_ports, 0, StatusCode::kCalculatorAborted,
       nullptr, F::kUnknown},
  };
  SetLogLevel(kLogError);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create(c.calculator).ok());
    // The ports are set between Create and SetupInterfaceAndOpen, so the settings are already in
    // place when the calculator opens.
    c.ports(calc);
    ASSERT_TRUE(calc.calculator->SetupInterfaceAndOpen(&calc.interface).ok());
    const cv::Mat in = Samples(6, 6, CV_16UC1, 9);
    // A packed row of 6 uint16 samples takes 12 bytes, so the pitches of 24 and 40 used in the
    // table leave 12 and 28 bytes of padding in a row.
    calc.Port("frame_in").object_value = FrameOf(in, {6, 6}, F::kUint16, c.in_pitch);
    ASSERT_EQ(calc.Process(), c.code);
    // Must come before the use of c.expected, since calling an empty std::function throws.
    if (c.code != StatusCode::kSuccess) continue;
    const std::shared_ptr<MemoryObject> out = calc.Port("frame_out").GetObject();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format, c.out_format);
    const cv::Mat expected = c.expected(in);
    // The output is read as one plane of the expected rows and columns, so the comparison does not
    // depend on how many dimensions the output's own shape has.
    const Shape rows{uint64_t(expected.rows), uint64_t(expected.cols)};
    EXPECT_TRUE(SameMat(Read(out, out->format, rows), expected));
  }
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
