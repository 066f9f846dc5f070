/*
 * Checks CopyMemory on host blocks whose bytes start as a guard value, so a byte that was never
 * written can be told from a copied one. Each test builds a source and a destination, fills the
 * source with values derived from position, copies, then compares bytes by offset. The cases cover
 * differing row pitches, slice padding, the single-piece path and the early exits.
 */
#include "memory/memory_copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace varkon {
namespace {

constexpr uint8_t kGuard = 0xee;

// A block with a guard zone after its size, so writes past it show.
struct Block {
  // memory.data points into bytes, so bytes must not be resized, nor the Block copied, while
  // memory is in use. memory.size leaves out the 256 guard bytes, which CopyMemory therefore has
  // no knowledge of.
  Block(uint64_t size, Shape strides) : bytes(size + 256, kGuard) {
    memory.data = bytes.data();
    memory.size = size;
    memory.strides = std::move(strides);
  }
  uint8_t at(uint64_t offset) const { return bytes[offset]; }
  bool GuardIntact() const {
    for (uint64_t i = memory.size; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  Memory memory;
};

// Neighbouring rows differ by 7 at the same column, so a row read from the wrong offset shows up.
// Values wrap at 256 and can equal kGuard, for example at row 34, column 0.
uint8_t Pattern(uint64_t row, uint64_t column) { return static_cast<uint8_t>(row * 7 + column); }

// rows x width pixels at the given pitch, the rest of each row left as it was.
void FillRows(Block& block, uint64_t rows, uint64_t width, uint64_t pitch) {
  for (uint64_t r = 0; r < rows; ++r) {
    // The size check cuts the last row short when the block ends inside it: with size 1384320 and
    // pitch 1280, row 1081 gets only 640 bytes.
    for (uint64_t c = 0; c < width && r * pitch + c < block.memory.size; ++c) {
      block.bytes[r * pitch + c] = Pattern(r, c);
    }
  }
}

TEST(CopyMemoryTest, RowsMoveBetweenPitchLayoutsBothWays) {
  struct Case {
    const char* name;
    uint64_t rows;   // rows of the frame, chroma included
    uint64_t width;  // bytes of a row
    uint64_t src_pitch;
    uint64_t dst_pitch;
    uint64_t src_size;
    uint64_t dst_size;
  };
  // NV12 adds half as many chroma rows, rounded up: 720 + 360 = 1080, 1080 + 540 = 1620 and 721 +
  // 361 = 1082.
  const Case cases[] = {
      {"720 rows, pitch 1280 to 1536", 720, 1280, 1280, 1536, 720 * 1280, 720 * 1536},
      {"720 rows, pitch 1536 to 1280", 720, 1280, 1536, 1280, 720 * 1536, 720 * 1280},
      {"nv12 720p, pitch 1280 to 1536", 1080, 1280, 1280, 1536, 1080 * 1280, 1080 * 1536},
      {"nv12 720p, pitch 1536 to 1280", 1080, 1280, 1536, 1280, 1080 * 1536, 1080 * 1280},
      {"nv12 1080p, pitch 1920 to 2048", 1620, 1920, 1920, 2048, 1620 * 1920, 1620 * 2048},
      // 721 luma rows: the frame ends in the middle of its last chroma row.
      {"odd nv12, pitch 1280 to 1536", 1082, 1280, 1280, 1536, 1384320, 1081 * 1536 + 640},
      {"odd nv12, pitch 1536 to 1280", 1082, 1280, 1536, 1280, 1081 * 1536 + 640, 1384320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rounded up so that a partial last row still counts: 1384320 / 1280 is 1081.5, giving 1082
    // rows. The slice pitch built from it then spans the whole frame as one slice.
    const uint64_t src_rows = (c.src_size + c.src_pitch - 1) / c.src_pitch;
    const uint64_t dst_rows = (c.dst_size + c.dst_pitch - 1) / c.dst_pitch;
    Block src(c.src_size, {c.src_pitch, c.src_pitch * src_rows});
    Block dst(c.dst_size, {c.dst_pitch, c.dst_pitch * dst_rows});
    FillRows(src, c.rows, c.width, c.src_pitch);
    CopyMemory(src.memory, dst.memory);
    bool rows_equal = true;
    // Stops at the first wrong row, so a broken copy reports one failure per case instead of one
    // per byte.
    for (uint64_t r = 0; r < c.rows && rows_equal; ++r) {
      for (uint64_t col = 0; col < c.width; ++col) {
        // Past the end of either block there is nothing to compare; in the odd frames this ends
        // the last row at column 640.
        if (r * c.dst_pitch + col >= c.dst_size || r * c.src_pitch + col >= c.src_size) break;
        if (dst.at(r * c.dst_pitch + col) != Pattern(r, col)) {
          ADD_FAILURE() << "row " << r << " column " << col;
          rows_equal = false;
          break;
        }
      }
    }
    // Padding of a wider destination is not written.
    if (c.dst_pitch > c.width) {
      // Probes the first padding byte of row 0 only.
      EXPECT_EQ(dst.at(c.width), kGuard);
    }
    EXPECT_TRUE(dst.GuardIntact());
  }
}

TEST(CopyMemoryTest, SlicesOfBothSidesRunInStep) {
  // Two slices of 3 rows of 4 bytes: source packed, destination with row and slice
  // padding; with and without the total size as a third stride.
  const struct {
    const char* name;
    Shape src_strides;
    Shape dst_strides;
  } cases[] = {
      {"row and slice pitches", {4, 12}, {5, 20}},
      {"row, slice and total", {4, 12, 24}, {5, 20, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block src(24, c.src_strides);
    Block dst(2 * 20, c.dst_strides);
    // Values run from 1 to 24, so none can be mistaken for the guard.
    for (uint64_t i = 0; i < 24; ++i) src.bytes[i] = static_cast<uint8_t>(i + 1);
    CopyMemory(src.memory, dst.memory);
    for (uint64_t slice = 0; slice < 2; ++slice) {
      for (uint64_t row = 0; row < 3; ++row) {
        for (uint64_t col = 0; col < 4; ++col) {
          // For slice 1, row 2, column 3 the destination offset is 20 + 10 + 3 = 33 and the source
          // offset 12 + 8 + 3 = 23, holding 24.
          EXPECT_EQ(dst.at(slice * 20 + row * 5 + col), src.at(slice * 12 + row * 4 + col))
              << slice << "/" << row << "/" << col;
        }
        EXPECT_EQ(dst.at(slice * 20 + row * 5 + 4), kGuard);
      }
      // The fourth row of each destination slice has no source row.
      EXPECT_EQ(dst.at(slice * 20 + 15), kGuard);
    }
    EXPECT_TRUE(dst.GuardIntact());
  }
}

TEST(CopyMemoryTest, EqualOrMissingStridesCopyTheSmallerSizeInOnePiece) {
  const struct {
    const char* name;
    uint64_t src_size;
    Shape src_strides;
    uint64_t dst_size;
    Shape dst_strides;
    // The smaller of the two sizes, whichever side it is on.
    uint64_t copied;
  } cases[] = {
      {"equal strides, larger source", 100, {10, 100}, 60, {10, 100}, 60},
      {"equal strides, larger destination", 60, {10, 100}, 100, {10, 100}, 60},
      {"source without strides", 50, {}, 100, {16, 64}, 50},
      {"destination without strides", 100, {16, 64}, 40, {}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block src(c.src_size, c.src_strides);
    for (uint64_t i = 0; i < c.src_size; ++i) src.bytes[i] = static_cast<uint8_t>(i);
    Block dst(c.dst_size, c.dst_strides);
    CopyMemory(src.memory, dst.memory);
    for (uint64_t i = 0; i < c.copied; ++i) ASSERT_EQ(dst.at(i), static_cast<uint8_t>(i)) << i;
    // Covers both the uncopied tail of a larger destination and the guard zone behind it. Source
    // values stay below 100, so a stray copied byte cannot pass for the guard.
    for (uint64_t i = c.copied; i < dst.bytes.size(); ++i) ASSERT_EQ(dst.at(i), kGuard) << i;
  }
}

TEST(CopyMemoryTest, SameRecordAndZeroPitchesCopyNothing) {
  Block block(16, {4, 16});
  block.bytes[0] = 1;
  // The same Memory object on both sides returns on the address comparison, before sizes or
  // strides are read.
  CopyMemory(block.memory, block.memory);
  EXPECT_EQ(block.at(0), 1);
  // The stride lists must differ here, since equal ones would take the single-piece path, which
  // ignores the pitch values.
  Block src(16, {0, 16});
  Block dst(16, {4, 16});
  CopyMemory(src.memory, dst.memory);
  EXPECT_TRUE(
      std::all_of(dst.bytes.begin(), dst.bytes.end(), [](uint8_t b) { return b == kGuard; }));
}

}  // namespace
}  // namespace varkon
