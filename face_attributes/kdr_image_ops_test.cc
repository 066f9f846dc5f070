// Gray conversion, subsampling and mirroring, bit for bit.
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_image_ops.h"

namespace {

using ::testing::ElementsAreArray;

// An image over caller memory (not created by the library).
kdr_image Over(std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t stride, int32_t format) {
  // The record only borrows the vector's bytes: the vector must outlive it without reallocating,
  // and the record must not be passed to kdr_image_free.
  return kdr_image{bytes.data(), static_cast<int32_t>(bytes.size()), w, h, format, stride, 0};
}

// Joins the first row_bytes of each row and leaves the padding out, so expectations need not know
// the stride. The image must have a real stride, since 0 would repeat the first row.
std::vector<uint8_t> Rows(const kdr_image& image, int32_t row_bytes) {
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < image.height; ++r) {
    out.insert(out.end(), image.data + r * image.stride, image.data + r * image.stride + row_bytes);
  }
  return out;
}

TEST(KdrSampleGray, FourBytePixelsUseTwoDifferentFormulas) {
  struct Case {
    uint8_t b0, b1, b2;
    uint8_t factor1, factor2;
  };
  // White and black pin the ends of both ranges, 0..255 and 16..234; the third case has three
  // different bytes, so swapped weights would show.
  const Case cases[] = {
      {255, 255, 255, 255, 234},  // ((66·255 + 128·256 + 25·255) >> 8) + 16
      {0, 0, 0, 0, 16},
      {10, 20, 30, 18, 32},  // (770 + 3000 + 870 + 128) >> 8; ((660 + 2688 + 750) >> 8) + 16
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(2 * 2 * 4);
    for (int i = 0; i < 4; ++i) {
      px[4 * i] = c.b0;
      px[4 * i + 1] = c.b1;
      px[4 * i + 2] = c.b2;
      // The fourth byte takes no part in either formula; a non-zero value would reveal it if it
      // did.
      px[4 * i + 3] = 99;
    }
    kdr_image source = Over(px, 2, 2, 8, kdr_format_rgbx);
    // A rotation other than the 0 of a new record shows that it is copied from the source.
    source.rotation = 270;
    // Both must start zeroed, because the gray conversion releases whatever the destination holds
    // before building it.
    kdr_image one{}, two{};
    ASSERT_EQ(kdr_image_sample_gray(&one, &source, 1), 0);
    ASSERT_EQ(kdr_image_sample_gray(&two, &source, 2), 0);
    EXPECT_EQ(one.format, kdr_format_gray);
    EXPECT_EQ(one.stride, 16);
    EXPECT_EQ(one.rotation, 270);
    EXPECT_EQ(one.data[0], c.factor1);
    // Index 17 is row 1, column 1: a width of 2 is padded to stride 16.
    EXPECT_EQ(one.data[17], c.factor1);
    EXPECT_EQ(two.width, 1);
    EXPECT_EQ(two.data[0], c.factor2);
    kdr_image_free(&one);
    kdr_image_free(&two);
  }
}

TEST(KdrSampleGray, LumaPlanesAndEvenBytes) {
  // 4 x 4 format 0 (luma 0..15, then chroma), factor 2: bytes 0, 2 of rows 0, 2.
  std::vector<uint8_t> yuv(4 * 4 * 3 / 2, 200);
  // Luma values equal their offsets and the chroma stays 200, so a read past the first plane would
  // stand out.
  for (int i = 0; i < 16; ++i) yuv[i] = static_cast<uint8_t>(i);
  kdr_image source = Over(yuv, 4, 4, 4, kdr_format_yuv420);
  kdr_image gray{};
  ASSERT_EQ(kdr_image_sample_gray(&gray, &source, 2), 0);
  EXPECT_EQ(gray.width, 2);
  EXPECT_EQ(gray.height, 2);
  EXPECT_THAT(Rows(gray, 2), ElementsAreArray({0, 2, 8, 10}));
  // The same destination is rebuilt for another size.
  ASSERT_EQ(kdr_image_sample_gray(&gray, &source, 1), 0);
  EXPECT_EQ(gray.stride, 16);
  EXPECT_THAT(Rows(gray, 4),
              ElementsAreArray({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  kdr_image_free(&gray);

  // Format 4: the even bytes are luma.
  std::vector<uint8_t> yuyv = {1, 90, 2, 91, 3, 92, 4, 93, 5, 94, 6, 95, 7, 96, 8, 97};
  // The record released above is zeroed and can serve as a destination again.
  source = Over(yuyv, 4, 2, 8, kdr_format_yuyv);
  ASSERT_EQ(kdr_image_sample_gray(&gray, &source, 1), 0);
  EXPECT_THAT(Rows(gray, 4), ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(kdr_image_sample_gray(&gray, &source, 2), 0);
  // Two rows at factor 2 leave one, and bytes 0 and 4 of it hold 1 and 3.
  EXPECT_THAT(Rows(gray, 2), ElementsAreArray({1, 3}));
  kdr_image_free(&gray);
}

TEST(KdrSampleGray, Refusals) {
  std::vector<uint8_t> px(64, 1);
  kdr_image gray{};
  kdr_image source = Over(px, 4, 4, 12, kdr_format_rgb);
  EXPECT_EQ(kdr_image_sample_gray(&gray, &source, 1), kdr_err_not_supported);
  // As format 2 the same record is valid, so each of the next three calls has just one reason to
  // fail.
  source.format = kdr_format_gray;
  EXPECT_EQ(kdr_image_sample_gray(&gray, &source, 0), kdr_err_invalid_argument);
  EXPECT_EQ(kdr_image_sample_gray(nullptr, &source, 1), kdr_err_invalid_argument);
  EXPECT_EQ(kdr_image_sample_gray(&gray, nullptr, 1), kdr_err_invalid_argument);
  // Row 2 would start at byte 24, already beyond these 20.
  source.size = 20;  // rows of 12 bytes at stride 12 need 4 x 12 bytes
  source.stride = 12;
  EXPECT_EQ(kdr_image_sample_gray(&gray, &source, 1), kdr_err_invalid_argument);
  source.data = nullptr;
  EXPECT_EQ(kdr_image_sample_gray(&gray, &source, 1), kdr_err_invalid_argument);
  // The refusals come before the destination is prepared, so it is still empty.
  EXPECT_EQ(gray.data, nullptr);
}

TEST(KdrSubsampleBytes, StepsAndStrides) {
  std::vector<uint8_t> src(5 * 7);
  // Each byte holds its own offset, so the expected values read as source positions.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  struct Case {
    int32_t row_bytes, rows, src_stride, col, row, dst_stride;
    std::vector<uint8_t> expected;
  };
  // In the first case 7 / 3 and 5 / 2 both give 2, and source row 2 starts at byte 14. The second
  // has a destination stride of 8 for 6 bytes, so two bytes per row must stay 0. In the third, 5 /
  // 5 leaves a single row and 7 / 2 gives three bytes, dropping byte 6.
  const Case cases[] = {
      {7, 5, 0, 3, 2, 0, {0, 3, 14, 17}},  // 2 bytes of 2 rows
      {6, 2, 7, 1, 1, 8, {0, 1, 2, 3, 4, 5, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
      {7, 5, 7, 2, 5, 0, {0, 2, 4}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(c.expected.size(), 0);
    ASSERT_EQ(kdr_subsample_bytes(dst.data(), c.dst_stride, src.data(), c.row_bytes, c.rows,
                                  c.src_stride, c.col, c.row),
              0);
    EXPECT_EQ(dst, c.expected);
  }
  // One byte is enough as a destination, because the step checks return before anything is
  // written.
  uint8_t byte = 0;
  EXPECT_EQ(kdr_subsample_bytes(&byte, 0, src.data(), 7, 5, 0, 0, 1), -3);
  EXPECT_EQ(kdr_subsample_bytes(&byte, 0, src.data(), 7, 5, 0, 1, 0), -3);
  EXPECT_EQ(kdr_subsample_bytes(nullptr, 0, src.data(), 7, 5, 0, 1, 1), -3);
}

TEST(KdrImageMirror, EveryFormat) {
  std::vector<uint8_t> gray = {1, 2, 3, 4, 5, 6, 7, 8};
  kdr_image image = Over(gray, 4, 2, 4, kdr_format_gray);
  ASSERT_EQ(kdr_image_mirror(&image), 0);
  EXPECT_THAT(gray, ElementsAreArray({4, 3, 2, 1, 8, 7, 6, 5}));

  std::vector<uint8_t> rgbx = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 77};  // stride 13
  // Three pixels leave the middle one in place, and the padding byte 77 must survive.
  image = Over(rgbx, 3, 1, 13, kdr_format_rgbx);
  ASSERT_EQ(kdr_image_mirror(&image), 0);
  EXPECT_THAT(rgbx, ElementsAreArray({9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4, 77}));

  // 4 x 2 format 0 with stride 5: luma rows byte by byte, the chroma row in pairs.
  std::vector<uint8_t> yuv = {1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 20, 21, 30, 31, 0};
  image = Over(yuv, 4, 2, 5, kdr_format_yuv420);
  ASSERT_EQ(kdr_image_mirror(&image), 0);
  EXPECT_THAT(yuv, ElementsAreArray({4, 3, 2, 1, 0, 8, 7, 6, 5, 0, 30, 31, 20, 21, 0}));

  // Format 4 is outside the formats kdr_image_mirror accepts, so it is refused despite a large
  // enough buffer.
  std::vector<uint8_t> yuyv(16, 3);
  image = Over(yuyv, 4, 2, 8, kdr_format_yuyv);
  EXPECT_EQ(kdr_image_mirror(&image), kdr_err_not_supported);
}

}  // namespace
