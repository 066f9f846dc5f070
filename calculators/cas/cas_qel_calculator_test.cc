// The sharpening parameter source: its defaults, and a first frame that re-reads a plain
// tuning file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "contrib/wexol/testing/tuning_files.h"
#include "logging/log.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// No tuning file is named here, so the ports show the values written in the contract text.
TEST(CasQelTest, Defaults) {
  testing::CalculatorHarness h;
  ASSERT_TRUE(h.CreateAndOpen("varkon::CasQelCalculator").ok());
  const std::pair<const char*, double> numbers[] = {
      {"alfa_os", 0},
      {"alfa_us", 13},
      {"apu_alpha_limit", 128},
      {"apu_alpha_power", 164},
      {"is_first_frame", 1},
      {"kernel1", 6384},
      {"os_us_delta_compression_factor", 75},
      {"os_us_delta_compression_threshold", 124},
      {"sharpening_power_edges", 32},
      {"signal_metric_low_th", 30},
      {"signal_metric_slope", 21},
      {"texture_low_th", 4},
      {"texture_noise_regulator", 6},
      {"texture_slope", 35},
      {"upscale150", 1},
      {"yuv420_format", 1},
  };
  for (const auto& [tag, value] : numbers) {
    EXPECT_EQ(h.Port(tag).AsNumber(), value) << tag;
    // A setting is expected on both sides: it can be set from outside, as the next test does with
    // is_first_frame, and be read as a result, as that test does with alfa_us.
    EXPECT_TRUE(h.interface.HasInput(tag) && h.interface.HasOutput(tag)) << tag;
  }
  EXPECT_THAT(*h.Port("kernel7").list_value, ElementsAre(1, 19, 28, 4, 28, 19, 1));
  EXPECT_THAT(*h.Port("nm_lut").list_value, ElementsAreArray({2, 32, 105, 129, 135, 116, 106, 105,
                                                              101, 91, 70, 63, 55, 52, 33, 2}));
  EXPECT_FALSE(h.interface.HasOutput("zut_file"));
  EXPECT_FALSE(h.interface.IsAsync());
}

TEST(CasQelTest, FirstFrameOnEveryFrameRereadsAPlainFile) {
  struct Case {
    double is_first_frame;
    std::vector<double> expected;  // "alfa_us" after frames 1, 2, 3
  };
  // With 1 the calculator restarts on every frame and follows the file: 20, 21, 22. With 0 the
  // first read stays in force, so the rewrites to 21 and 22 go unseen.
  const Case cases[] = {{1, {20, 21, 22}}, {0, {20, 20, 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is_first_frame);
    testing::TuningDirectory dir;
    testing::CalculatorHarness h;
    // Created without being opened, because the file path and is_first_frame have to be on their
    // ports before SetupInterfaceAndOpen runs.
    ASSERT_TRUE(h.Create("varkon::CasQelCalculator").ok());
    *h.Port("zut_file").string_value = dir.Path("tune.txt");
    *h.Port("is_first_frame").number_value = c.is_first_frame;
    ASSERT_TRUE(h.calculator->SetupInterfaceAndOpen(&h.interface).ok());
    std::vector<double> seen;
    for (int frame = 0; frame < 3; ++frame) {
      // Written after Open and before Process, so even the first value, 20, must come from a read
      // made while processing. The header line repeats the name that the constructor gives to the
      // base class.
      dir.Write("tune.txt", fmt::format("parameters@cas_lite_1_0\n\talfa_us={}\n", 20 + frame));
      ASSERT_TRUE(h.Process().ok());
      seen.push_back(h.Port("alfa_us").AsNumber());
    }
    EXPECT_EQ(seen, c.expected);
  }
}

}  // namespace
}  // namespace varkon
