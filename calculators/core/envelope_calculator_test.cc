#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

struct Envelope {
  std::vector<double> target_size, frame_shape, frame_crop;
};

struct Result {
  int32_t code;
  std::vector<double> envelope_size, output_crop;
};

Result RunNode(const Envelope& in, std::vector<double> earlier_crop = {}) {
  testing::CalculatorHarness node;
  EXPECT_TRUE(node.CreateAndOpen("varkon::EnvelopeCalculator").ok());
  *node.Port("target_size").list_value = in.target_size;
  *node.Port("frame_shape").list_value = in.frame_shape;
  *node.Port("frame_crop").list_value = in.frame_crop;
  *node.Port("output_crop").list_value = std::move(earlier_crop);
  const Status status = node.Process();
  return {status.code(), node.Port("envelope_size").AsList(), node.Port("output_crop").AsList()};
}

TEST(EnvelopeCalculatorTest, ScalesTheFrameIntoTheEnvelope) {
  const struct {
    const char* name;
    Envelope in;
    std::vector<double> envelope_size, output_crop;
  } cases[] = {
      {"square target", {{192}, {720, 1280}, {}}, {192, 192}, {0, 0, 192, 108}},
      {"crop", {{192}, {720, 1280}, {100, 50, 640, 640}}, {192, 192}, {0, 0, 192, 192}},
      // 256 / 720 against 192 / 1280: the width limits.
      {"width limits", {{256, 192}, {720, 1280}, {}}, {256, 192}, {0, 0, 192, 108}},
      {"height limits", {{100, 1000}, {720, 1280}, {}}, {100, 1000}, {0, 0, 1280.0 / 7.2, 100}},
      {"values beyond the size are kept",
       {{192, 192, 3}, {720, 1280}, {}},
       {192, 192, 3},
       {0, 0, 192, 108}},
  };
  for (const auto& c : cases) {
    const Result result = RunNode(c.in, {5, 5, 5, 5, 5, 5});
    EXPECT_EQ(result.code, 0) << c.name;
    EXPECT_THAT(result.envelope_size, ElementsAreArray(c.envelope_size)) << c.name;
    EXPECT_THAT(result.output_crop, Pointwise(DoubleNear(1e-9), c.output_crop)) << c.name;
  }
}

TEST(EnvelopeCalculatorTest, RefusalsLeaveTheOutputs) {
  const struct {
    const char* name;
    Envelope in;
    const char* message;
  } cases[] = {
      {"no target size", {{}, {720, 1280}, {}}, "Not a valid size"},
      {"frame shape of one value", {{192}, {720}, {}}, "Not a valid size"},
      {"short crop", {{192}, {720, 1280}, {1, 2, 3}}, "Not a valid crop"},
  };
  for (const auto& c : cases) {
    testing::LogCapture capture;
    const Result result = RunNode(c.in, {7, 7});
    EXPECT_EQ(result.code, -9) << c.name;
    EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.name;
    EXPECT_THAT(result.envelope_size, ::testing::IsEmpty()) << c.name;
    EXPECT_THAT(result.output_crop, ElementsAre(7, 7)) << c.name;
  }
}

TEST(EnvelopeCalculatorTest, TraceLineCarriesTheFileTag) {
  SetLogLevel(kLogTrace);
  testing::LogCapture capture;
  EXPECT_EQ(RunNode({{192}, {720, 1280}, {}}).code, 0);
  EXPECT_THAT(capture.Matching("envelope_size"),
              ElementsAre("[varkon][trace] [envelope_calculator] envelope_size [192,192], out "
                          "crop [0,0,192,108]"));
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
