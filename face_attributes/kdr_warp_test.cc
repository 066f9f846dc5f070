// The similarity warp: copies, borders, truncation toward zero and the three variants.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_warp.h"

namespace {

using ::testing::ElementsAreArray;

// The image borrows the vector's storage, so the vector must outlive it and must not be resized.
kdr_image Over(std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t stride) {
  return kdr_image{
      bytes.data(), static_cast<int32_t>(bytes.size()), w, h, kdr_format_gray, stride, 0};
}

// A 8 x 6 source whose pixel (x, y) is 10·y + x.
std::vector<uint8_t> Pattern() {
  // The values run from 0 to 57 without repeating, so a read from the wrong place shows up as a
  // wrong number.
  std::vector<uint8_t> px(8 * 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) px[y * 8 + x] = static_cast<uint8_t>(10 * y + x);
  }
  return px;
}

TEST(KdrWarp, EqualPointPairsCopyIntoASmallerDestinationOnly) {
  std::vector<uint8_t> src = Pattern();
  const kdr_image source = Over(src, 8, 6, 8);
  // A 5 x 4 destination inside a 7-byte-stride buffer of 5 rows, the rest marked.
  std::vector<uint8_t> dst(7 * 5, 0xEE);
  kdr_image destination = Over(dst, 5, 4, 7);
  // The size ends at the last pixel of the fourth row: the padding behind it need not belong to
  // the image.
  destination.size = 7 * 3 + 5;
  for (auto warp : {kdr_warp_similarity_blink, kdr_warp_similarity_smile}) {
    // Equal pairs give d = dot = 13 and cross = 0, so every numerator is a multiple of 13 and no
    // interpolation takes place. Columns 0..4 and rows 0..3 stay clear of the source's last column
    // and row.
    ASSERT_EQ(warp(&source, {1, 1}, {4, 3}, &destination, {1, 1}, {4, 3}), 0);
    std::vector<uint8_t> expected(7 * 5, 0xEE);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) expected[y * 7 + x] = static_cast<uint8_t>(10 * y + x);
    }
    EXPECT_EQ(dst, expected);
  }
}

TEST(KdrWarp, LastColumnAndRowRepeatTheOnesBeforeAndOutsideIsZero) {
  std::vector<uint8_t> src = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};  // 4 x 3
  const kdr_image source = Over(src, 4, 3, 4);
  std::vector<uint8_t> dst(5 * 4, 0xEE);
  kdr_image destination = Over(dst, 5, 4, 5);
  ASSERT_EQ(kdr_warp_similarity_blink(&source, {0, 0}, {2, 2}, &destination, {0, 0}, {2, 2}), 0);
  // The map is the identity, yet source pixel 23 at (3, 2) comes out as 12: both indices step back
  // to (2, 1) and the fractions are 0. Column 4 and row 3 fall outside the source.
  EXPECT_THAT(dst, ElementsAreArray({0,  1,  2,  2,  0,  //
                                     10, 11, 12, 12, 0,  //
                                     10, 11, 12, 12, 0,  //
                                     0,  0,  0,  0,  0}));
}

TEST(KdrWarp, HalfScaleInterpolatesAndTruncatesTowardZero) {
  // Destination (0,0)..(4,0) onto source x = 1 + u / 2.
  std::vector<uint8_t> src = {0, 100, 200, 250, 0, 100, 200, 250};
  const kdr_image source = Over(src, 4, 2, 4);
  std::vector<uint8_t> dst(5, 0xEE);
  kdr_image destination = Over(dst, 5, 1, 5);
  // Here d = 16, dot = 8 and both centres are (2, 0), so X = 16 + 8·u. For u = 1 that is 24,
  // column 1 with fx = 8: 100 + 100 · 8 / 16 = 150. For u = 4 it is 48, the last column, which
  // returns the 200 before it.
  ASSERT_EQ(kdr_warp_similarity_blink(&source, {1, 0}, {3, 0}, &destination, {0, 0}, {4, 0}), 0);
  EXPECT_THAT(dst, ElementsAreArray({100, 150, 200, 225, 200}));

  // Source points (-1, 0), (0, 0) for (0, 0), (2, 0): pixel 0 lands at x = -2 / 4, which
  // truncates to column 0 with fx = -2, inside the image: 100 + (100 · -2) / 4 = 50.
  std::vector<uint8_t> two = {100, 200, 100, 200};
  const kdr_image narrow = Over(two, 2, 2, 2);
  std::vector<uint8_t> out(3, 0xEE);
  kdr_image line = Over(out, 3, 1, 3);
  // The source midpoint −0.5 rounds up to 0 and the destination centre is 1, so with dot = 2 the
  // numerators are 2·(u − 1): −2, 0 and 2.
  ASSERT_EQ(kdr_warp_similarity_smile(&narrow, {-1, 0}, {0, 0}, &line, {0, 0}, {2, 0}), 0);
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(out[1], 100);  // x = 0, fx = 0
  EXPECT_EQ(out[2], 150);  // x = 2 / 4 = 0, fx = 2
}

TEST(KdrWarp, CoincidentDestinationPoints) {
  std::vector<uint8_t> src = Pattern();
  const kdr_image source = Over(src, 8, 6, 8);
  std::vector<uint8_t> dst(4, 0xEE);
  kdr_image destination = Over(dst, 2, 2, 2);
  // The same degenerate input gets a different result from each variant. Callers depend on the
  // difference, and in no case may a byte be written.
  EXPECT_EQ(kdr_warp_similarity_blink(&source, {1, 1}, {4, 3}, &destination, {1, 1}, {1, 1}),
            kdr_err_invalid_status);
  EXPECT_EQ(kdr_warp_similarity_smile(&source, {1, 1}, {4, 3}, &destination, {1, 1}, {1, 1}), 0);
  EXPECT_THAT(dst, ElementsAreArray({0xEE, 0xEE, 0xEE, 0xEE}));
  // The row pointers lead into the same buffer, so the final check covers the eye variant's writes
  // too.
  uint8_t* rows[2] = {dst.data(), dst.data() + 2};
  EXPECT_EQ(kdr_warp_similarity_eye(src.data(), 8, 6, {1, 1}, {4, 3}, rows, 2, 2, {1, 1}, {1, 1}),
            kdr_err_invalid_argument);
  EXPECT_THAT(dst, ElementsAreArray({0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(KdrWarp, DestinationPointsOneApartNeedNoDivisionByZero) {
  // d = 1: (d·d) >> 4 is 0, and so is every (fx·fy) >> 4.
  std::vector<uint8_t> src = Pattern();
  const kdr_image source = Over(src, 8, 6, 8);
  std::vector<uint8_t> dst(3 * 2, 0xEE);
  kdr_image destination = Over(dst, 3, 2, 3);
  // Both midpoints, 2.5 and 0.5, round up by the same half, so the shift between the pairs stays
  // exactly 2. Any remainder by 1 is 0, which leaves p00 alone.
  ASSERT_EQ(kdr_warp_similarity_smile(&source, {2, 2}, {3, 2}, &destination, {0, 0}, {1, 0}), 0);
  // Centres (3, 2) and (1, 0): destination (u, v) reads source (u + 2, v + 2).
  EXPECT_THAT(dst, ElementsAreArray({22, 23, 24, 32, 33, 34}));
}

TEST(KdrWarp, OnePixelSourceReadsOnlyThatPixel) {
  std::vector<uint8_t> src = {77};
  const kdr_image source = Over(src, 1, 1, 1);
  std::vector<uint8_t> dst(4, 0xEE);
  kdr_image destination = Over(dst, 2, 2, 2);
  // Only destination (0, 0) lands inside. There the neighbour indices fall back to the pixel
  // itself, so all differences are 0 and 77 passes through.
  ASSERT_EQ(kdr_warp_similarity_blink(&source, {0, 0}, {1, 0}, &destination, {0, 0}, {1, 0}), 0);
  EXPECT_THAT(dst, ElementsAreArray({77, 0, 0, 0}));
}

TEST(KdrWarp, OtherFormatsAndShortBuffers) {
  std::vector<uint8_t> src = Pattern();
  // Two pixels of 4 bytes fill the 8-byte stride, so the buffer fits the format and the refusal
  // comes from the format alone.
  kdr_image source = Over(src, 2, 6, 8);
  source.format = kdr_format_rgbx;
  std::vector<uint8_t> dst(4, 0xEE);
  kdr_image destination = Over(dst, 2, 2, 2);
  EXPECT_EQ(kdr_warp_similarity_smile(&source, {0, 0}, {1, 0}, &destination, {0, 0}, {1, 0}),
            kdr_err_not_supported);
  source = Over(src, 8, 6, 8);
  // The warp would read only the first rows here, but the check asks for all 48 bytes of the
  // declared height.
  source.size = 40;  // six rows of 8 do not fit
  EXPECT_EQ(kdr_warp_similarity_blink(&source, {0, 0}, {1, 0}, &destination, {0, 0}, {1, 0}),
            kdr_err_invalid_argument);
}

TEST(KdrSimilarity, EyeVariantDrawsBothPairsTowardTheirCentres) {
  // The destination's odd and negative coordinates exercise the rounding: the pair goes from (−4,
  // 5)-(76, 85) to (16, 25)-(56, 65) and then to (26, 35)-(46, 55), with its centre unchanged.
  const kdr_similarity m = kdr_similarity_make_reduced({0, 0}, {160, 160}, {-4, 5}, {76, 85});
  // 12800² and 3200² are above 6,000,000, 800² is not: two halvings.
  EXPECT_EQ(m.d, 800);
  EXPECT_EQ(m.cd.x, 36);
  EXPECT_EQ(m.cd.y, 45);
  EXPECT_EQ(m.cs.x, 80);
  EXPECT_EQ(m.cs.y, 80);
  // Destination (26, 35)-(46, 55) and source (60, 60)-(100, 100).
  EXPECT_EQ(m.dot, 20 * 40 + 20 * 40);
  // Both pairs run along the same diagonal, so there is no rotation. The scale survives the
  // reduction: 1600 / 800 is 2, as is 160 / 80 before it.
  EXPECT_EQ(m.cross, 0);
  // Without the reduction d keeps the full squared length, 80² + 80².
  const kdr_similarity plain = kdr_similarity_make({0, 0}, {160, 160}, {-4, 5}, {76, 85});
  EXPECT_EQ(plain.d, 12800);
}

}  // namespace
