/*
 * Computes distances, angles, rotations and segment scaling in integers, with table lookups in
 * place of floating-point trigonometry. Distances go through the integer square root, and rotation
 * takes its factors from the sine and cosine functions, which share one quarter-turn cosine table.
 * The arctangent searches the tangent table instead. Nothing here keeps state between calls.
 */
#include "face_attributes/kdr_geometry.h"

#include "face_attributes/kdr_wrap.h"

namespace {

// round(tan(d degrees) * 1024); the last entry stands for infinity.
constexpr int32_t kTan[91] = {
    0,    18,   36,   54,   72,   90,   108,  126,   144,   162,   181,   199,   218,
    236,  255,  274,  294,  313,  333,  353,  373,   393,   414,   435,   456,   477,
    499,  522,  544,  568,  591,  615,  640,  665,   691,   717,   744,   772,   800,
    829,  859,  890,  922,  955,  989,  1024, 1060,  1098,  1137,  1178,  1220,  1265,
    1311, 1359, 1409, 1462, 1518, 1577, 1639, 1704,  1774,  1847,  1926,  2010,  2100,
    2196, 2300, 2412, 2534, 2668, 2813, 2974, 3152,  3349,  3571,  3822,  4107,  4435,
    4818, 5268, 5807, 6465, 7286, 8340, 9743, 11704, 14644, 19539, 29324, 58665, 2147483647};

// floor(cos(d degrees) * 65536), but 32767 at 60 degrees.
constexpr int32_t kCos[91] = {
    65536, 65526, 65496, 65446, 65376, 65286, 65176, 65047, 64898, 64729, 64540, 64331, 64103,
    63856, 63589, 63302, 62997, 62672, 62328, 61965, 61583, 61183, 60763, 60326, 59870, 59395,
    58903, 58393, 57864, 57319, 56755, 56175, 55577, 54963, 54331, 53683, 53019, 52339, 51643,
    50931, 50203, 49460, 48702, 47929, 47142, 46340, 45525, 44695, 43852, 42995, 42125, 41243,
    40347, 39440, 38521, 37589, 36647, 35693, 34728, 33753, 32767, 31772, 30767, 29752, 28729,
    27696, 26655, 25606, 24550, 23486, 22414, 21336, 20251, 19160, 18064, 16961, 15854, 14742,
    13625, 12504, 11380, 10252, 9120,  7986,  6850,  5711,  4571,  3429,  2287,  1143,  0};

// The remainder keeps the sign of its operand, so -30 becomes 330. A result in 0 to 359 keeps the
// callers' table indexes within 0 to 90.
int32_t WholeTurn(int32_t degrees) {
  const int32_t d = degrees % 360;
  return d < 0 ? d + 360 : d;
}

}  // namespace

// For 99 the estimates run 1, 50, 26, 15, 11, 10 and stop once two neighbours differ by at most 1,
// so the result may be rounded up.
int32_t kdr_isqrt(uint32_t x) {
  if (x <= 2) return 1;
  // The sum is taken in 64 bits: near 2^32 the first step would wrap to 0 and divide by it.
  uint64_t r = 1;
  for (;;) {
    const uint64_t next = (r + x / r + 1) >> 1;
    const uint64_t diff = next > r ? next - r : r - next;
    r = next;
    if (diff <= 1) return static_cast<int32_t>(r);
  }
}

// Unsigned differences make wrapping well defined, and the square is the same for either sign. The
// sum of squares must stay below 2^32 to give a true distance.
int32_t kdr_point_distance(kdr_point a, kdr_point b) {
  const uint32_t dy = static_cast<uint32_t>(a.y) - static_cast<uint32_t>(b.y);
  const uint32_t dx = static_cast<uint32_t>(a.x) - static_cast<uint32_t>(b.x);
  return kdr_isqrt(dy * dy + dx * dx);
}

// Returns -180 to 180 degrees, counting y == 0 as positive. Magnitudes are 64-bit so that
// INT32_MIN can be negated.
int32_t kdr_atan2_deg(int32_t y, int32_t x) {
  const int64_t ay = y < 0 ? -static_cast<int64_t>(y) : y;
  const int64_t ax = x < 0 ? -static_cast<int64_t>(x) : x;
  // Catches x == 0 before the division below, including the origin, which yields 90.
  if (x == 0 || ax * 58 < ay) return y >= 0 ? 90 : -90;
  const int64_t r = (ay << 10) / ax;
  int lo = 0, hi = 90, mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    if (kTan[mid] == r) break;
    if (kTan[mid] > r) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  // The search covers only the first quadrant; signs place the angle. For (1, -1), 45 becomes 180
  // - 45 = 135.
  if (x > 0) return y >= 0 ? mid : -mid;
  return y >= 0 ? 180 - mid : mid - 180;
}

int32_t kdr_cos_q16(int32_t degrees) {
  const int32_t d = WholeTurn(degrees);
  if (d <= 90) return kCos[d];
  if (d <= 180) return -kCos[180 - d];
  if (d <= 270) return -kCos[d - 180];
  return kCos[360 - d];
}

int32_t kdr_sin_q16(int32_t degrees) {
  const int32_t d = WholeTurn(degrees);
  if (d <= 90) return kCos[90 - d];
  if (d <= 180) return kCos[d - 90];
  if (d <= 270) return -kCos[270 - d];
  return -kCos[d - 270];
}

// The point arrives by value, so result may refer to the caller's same variable.
void kdr_rotate_point(kdr_point p, kdr_point* result, int32_t degrees) {
  const int32_t c = kdr_cos_q16(degrees);
  const int32_t s = kdr_sin_q16(degrees);
  result->x = kdr_wsub(kdr_wmul(p.x, c), kdr_wmul(p.y, s)) >> 16;
  result->y = kdr_wadd(kdr_wmul(p.x, s), kdr_wmul(p.y, c)) >> 16;
}

// Both ends shift by the same rounded amount, so their sum is kept exactly. With k = 2048, f is
// -512 and x values 100 and 200 both become 150.
void kdr_expand_segment(kdr_point p0, kdr_point p1, int32_t k, kdr_point* r0, kdr_point* r1) {
  const int32_t f = kdr_wsub(1024, k) >> 1;
  const int32_t dx = kdr_wmul(kdr_wsub(p0.x, p1.x), f) >> 10;
  const int32_t dy = kdr_wmul(kdr_wsub(p0.y, p1.y), f) >> 10;
  r0->x = kdr_wadd(p0.x, dx);
  r0->y = kdr_wadd(p0.y, dy);
  r1->x = kdr_wsub(p1.x, dx);
  r1->y = kdr_wsub(p1.y, dy);
}
