// Integer image operations of the face-attribute library: gray conversion with
// subsampling, byte subsampling and left-right mirroring.
#ifndef FACE_ATTRIBUTES_KDR_IMAGE_OPS_H_
#define FACE_ATTRIBUTES_KDR_IMAGE_OPS_H_

#include <cstdint>

#include "face_attributes/kdr_types.h"

// Gray copy of `source`, every `factor`-th pixel of every `factor`-th row. The destination
// is (re)built as format 2 unless it already holds such an image of the right size.
int32_t kdr_image_sample_gray(kdr_image* destination, const kdr_image* source, int32_t factor);

// Byte j of destination row i = source byte j * column_step of source row i * row_step.
// A stride of 0 stands for the row length.
int32_t kdr_subsample_bytes(uint8_t* destination, int32_t destination_stride, const uint8_t* source,
                            int32_t source_row_bytes, int32_t rows, int32_t source_stride,
                            int32_t column_step, int32_t row_step);

// Mirrors left to right in place (formats 0, 2, 3 and 5).
int32_t kdr_image_mirror(kdr_image* image);

#endif  // FACE_ATTRIBUTES_KDR_IMAGE_OPS_H_
