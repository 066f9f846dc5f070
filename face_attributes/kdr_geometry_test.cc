// Fixed-point geometry: every value below is worked out by hand from the tables.
#include <gtest/gtest.h>

#include "face_attributes/kdr_geometry.h"

namespace {

// The root is not a floor: 3 gives 2 and 99 gives 10.
TEST(KdrIsqrt, SmallValuesAndRoots) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, 1},   {1, 1},    {2, 1},    {3, 2},    {4, 2},
                                                {99, 10}, {100, 10}, {529, 23}, {2116, 46}};
  for (const auto& [x, root] : cases) EXPECT_EQ(kdr_isqrt(x), root) << x;
}

TEST(KdrIsqrt, LargestValuesDoNotWrapToADivisionByZero) {
  // The true roots lie just under 65536, so a result on either side of that is accepted.
  for (uint32_t x : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
    const int32_t r = kdr_isqrt(x);
    EXPECT_GE(r, 65535) << x;
    EXPECT_LE(r, 65536) << x;
  }
}

// Zero distance comes back as 1 because kdr_isqrt(0) is 1, which keeps it usable as a divisor.
TEST(KdrPointDistance, CoincidentPointsAreOneApart) {
  EXPECT_EQ(kdr_point_distance({5, 5}, {5, 5}), 1);
  EXPECT_EQ(kdr_point_distance({0, 0}, {6, 8}), 10);
  EXPECT_EQ(kdr_point_distance({6, 8}, {0, 0}), 10);
}

// The search returns its last probe, not the nearest entry: (1, 2) probes 45, 22, 33, 27,
// 24, 25, 26 and ends at 26 although 27 is nearer to atan(0.5).
TEST(KdrAtan2Deg, Table) {
  struct Case {
    int32_t y, x, degrees;
  };
  // (58, 1) is not above the steepness limit, so it reaches 90 through the search, while (100, 1)
  // returns early. For (2, 1) the ratio is 2048 and the last probe is 64, although entry 63 is
  // closer. (1000, 1732) gives 591, an exact hit at 30.
  const Case cases[] = {{0, 0, 90},   {1, 1, 45},   {-1, -1, -135},   {5, 0, 90},
                        {-5, 0, -90}, {100, 1, 90}, {-100, 1, -90},   {58, 1, 90},
                        {1, -1, 135}, {-1, 1, -45}, {0, 5, 0},        {0, -5, 180},
                        {1, 2, 26},   {2, 1, 64},   {1000, 1732, 30}, {-1000, -1732, -150}};
  for (const Case& c : cases) {
    EXPECT_EQ(kdr_atan2_deg(c.y, c.x), c.degrees) << c.y << ", " << c.x;
  }
}

TEST(KdrTrig, CosineTableQuadrantsAndWholeTurns) {
  struct Case {
    int32_t degrees, cos, sin;
  };
  // The rows visit all four quadrants plus angles outside 0 to 359. At 60 degrees the expected
  // cosine is the table's 32767, not 32768, and 120, 240 and 300 inherit it through folding.
  const Case cases[] = {{0, 65536, 0},           {60, 32767, 56755},  {90, 0, 65536},
                        {-90, 0, -65536},        {450, 0, 65536},     {-30, 56755, -32767},
                        {120, -32767, 56755},    {180, -65536, 0},    {240, -32767, -56755},
                        {300, 32767, -56755},    {359, 65526, -1143}, {-360, 65536, 0},
                        {720 + 45, 46340, 46340}};
  for (const Case& c : cases) {
    EXPECT_EQ(kdr_cos_q16(c.degrees), c.cos) << c.degrees;
    EXPECT_EQ(kdr_sin_q16(c.degrees), c.sin) << c.degrees;
  }
}

TEST(KdrRotatePoint, ArithmeticShiftsRoundDown) {
  struct Case {
    kdr_point p;
    int32_t degrees;
    kdr_point expected;
  };
  // Mirrored inputs do not give mirrored results: x = 100 by 60 degrees yields 49, but x = -100
  // yields -50.
  const Case cases[] = {
      {{100, 0}, 90, {0, 100}},    {{100, 0}, 60, {49, 86}},  // 3276700 >> 16, 5675500 >> 16
      {{-100, 0}, 60, {-50, -87}},                            // the shifts floor negative products
      {{0, 100}, 90, {-100, 0}},   {{7, -3}, 0, {7, -3}},
  };
  for (const Case& c : cases) {
    kdr_point r{};
    kdr_rotate_point(c.p, &r, c.degrees);
    EXPECT_EQ(r.x, c.expected.x) << c.p.x << "," << c.p.y << " by " << c.degrees;
    EXPECT_EQ(r.y, c.expected.y) << c.p.x << "," << c.p.y << " by " << c.degrees;
  }
}

TEST(KdrExpandSegment, MovesEndsApartByTheFactor) {
  kdr_point a{}, b{};
  kdr_expand_segment({100, 100}, {200, 300}, 808, &a, &b);  // f = 108
  EXPECT_EQ(a.x, 89);                                       // 100 + (-10800 >> 10)
  EXPECT_EQ(a.y, 78);                                       // 100 + (-21600 >> 10)
  // The same rounded shift of -11 is subtracted here, so the end moves by 11 although the exact
  // amount is about 10.5.
  EXPECT_EQ(b.x, 211);
  EXPECT_EQ(b.y, 322);
  // With k = 1024 the factor is 0 and both ends stay where they are.
  kdr_expand_segment({0, 0}, {10, 10}, 1024, &a, &b);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(b.y, 10);
}

}  // namespace
