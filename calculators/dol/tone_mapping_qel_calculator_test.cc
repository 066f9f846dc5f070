// The tone-mapping parameter source's defaults, which the tone-mapping stage receives under
// its own names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;

TEST(ToneMappingQelTest, Defaults) {
  testing::CalculatorHarness h;
  ASSERT_TRUE(h.CreateAndOpen("varkon::ToneMappingQelCalculator").ok());
  EXPECT_EQ(h.Port("gtm4_a").AsNumber(), 2);
  EXPECT_EQ(h.Port("gtm4_b").AsNumber(), 512);
  EXPECT_EQ(h.Port("gtm4_c").AsNumber(), 255);
  EXPECT_EQ(h.Port("compression_gamma").AsNumber(), 1000);
  EXPECT_EQ(h.Port("input_range_restricted").AsNumber(), 1);
  EXPECT_EQ(h.Port("output_range_restricted").AsNumber(), 1);
  EXPECT_THAT(
      *h.Port("gtm4_rgb2yuv").list_value,
      ElementsAre(0.2126, 0.7152, 0.0722, -0.09991, -0.33609, 0.436, 0.615, -0.55861, -0.05639));
  EXPECT_THAT(*h.Port("gtm4_yuv2rgb").list_value,
              ElementsAre(1.0, 0.0, 1.28033, 1.0, -0.21482, -0.38059, 1.0, 2.12798, 0.0));
  EXPECT_THAT(*h.Port("gtm4_offset_rgb2yuv").list_value, ElementsAre(0, 256, 256));
  EXPECT_THAT(*h.Port("gtm4_offset_yuv2rgb").list_value, ElementsAre(0, 128, 128));
  EXPECT_THAT(*h.Port("tm_lut").list_value, ElementsAre(0));
  // Nothing restarts it: a first frame flag is no port of this source.
  EXPECT_FALSE(h.interface.Has("is_first_frame"));
}

}  // namespace
}  // namespace varkon
