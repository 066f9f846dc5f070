// The HDR parameter source: its widened lists and its first-frame restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "contrib/wexol/testing/tuning_files.h"

namespace varkon {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// No port is set before opening, so the values seen are the contract's defaults. The two widened
// lists hold 32 equal entries, while the four-entry lists keep their length.
TEST(DolQelTest, DefaultsAndWidenedLists) {
  testing::CalculatorHarness h;
  ASSERT_TRUE(h.CreateAndOpen("varkon::DolQelCalculator").ok());
  EXPECT_THAT(*h.Port("d_ml").list_value, AllOf(SizeIs(32), Each(256)));
  EXPECT_THAT(*h.Port("outofbounds").list_value, AllOf(SizeIs(32), Each(1)));
  EXPECT_THAT(*h.Port("etr_slope").list_value, ElementsAre(640, 640, 640, 640));
  EXPECT_THAT(*h.Port("wb_gains_prev").list_value, ElementsAre(4096, 4096, 4096, 4096));
  EXPECT_TRUE(h.Port("smoothed_short_valid").IsBool());
  const std::pair<const char*, double> numbers[] = {
      {"bpp_sensor", 12},
      {"deghost_bias", 108},
      {"deghost_coeff", 28},
      {"etr_estim_enable", 1},
      {"is_first_frame", 1},
      {"is_steady_state", 0},
      {"log_downscale_ratio", 2},
      {"long_saturation_bias", 2048},
      {"long_saturation_coeff", 64},
      {"long_saturation_full", 2048},
      {"long_saturation_tracking", 1},
      {"long_saturation_transition", 16},
      {"max_use_long", 128},
      {"min_use_long", 0},
      {"pedestal_out", 2048},
      {"short_denoise_power", 128},
      {"short_is_invalid", 0},
      {"update_coeff", 64},
      {"update_limit", 128},
      {"use_shrt_smth_for_dist", 0},
  };
  for (const auto& [tag, value] : numbers) EXPECT_EQ(h.Port(tag).AsNumber(), value) << tag;
}

// Create and open are separate steps here because the lists must be on the ports before Open
// widens them.
TEST(DolQelTest, ConfiguredListsOfThirtyTwoKeepTheirValues) {
  testing::CalculatorHarness h;
  ASSERT_TRUE(h.Create("varkon::DolQelCalculator").ok());
  std::vector<double> values(32);
  // The values 100 to 131 all differ, so refilling from the first entry or reordering would show
  // up in the comparison.
  for (int i = 0; i < 32; ++i) values[i] = 100 + i;
  *h.Port("d_ml").list_value = values;
  *h.Port("outofbounds").list_value = {0, 1};
  ASSERT_TRUE(h.calculator->SetupInterfaceAndOpen(&h.interface).ok());
  EXPECT_EQ(*h.Port("d_ml").list_value, values);
  // The second configured entry, 1, is dropped: the short list is filled from its first entry
  // alone.
  EXPECT_THAT(*h.Port("outofbounds").list_value, AllOf(SizeIs(32), Each(0)));
}

// The file changes before every frame, but only a frame flagged as first may pick the change up.
TEST(DolQelTest, AFirstFrameRereadsAPlainFile) {
  testing::TuningDirectory dir;
  testing::CalculatorHarness h;
  ASSERT_TRUE(h.Create("varkon::DolQelCalculator").ok());
  *h.Port("zut_file").string_value = dir.Path("tune.txt");
  ASSERT_TRUE(h.calculator->SetupInterfaceAndOpen(&h.interface).ok());
  // The file holds 5, 6 and 7 in turn. The middle frame is not a first frame, so it still sees 5
  // although the file says 6; the third restarts and sees 7, never having shown 6.
  const std::pair<double, double> frames[] = {{1, 5}, {0, 5}, {1, 7}};  // is_first_frame, seen
  int written = 4;
  for (const auto& [first, seen] : frames) {
    // The section name is in capitals here and in small letters in the calculator, so this also
    // relies on the lookup ignoring case.
    dir.Write("tune.txt", fmt::format("parameters@DOL_LITE_1_0\n\tbpp_sensor={}\n", ++written));
    *h.Port("is_first_frame").number_value = first;
    ASSERT_TRUE(h.Process().ok());
    EXPECT_EQ(h.Port("bpp_sensor").AsNumber(), seen);
  }
}

}  // namespace
}  // namespace varkon
