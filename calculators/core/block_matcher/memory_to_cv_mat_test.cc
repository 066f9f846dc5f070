/*
 * Checks both overloads against small buffers with known geometry. Successful calls must point at
 * the caller's bytes with the right type, size and step, and refused calls must leave the
 * destination as it was. The locked-memory tests use three rows of four RGB pixels, 12 bytes a
 * row, so that their sizes can be worked out by hand.
 */
#include "calculators/core/block_matcher/memory_to_cv_mat.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.h"

namespace varkon {
namespace {

TEST(MemoryToCvMatTest, EachFormatGetsItsTypeAndRowsOverTheSameBytes) {
  const struct {
    MemoryFormat format;
    Shape shape;
    int type;
    int rows;
  } cases[] = {
      {MemoryFormat::kL, {4, 6}, CV_8UC1, 4},
      {MemoryFormat::kNv12, {480, 640}, CV_8UC1, 720},
      {MemoryFormat::kNv12, {481, 640}, CV_8UC1, 721},
      {MemoryFormat::kRgb, {2, 3}, CV_8UC3, 2},
      {MemoryFormat::kBgr, {2, 3}, CV_8UC3, 2},
      {MemoryFormat::kYuv, {2, 3}, CV_8UC3, 2},
      {MemoryFormat::kRgba, {2, 3}, CV_8UC4, 2},
      {MemoryFormat::kBgra, {2, 3}, CV_8UC4, 2},
      {MemoryFormat::kYuva, {2, 3}, CV_8UC4, 2},
      {MemoryFormat::kInt8, {2, 3}, CV_8SC1, 2},
      {MemoryFormat::kUint16, {2, 3}, CV_16UC1, 2},
      {MemoryFormat::kInt32, {2, 3}, CV_32SC1, 2},
      {MemoryFormat::kFloat16, {2, 3}, CV_16FC1, 2},
      {MemoryFormat::kFloat32, {2, 3}, CV_32FC1, 2},
      // Only the first two dimensions are read.
      {MemoryFormat::kL, {2, 3, 7}, CV_8UC1, 2},
  };
  // The largest case, 721 rows of 640 bytes, takes half of this.
  std::vector<uint8_t> bytes(640 * 721 * 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    cv::Mat mat;
    ASSERT_TRUE(MemoryToCvMat(mat, c.format, c.shape, bytes.data()).ok());
    EXPECT_EQ(mat.type(), c.type);
    EXPECT_EQ(mat.rows, c.rows);
    EXPECT_EQ(mat.cols, static_cast<int>(c.shape[1]));
    EXPECT_EQ(mat.data, bytes.data());
    // Without a pitch argument the step must be exactly one row of elements.
    EXPECT_EQ(mat.step[0], mat.cols * mat.elemSize());
  }
}

TEST(MemoryToCvMatTest, RgbaRowStrideIsPacked) {
  std::vector<uint8_t> bytes(24);
  cv::Mat mat;
  ASSERT_TRUE(MemoryToCvMat(mat, MemoryFormat::kRgba, {2, 3}, bytes.data()).ok());
  // Three pixels of 4 bytes each.
  EXPECT_EQ(mat.step[0], 12u);
}

// Cut to 16 bits, 65536 would become 0 and 65537 would become 1, so the full values have to be
// compared with the limit.
TEST(MemoryToCvMatTest, RefusalsLeaveTheDestinationUntouched) {
  const struct {
    MemoryFormat format;
    Shape shape;
    StatusCode code;
  } cases[] = {
      {MemoryFormat::kInt64, {2, 3}, StatusCode::kUnsupported},
      {MemoryFormat::kUnknown, {2, 3}, StatusCode::kUnsupported},
      // Wrapped to 16 bits these would be small, valid-looking matrices.
      {MemoryFormat::kL, {65536, 16}, StatusCode::kInvalidMemoryShape},
      {MemoryFormat::kL, {16, 65537}, StatusCode::kInvalidMemoryShape},
      {MemoryFormat::kL, {16}, StatusCode::kInvalidMemoryShape},
      {MemoryFormat::kL, {}, StatusCode::kInvalidMemoryShape},
  };
  SetLogLevel(kLogError);
  uint8_t byte = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    // A header over a local byte gives the destination a known data pointer, so any reassignment
    // shows up as a different address.
    cv::Mat mat(1, 1, CV_8UC1, &byte);
    // The cast selects the raw-pointer overload. Null is enough because the format or shape is
    // refused before a matrix is built.
    EXPECT_EQ(MemoryToCvMat(mat, c.format, c.shape, static_cast<void*>(nullptr)), c.code);
    EXPECT_EQ(mat.data, &byte);
    Memory locked;
    EXPECT_EQ(MemoryToCvMat(mat, c.format, c.shape, locked), c.code);
    EXPECT_EQ(mat.data, &byte);
  }
  SetLogLevel(kLogInfo);
}

TEST(MemoryToCvMatTest, LockedMemoryKeepsItsRowPitch) {
  // Three rows of 4 RGB pixels at a pitch of 16 bytes: a packed step would shear row 1.
  std::vector<uint8_t> bytes(3 * 16, 0);
  // Only the first byte of each row is marked, with 10, 11 and 12, and the rest stay 0. With a
  // step of 12, row 1 would start on a 0 byte.
  for (int row = 0; row < 3; ++row) bytes[row * 16] = static_cast<uint8_t>(10 + row);
  Memory locked;
  locked.data = bytes.data();
  locked.size = 2 * 16 + 12;  // the last row needs only its own pixels
  // Only the first stride is used as the pitch; the 48 has no effect on the result.
  locked.strides = {16, 48};
  cv::Mat mat;
  ASSERT_TRUE(MemoryToCvMat(mat, MemoryFormat::kRgb, {3, 4}, locked).ok());
  EXPECT_EQ(mat.step[0], 16u);
  EXPECT_EQ(mat.data, bytes.data());
  for (int row = 0; row < 3; ++row) EXPECT_EQ(mat.at<cv::Vec3b>(row, 0)[0], 10 + row) << row;

  // Without strides the step falls back to 4 * 3 = 12 bytes, and 36 bytes hold the three rows
  // exactly.
  locked.strides = {};
  locked.size = 36;
  ASSERT_TRUE(MemoryToCvMat(mat, MemoryFormat::kRgb, {3, 4}, locked).ok());
  EXPECT_EQ(mat.step[0], 12u);
}

// Each case breaks one condition. A pitch of 8 is below the 12-byte row although 64 bytes would be
// plenty; 43 is one less than 2 * 16 + 12; 35 is one less than 3 * 12.
TEST(MemoryToCvMatTest, LockedMemoryTooSmallForItsRowsIsRefused) {
  SetLogLevel(kLogError);
  std::vector<uint8_t> bytes(64);
  const struct {
    const char* name;
    Shape strides;
    uint64_t size;
  } cases[] = {
      {"pitch shorter than a row", {8, 24}, 64},
      {"block one byte short", {16, 48}, 43},
      {"no strides, block short of packed rows", {}, 35},
  };
  for (const auto& c : cases) {
    Memory locked;
    locked.data = bytes.data();
    locked.size = c.size;
    locked.strides = c.strides;
    cv::Mat mat;
    EXPECT_EQ(MemoryToCvMat(mat, MemoryFormat::kRgb, {3, 4}, locked),
              StatusCode::kInvalidMemoryShape)
        << c.name;
    // The matrix starts empty and must still be empty, since the refusal comes before the
    // assignment.
    EXPECT_TRUE(mat.empty()) << c.name;
  }
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
