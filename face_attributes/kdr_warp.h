// The similarity warp that cuts a normalised patch out of a gray plane given two point
// pairs, in the three variants the modules use, and the similarity itself.
#ifndef FACE_ATTRIBUTES_KDR_WARP_H_
#define FACE_ATTRIBUTES_KDR_WARP_H_

#include <cstdint>

#include "face_attributes/kdr_types.h"

// The similarity taking destination points d0, d1 to source points s0, s1: a destination
// pixel (u, v) lands on (X / d, Y / d) with X = d·cs.x + dot·(u − cd.x) + cross·(v − cd.y)
// and Y = d·cs.y − cross·(u − cd.x) + dot·(v − cd.y).
struct kdr_similarity {
  int32_t d;
  kdr_point cs;
  kdr_point cd;
  int32_t dot;
  int32_t cross;
};

kdr_similarity kdr_similarity_make(kdr_point s0, kdr_point s1, kdr_point d0, kdr_point d1);
// The eye variant's similarity: both pairs are drawn toward their centres until d² is at
// most 6,000,000, which keeps every product of the sampling within 32 bits.
kdr_similarity kdr_similarity_make_reduced(kdr_point s0, kdr_point s1, kdr_point d0, kdr_point d1);
// The numerators X and Y of destination pixel (u, v).
void kdr_similarity_numerators(const kdr_similarity& m, int32_t u, int32_t v, int32_t* x,
                               int32_t* y);

// Source formats 0, 2 and 5 (the gray or luma plane); d < 1 gives -6 before any write.
int32_t kdr_warp_similarity_blink(const kdr_image* source, kdr_point s0, kdr_point s1,
                                  kdr_image* destination, kdr_point d0, kdr_point d1);
// Source formats 0, 2 and 5, others -2; d <= 0 returns 0 and writes nothing.
int32_t kdr_warp_similarity_smile(const kdr_image* source, kdr_point s0, kdr_point s1,
                                  kdr_image* destination, kdr_point d0, kdr_point d1);
// A plain gray buffer of `row_length` x `height` bytes into rows given by pointers;
// d < 1 gives -3.
int32_t kdr_warp_similarity_eye(const uint8_t* source, int32_t row_length, int32_t height,
                                kdr_point s0, kdr_point s1, uint8_t* const* destination_rows,
                                int32_t destination_width, int32_t destination_height, kdr_point d0,
                                kdr_point d1);

#endif  // FACE_ATTRIBUTES_KDR_WARP_H_
