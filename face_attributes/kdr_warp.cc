/*
 * Resamples a gray plane by mapping each destination pixel back into the source through a
 * similarity fixed by two point pairs. The entry points check their arguments, build the
 * similarity and reject a d below 1, which must happen first because the sampling divides by d.
 * WarpPlane then computes integer numerators per pixel, and Sample alone divides them, so whole
 * part and fraction come from the same exact value. The image variants go through WarpImages for
 * the buffer checks, while the eye variant calls WarpPlane directly.
 */
#include "face_attributes/kdr_warp.h"

#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_wrap.h"

namespace {

// The added 1 makes halves round up, for negative sums too: 1 and 4 give 3, −1 and 0 give 0.
kdr_point Centre(kdr_point a, kdr_point b) {
  return {kdr_wadd(kdr_wadd(a.x, b.x), 1) >> 1, kdr_wadd(kdr_wadd(a.y, b.y), 1) >> 1};
}

// Widened before subtracting, so the coordinate differences cannot wrap as they would in 32 bits.
int64_t SquaredLength(kdr_point a, kdr_point b) {
  const int64_t dx = static_cast<int64_t>(b.x) - a.x;
  const int64_t dy = static_cast<int64_t>(b.y) - a.y;
  return dx * dx + dy * dy;
}

// Rounds halves up as Centre does: −4 drawn toward 36 gives 33 >> 1 = 16.
kdr_point Halfway(kdr_point p, kdr_point centre) {
  return {kdr_wadd(kdr_wadd(p.x, centre.x), 1) >> 1, kdr_wadd(kdr_wadd(p.y, centre.y), 1) >> 1};
}

// One sampled pixel of the plane at numerators (xn, yn); 0 outside the plane.
uint8_t Sample(const uint8_t* plane, int64_t row_length, int32_t height, int32_t d, int32_t d2,
               int32_t xn, int32_t yn) {
  // Both operations truncate toward zero, so the remainder takes the numerator's sign. With d = 4,
  // a numerator of −1 gives column 0 and fx = −1: positions less than one pixel before the edge
  // pass the bounds test and extrapolate.
  const int32_t x = kdr_wdiv(xn, d), fx = kdr_wmod(xn, d);
  const int32_t y = kdr_wdiv(yn, d), fy = kdr_wmod(yn, d);
  if (x < 0 || x >= row_length || y < 0 || y >= height) return 0;
  // The last column and row interpolate from the one before; a plane one pixel wide or
  // high has no such neighbour and repeats its only one instead of reading outside.
  const int64_t x0 = x == row_length - 1 && x > 0 ? x - 1 : x;
  // Stepping back leaves the fraction as it was, so a pixel exactly on the last column returns its
  // neighbour: a row ending 200, 250 yields 200 there.
  const int64_t y0 = y == height - 1 && y > 0 ? y - 1 : y;
  const int64_t x1 = x0 + 1 < row_length ? x0 + 1 : x0;
  const int64_t y1 = y0 + 1 < height ? y0 + 1 : y0;
  const int32_t p00 = plane[y0 * row_length + x0], p10 = plane[y0 * row_length + x1];
  const int32_t p01 = plane[y1 * row_length + x0], p11 = plane[y1 * row_length + x1];
  // The bilinear value is p00 plus linear / d plus a cross term over d². That term scales both
  // fx·fy and d·d down by 16, which shrinks the products but keeps their ratio: for d = 8 and fx =
  // fy = 4 it is 1 / 4, the same as 16 / 64.
  const int32_t linear = kdr_wadd(kdr_wmul(p10 - p00, fx), kdr_wmul(p01 - p00, fy));
  // For d of 1 or 2 the divisor (d·d) >> 4 is 0, and so is (fx·fy) >> 4: the term is 0.
  const int32_t cross =
      d2 == 0 ? 0 : kdr_wdiv(kdr_wmul(p11 - p10 - p01 + p00, kdr_wmul(fx, fy) >> 4), d2);
  return static_cast<uint8_t>(kdr_wadd(kdr_wadd(p00, kdr_wdiv(linear, d)), cross));
}

// RowOf returns the start of output row v, so strided images and separately allocated rows share
// one loop.
template <typename RowOf>
void WarpPlane(const kdr_similarity& m, const uint8_t* plane, int64_t row_length, int32_t height,
               int32_t width_out, int32_t height_out, RowOf row_of) {
  const int32_t d2 = kdr_wmul(m.d, m.d) >> 4;
  for (int32_t v = 0; v < height_out; ++v) {
    uint8_t* out = row_of(v);
    for (int32_t u = 0; u < width_out; ++u) {
      int32_t xn, yn;
      kdr_similarity_numerators(m, u, v, &xn, &yn);
      out[u] = Sample(plane, row_length, height, m.d, d2, xn, yn);
    }
  }
}

// Shared checks of the image variants: the source's first plane and the destination.
int32_t WarpImages(const kdr_image* source, const kdr_similarity& m, kdr_image* destination) {
  // A stride of 0 or less means tightly packed rows. Source columns are bounded by this length
  // rather than by the width, so the source must hold full rows, while the destination needs only
  // its width.
  const int32_t row_length = source->stride > 0 ? source->stride : source->width;
  if (!kdr_image_holds_rows(source, row_length, source->height) ||
      !kdr_image_holds_rows(destination, destination->width, destination->height)) {
    return kdr_err_invalid_argument;
  }
  // Held in 64 bits so that the row offset out_stride * v is not computed in 32.
  const int64_t out_stride = destination->stride > 0 ? destination->stride : destination->width;
  WarpPlane(m, source->data, row_length, source->height, destination->width, destination->height,
            [&](int32_t v) { return destination->data + out_stride * v; });
  return kdr_success;
}

}  // namespace

// dot / d and cross / d are the cosine and sine of the rotation times the scale. Destination (0,
// 0), (4, 0) onto source (1, 0), (3, 0) gives d = 16, dot = 8, cross = 0: half a source pixel per
// step.
kdr_similarity kdr_similarity_make(kdr_point s0, kdr_point s1, kdr_point d0, kdr_point d1) {
  kdr_similarity m;
  const int32_t ddx = kdr_wsub(d1.x, d0.x), ddy = kdr_wsub(d1.y, d0.y);
  const int32_t sdx = kdr_wsub(s1.x, s0.x), sdy = kdr_wsub(s1.y, s0.y);
  m.d = kdr_wadd(kdr_wmul(ddx, ddx), kdr_wmul(ddy, ddy));
  m.cs = Centre(s0, s1);
  m.cd = Centre(d0, d1);
  m.dot = kdr_wadd(kdr_wmul(ddx, sdx), kdr_wmul(ddy, sdy));
  m.cross = kdr_wsub(kdr_wmul(ddy, sdx), kdr_wmul(sdy, ddx));
  return m;
}

// Each pass halves both pairs together, which roughly quarters d and keeps the scale and rotation
// apart from rounding. The loop stops at d = 2449 or less, since 2450² is already 6,002,500.
kdr_similarity kdr_similarity_make_reduced(kdr_point s0, kdr_point s1, kdr_point d0, kdr_point d1) {
  for (;;) {
    const int64_t d = SquaredLength(d0, d1);
    if (d * d <= 6000000) break;
    const kdr_point cs = Centre(s0, s1), cd = Centre(d0, d1);
    s0 = Halfway(s0, cs);
    s1 = Halfway(s1, cs);
    d0 = Halfway(d0, cd);
    d1 = Halfway(d1, cd);
  }
  return kdr_similarity_make(s0, s1, d0, d1);
}

void kdr_similarity_numerators(const kdr_similarity& m, int32_t u, int32_t v, int32_t* x,
                               int32_t* y) {
  // At the destination centre both offsets are 0, so that pixel lands on the source centre without
  // a fraction.
  const int32_t du = kdr_wsub(u, m.cd.x), dv = kdr_wsub(v, m.cd.y);
  *x = kdr_wadd(kdr_wadd(kdr_wmul(m.d, m.cs.x), kdr_wmul(m.dot, du)), kdr_wmul(m.cross, dv));
  *y = kdr_wadd(kdr_wsub(kdr_wmul(m.d, m.cs.y), kdr_wmul(m.cross, du)), kdr_wmul(m.dot, dv));
}

int32_t kdr_warp_similarity_blink(const kdr_image* source, kdr_point s0, kdr_point s1,
                                  kdr_image* destination, kdr_point d0, kdr_point d1) {
  if (source == nullptr || destination == nullptr) return kdr_err_invalid_argument;
  if (!kdr_image_is_gray_plane(source->format)) return kdr_err_not_supported;
  const kdr_similarity m = kdr_similarity_make(s0, s1, d0, d1);
  // Besides coincident points this catches a squared length that wrapped below zero. It precedes
  // the buffer checks, so a short buffer is not reported in that case.
  if (m.d < 1) return kdr_err_invalid_status;
  return WarpImages(source, m, destination);
}

int32_t kdr_warp_similarity_smile(const kdr_image* source, kdr_point s0, kdr_point s1,
                                  kdr_image* destination, kdr_point d0, kdr_point d1) {
  if (source == nullptr || destination == nullptr) return kdr_err_invalid_argument;
  if (!kdr_image_is_gray_plane(source->format)) return kdr_err_not_supported;
  const kdr_similarity m = kdr_similarity_make(s0, s1, d0, d1);
  // Success here does not tell the caller whether the destination was filled.
  if (m.d <= 0) return kdr_success;
  return WarpImages(source, m, destination);
}

int32_t kdr_warp_similarity_eye(const uint8_t* source, int32_t row_length, int32_t height,
                                kdr_point s0, kdr_point s1, uint8_t* const* destination_rows,
                                int32_t destination_width, int32_t destination_height, kdr_point d0,
                                kdr_point d1) {
  // The row pointers are not checked one by one: each must address destination_width writable
  // bytes. A width or height of 0 is accepted and writes nothing.
  if (source == nullptr || destination_rows == nullptr || row_length < 1 || height < 1 ||
      destination_width < 0 || destination_height < 0) {
    return kdr_err_invalid_argument;
  }
  const kdr_similarity m = kdr_similarity_make_reduced(s0, s1, d0, d1);
  if (m.d < 1) return kdr_err_invalid_argument;
  WarpPlane(m, source, row_length, height, destination_width, destination_height,
            [&](int32_t v) { return destination_rows[v]; });
  return kdr_success;
}
