/*
 * Allocates and frees image buffers and answers size questions about them. Creation works out the
 * bytes per row from the format, settles the stride and total size, and only then allocates and
 * fills in the record. Failures in creation are logged with a fixed line number and returned as a
 * negative code. A record must start zeroed, and freeing returns it to that state.
 */
#include "face_attributes/kdr_image.h"

#include <cstring>

#include "face_attributes/kdr_alloc.h"
#include "face_attributes/kdr_log.h"

namespace {

constexpr char kCreate[] = "kdr_image_create";

// These formats take half as many bytes again as their full-size first plane, hence the 3 / 2 in
// the size.
bool IsFourTwoZero(int32_t format) {
  return format == kdr_format_yuv420 || format == kdr_format_yuv420_other ||
         format == kdr_format_nv12;
}

}  // namespace

// Gives -1 for an unknown format, which kdr_image_create relies on. For the 4:2:0 formats this is
// a row of the first plane only.
int32_t kdr_image_min_row_bytes(int32_t format, int32_t width) {
  switch (format) {
    case kdr_format_yuv420:
    case kdr_format_yuv420_other:
    case kdr_format_gray:
    case kdr_format_nv12:
      return width;
    case kdr_format_rgbx:
      return 4 * width;
    case kdr_format_yuyv:
      return 2 * width;
    case kdr_format_rgb:
    case kdr_format_bgr:
      return 3 * width;
    default:
      return -1;
  }
}

bool kdr_image_holds_rows(const kdr_image* image, int32_t row_bytes, int32_t rows) {
  if (image == nullptr || image->data == nullptr || row_bytes < 0 || rows < 0) return false;
  if (rows == 0 || row_bytes == 0) return true;
  // A stride of zero or less is read as tightly packed rows.
  const int64_t stride = image->stride > 0 ? image->stride : row_bytes;
  if (stride < row_bytes) return false;
  // The last row needs no padding: 3 rows of 20 bytes at stride 24 need 24 * 2 + 20 = 68 bytes.
  return stride * (rows - 1) + row_bytes <= static_cast<int64_t>(image->size);
}

// No field is written until every check and the allocation have succeeded, so a refused call
// leaves the image as it was.
int32_t kdr_image_create(kdr_image* image, int32_t width, int32_t height, int32_t stride,
                         int32_t format, int32_t rotation) {
  if (image == nullptr) return kdr_log_exception(kCreate, 111, kdr_err_invalid_argument, "");
  if (image->data != nullptr) {
    return kdr_log_exception(kCreate, 114, kdr_err_invalid_argument, "");
  }
  if (width <= 0 || height <= 0) {
    return kdr_log_exception(kCreate, 116, kdr_err_invalid_argument,
                             "from width > 0 && height > 0");
  }
  const bool even = format == kdr_format_yuv420 || format == kdr_format_nv12;
  const int32_t stored_width = even ? width & ~1 : width;
  // Uses the width as given, not the rounded one, so the odd last column still has room.
  const int32_t min_row = kdr_image_min_row_bytes(format, width);
  int64_t row = stride;
  // A kept stride must cover a row of the format, or the buffer would be too small for
  // the rows that later reads and writes reach.
  if (stride <= 0 || stride <= stored_width || (min_row > 0 && stride < min_row)) {
    if (min_row < 0) return kdr_log_exception(kCreate, 134, kdr_err_invalid_argument, "");
    // Only a defaulted stride is padded to a multiple of 16: a 40-byte row becomes 48, while a
    // requested stride of 20 becomes exactly 40.
    row = stride <= 0 ? (static_cast<int64_t>(min_row) + 15) / 16 * 16 : min_row;
  }
  const int64_t size = IsFourTwoZero(format) ? row * height * 3 / 2 : row * height;
  // Checked in 64 bits before the casts below narrow both values.
  if (row > INT32_MAX || size > INT32_MAX) {
    return kdr_log_exception(kCreate, 135, kdr_err_invalid_argument,
                             "from image->size fits in 32 bits");
  }
  auto* data = static_cast<uint8_t*>(kdr_malloc(static_cast<size_t>(size)));
  if (data == nullptr) {
    return kdr_log_exception(kCreate, 137, kdr_err_nomem,
                             "from image->data = (uint8_t*)malloc(image->size)");
  }
  image->data = data;
  image->size = static_cast<int32_t>(size);
  image->width = stored_width;
  image->height = even ? height & ~1 : height;
  image->format = format;
  image->stride = static_cast<int32_t>(row);
  image->rotation = rotation;
  return kdr_success;
}

void kdr_image_free(kdr_image* image) {
  if (image == nullptr) return;
  kdr_free(image->data);
  // Clearing the data pointer is what lets kdr_image_create accept the same record again.
  std::memset(image, 0, sizeof *image);
}

// Errors are negative, so callers must check the sign before using the result as a bit count.
int32_t kdr_image_bits_per_pixel(const kdr_image* image) {
  if (image == nullptr) return kdr_err_invalid_argument;
  switch (image->format) {
    case kdr_format_yuv420:
    case kdr_format_yuv420_other:
    case kdr_format_nv12:
      return 12;
    case kdr_format_gray:
      return 8;
    case kdr_format_rgbx:
      return 32;
    case kdr_format_yuyv:
      return 16;
    case kdr_format_rgb:
    case kdr_format_bgr:
      return 24;
    default:
      return kdr_err_not_supported;
  }
}
