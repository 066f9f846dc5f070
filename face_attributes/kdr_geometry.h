// Fixed-point geometry of the face-attribute library: integer square root, whole-degree
// arctangent, 16.16 sine and cosine, point rotation and segment scaling.
#ifndef FACE_ATTRIBUTES_KDR_GEOMETRY_H_
#define FACE_ATTRIBUTES_KDR_GEOMETRY_H_

#include <cstdint>

#include "face_attributes/kdr_types.h"

// 1 for 0, 1 and 2 (callers divide by distances); else the Newton iteration's root.
int32_t kdr_isqrt(uint32_t x);
int32_t kdr_point_distance(kdr_point a, kdr_point b);
int32_t kdr_atan2_deg(int32_t y, int32_t x);
int32_t kdr_cos_q16(int32_t degrees);
int32_t kdr_sin_q16(int32_t degrees);
void kdr_rotate_point(kdr_point p, kdr_point* result, int32_t degrees);
// Moves p0 and p1 apart (k < 1024) or together (k > 1024) by (1024 - k) / 2048 of their
// difference each.
void kdr_expand_segment(kdr_point p0, kdr_point p1, int32_t k, kdr_point* r0, kdr_point* r1);

#endif  // FACE_ATTRIBUTES_KDR_GEOMETRY_H_
