/*
 * Turns camera images into tightly defined gray ones, picks bytes out of a plane and mirrors
 * images in place, all in integer arithmetic. kdr_image_sample_gray checks the source first, then
 * has PrepareGray reuse or rebuild the destination, and only then writes pixels. One- and two-byte
 * formats go through kdr_subsample_bytes, while four-byte pixels are weighted in a loop of its
 * own. kdr_image_mirror stands apart and needs no second buffer. Failures come back as codes.
 */
#include "face_attributes/kdr_image_ops.h"

#include <algorithm>
#include <cstring>

#include "face_attributes/kdr_image.h"

namespace {

bool IsLumaFirst(int32_t format) {
  return format == kdr_format_yuv420 || format == kdr_format_yuv420_other ||
         format == kdr_format_gray || format == kdr_format_nv12;
}

// Gives `destination` a format-2 buffer of width x height unless it has one already.
int32_t PrepareGray(kdr_image* destination, int32_t width, int32_t height) {
  // The stride is not compared, so a matching buffer with wider rows is reused and keeps its
  // stride; writers must step by destination->stride, not by the width.
  const bool fits = destination->data != nullptr && destination->width == width &&
                    destination->height == height && destination->format == kdr_format_gray &&
                    kdr_image_holds_rows(destination, width, height);
  if (fits) return kdr_success;
  // Releasing first zeroes the record, which kdr_image_create expects. Stride 0 then pads rows to
  // a multiple of 16, so a width of 4 gets stride 16.
  kdr_image_free(destination);
  return kdr_image_create(destination, width, height, 0, kdr_format_gray, 0);
}

}  // namespace

// Incomplete steps at the end are dropped: 7 bytes at step 3 give 2 bytes (0 and 3), although byte
// 6 exists. No buffer size is known here, so the caller must have checked both buffers.
int32_t kdr_subsample_bytes(uint8_t* destination, int32_t destination_stride, const uint8_t* source,
                            int32_t source_row_bytes, int32_t rows, int32_t source_stride,
                            int32_t column_step, int32_t row_step) {
  if (column_step < 1 || row_step < 1) return kdr_err_invalid_argument;
  if (destination == nullptr || source == nullptr) return kdr_err_invalid_argument;
  if (source_row_bytes < 0 || rows < 0) return kdr_err_invalid_argument;
  const int32_t out_row = source_row_bytes / column_step;
  const int32_t out_rows = rows / row_step;
  // 64-bit strides keep the row offsets below from overflowing 32 bits.
  const int64_t in_stride = source_stride == 0 ? source_row_bytes : source_stride;
  const int64_t out_stride = destination_stride == 0 ? out_row : destination_stride;
  for (int32_t i = 0; i < out_rows; ++i) {
    const uint8_t* in = source + in_stride * i * row_step;
    uint8_t* out = destination + out_stride * i;
    if (column_step == 1) {
      std::memcpy(out, in, static_cast<size_t>(out_row));
    } else {
      for (int32_t j = 0; j < out_row; ++j) out[j] = in[static_cast<int64_t>(j) * column_step];
    }
  }
  return kdr_success;
}

int32_t kdr_image_sample_gray(kdr_image* destination, const kdr_image* source, int32_t factor) {
  if (destination == nullptr || source == nullptr || source->data == nullptr || factor < 1) {
    return kdr_err_invalid_argument;
  }
  const int32_t format = source->format;
  // 0 marks a format without a gray conversion.
  const int32_t bytes_per_pixel = format == kdr_format_rgbx   ? 4
                                  : format == kdr_format_yuyv ? 2
                                  : IsLumaFirst(format)       ? 1
                                                              : 0;
  if (bytes_per_pixel == 0) return kdr_err_not_supported;
  if (source->width < 0 || source->height < 0 ||
      !kdr_image_holds_rows(source, bytes_per_pixel * source->width, source->height)) {
    return kdr_err_invalid_argument;
  }
  const int32_t width = source->width / factor;
  const int32_t height = source->height / factor;
  if (const int32_t code = PrepareGray(destination, width, height); code != kdr_success) {
    return code;
  }
  // Set after PrepareGray, because a new record starts with rotation 0 and a reused one may carry
  // an older value.
  destination->rotation = source->rotation;
  const int32_t in_stride = source->stride > 0 ? source->stride : bytes_per_pixel * source->width;
  const uint8_t* in = source->data;
  uint8_t* out = destination->data;
  if (bytes_per_pixel == 1) {
    // This length includes the padding after the last row, so the single copy needs a source size
    // that covers it; otherwise the row-wise path copies just the pixels.
    const int64_t whole = static_cast<int64_t>(in_stride) * height;
    if (factor == 1 && in_stride == destination->stride && whole <= source->size) {
      std::memcpy(out, in, static_cast<size_t>(whole));
      return kdr_success;
    }
    return kdr_subsample_bytes(out, destination->stride, in, source->width, source->height,
                               in_stride, factor, factor);
  }
  if (bytes_per_pixel == 2) {
    // Luma sits in the even bytes, hence the doubled row length and step: width 4 at factor 2
    // reads bytes 0 and 4 of 8.
    return kdr_subsample_bytes(out, destination->stride, in, 2 * source->width, source->height,
                               in_stride, 2 * factor, factor);
  }
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = in + static_cast<int64_t>(in_stride) * r * factor;
    uint8_t* dst = out + static_cast<int64_t>(destination->stride) * r;
    for (int32_t c = 0; c < width; ++c) {
      const uint8_t* p = row + static_cast<int64_t>(4) * c * factor;
      // The first weights add up to 256 and keep the full range, 255 staying 255. The second add
      // up to 219 plus 16, so white becomes 234 and black 16; the + 1 inside 128 * (p[1] + 1) is
      // the rounding half. Neither can leave a byte's range.
      dst[c] = factor == 1
                   ? static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8)
                   : static_cast<uint8_t>(((66 * p[0] + 128 * (p[1] + 1) + 25 * p[2]) >> 8) + 16);
    }
  }
  return kdr_success;
}

int32_t kdr_image_mirror(kdr_image* image) {
  if (image == nullptr || image->data == nullptr) return kdr_err_invalid_argument;
  const int32_t format = image->format;
  const bool four_two_zero = format == kdr_format_yuv420 || format == kdr_format_nv12;
  if (format != kdr_format_gray && format != kdr_format_rgbx && !four_two_zero) {
    return kdr_err_not_supported;
  }
  const int32_t pixel = format == kdr_format_rgbx ? 4 : 1;
  const int32_t w = image->width, h = image->height;
  const int32_t chroma_rows = four_two_zero ? h / 2 : 0;
  if (w < 0 || h < 0) return kdr_err_invalid_argument;
  const int64_t stride = image->stride > 0 ? image->stride : static_cast<int64_t>(pixel) * w;
  // Luma and chroma rows are checked together before the first swap, so a refused image stays
  // unchanged.
  if (!kdr_image_holds_rows(image, pixel * w, h + chroma_rows)) return kdr_err_invalid_argument;
  // Swaps whole units from both ends inwards, keeping the byte order inside each. The middle unit
  // of an odd count stays, and row padding is not touched.
  auto reverse_units = [](uint8_t* row, int32_t units, int32_t unit) {
    for (int32_t a = 0, b = units - 1; a < b; ++a, --b) {
      std::swap_ranges(row + a * unit, row + (a + 1) * unit, row + b * unit);
    }
  };
  for (int32_t r = 0; r < h; ++r) reverse_units(image->data + stride * r, w, pixel);
  for (int32_t r = 0; r < chroma_rows; ++r) {
    // Chroma rows follow the h luma rows at the same stride and move in pairs, so 20 21 30 31
    // becomes 30 31 20 21.
    reverse_units(image->data + stride * (h + r), w / 2, 2);
  }
  return kdr_success;
}
