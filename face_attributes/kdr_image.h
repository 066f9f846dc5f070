// Creation, release and geometry of kdr_image records.
#ifndef FACE_ATTRIBUTES_KDR_IMAGE_H_
#define FACE_ATTRIBUTES_KDR_IMAGE_H_

#include <cstdint>

#include "face_attributes/kdr_types.h"

// Allocates the pixels of an empty record. A stride that does not cover one row of the
// format is replaced by the minimal row size; 0 or less asks for that size rounded up to 16.
int32_t kdr_image_create(kdr_image* image, int32_t width, int32_t height, int32_t stride,
                         int32_t format, int32_t rotation);
// Releases the pixels and zeroes the record; null is ignored.
void kdr_image_free(kdr_image* image);
// 12, 8, 32, 16 or 24, or -2 for an unknown format.
int32_t kdr_image_bits_per_pixel(const kdr_image* image);

// Bytes of one row of `width` pixels, or -1 for an unknown format.
int32_t kdr_image_min_row_bytes(int32_t format, int32_t width);
// True when the record's buffer holds `rows` rows of `row_bytes` bytes at its stride
// (the row length when the stride is 0).
bool kdr_image_holds_rows(const kdr_image* image, int32_t row_bytes, int32_t rows);
// True for the formats whose first plane is read as the gray image by the modules.
inline bool kdr_image_is_gray_plane(int32_t format) {
  return format == kdr_format_yuv420 || format == kdr_format_gray || format == kdr_format_nv12;
}

#endif  // FACE_ATTRIBUTES_KDR_IMAGE_H_
