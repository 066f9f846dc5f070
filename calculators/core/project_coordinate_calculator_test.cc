/*
 * Checks the coordinate projection from tables of cases, each a set of node inputs with the
 * expected points or the expected refusal. Projection builds the inputs from defaults, and RunNode
 * copies them to the ports of a newly opened node, processes once and returns the status code with
 * the output list. Projects compares the points numerically. Refusals also checks the logged
 * message and that the output list keeps its earlier values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

// The node's inputs: the contract's defaults with a 192-pixel square envelope of a 720p
// frame, changed per case.
struct Projection {
  // The setters return *this so that a table entry can chain them on a temporary, which is then
  // copied into the case.
  Projection& Coords(std::vector<double> v) {
    coords_in = std::move(v);
    return *this;
  }
  Projection& Dims(double v) {
    coord_dims = v;
    return *this;
  }
  Projection& Envelope(std::vector<double> v) {
    envelope_shape = std::move(v);
    return *this;
  }
  Projection& Target(std::vector<double> v) {
    target_shape = std::move(v);
    return *this;
  }
  // The order is x, y, width, height, whereas the envelope and target shapes are height first.
  Projection& Crop(std::vector<double> v) {
    target_crop = std::move(v);
    return *this;
  }
  // Input values are then divided by the envelope's size, so 96 in a 192-pixel envelope counts as
  // 0.5.
  Projection& InPixels() {
    input_normalize = false;
    return *this;
  }
  Projection& OutPixels() {
    output_normalize = false;
    return *this;
  }
  // The swaps are a flat list of index pairs counted within a group of that many points, so {0, 1}
  // exchanges the x of the first two points in each group. {0, 0} changes nothing.
  Projection& Mirror(double points, std::vector<double> swaps) {
    mirror = true;
    mirror_num_coords = points;
    mirror_swap_x = std::move(swaps);
    return *this;
  }

  std::vector<double> coords_in = {0.5, 0.5};
  double coord_dims = 2;
  // An empty crop means that the whole target was scaled into the envelope.
  std::vector<double> envelope_shape = {192, 192}, target_shape = {720, 1280}, target_crop;
  bool input_normalize = true, output_normalize = true, mirror = false;
  double mirror_num_coords = 0;
  std::vector<double> mirror_swap_x;
};

// The output is kept on failure as well, because Refusals inspects it.
struct Result {
  int32_t code;
  std::vector<double> coords_out;
};

// A new node per call keeps state from passing between cases. The earlier values stand in
// coords_out before the run, as if left by a previous frame. Opening is checked with EXPECT
// because ASSERT cannot be used in a function that returns a value.
Result RunNode(const Projection& in, const std::vector<double>& earlier = {}) {
  testing::CalculatorHarness node;
  EXPECT_TRUE(node.CreateAndOpen("varkon::ProjectCoordinateCalculator").ok());
  *node.Port("coords_in").list_value = in.coords_in;
  *node.Port("coord_dims").number_value = in.coord_dims;
  *node.Port("envelope_shape").list_value = in.envelope_shape;
  *node.Port("target_shape").list_value = in.target_shape;
  *node.Port("target_crop").list_value = in.target_crop;
  *node.Port("input_normalize").bool_value = in.input_normalize;
  *node.Port("output_normalize").bool_value = in.output_normalize;
  *node.Port("mirror").bool_value = in.mirror;
  *node.Port("mirror_num_coords").number_value = in.mirror_num_coords;
  *node.Port("mirror_swap_x").list_value = in.mirror_swap_x;
  *node.Port("coords_out").list_value = earlier;
  const Status status = node.Process();
  return {status.code(), node.Port("coords_out").AsList()};
}

// With the crop {100, 50, 640, 640} the ratio is 1, so nothing is stretched: x becomes 0.5 * 640 /
// 1280 + 100 / 1280 = 0.328125, which is 420 in pixels, and y becomes 0.5 * 640 + 50 = 370.
TEST(ProjectCoordinateCalculatorTest, Projects) {
  // The wider frame fills the envelope's width but only 9/16 of its height, so y is stretched by
  // 16/9 to about 0.889, or 640 of 720 pixels, while x stays 0.5.
  const double y720 = 16.0 / 9.0 * 0.5;  // 0.5 of a square envelope over a 16:9 frame
  const struct {
    const char* name;
    Projection in;
    // In the mirror cases with a swap, x values 0.2 and 0.7 turn into 0.8 and 0.3 and then change
    // places, giving 0.3 and 0.8. The y values stay with their own points.
    std::vector<double> coords_out;
  } cases[] = {
      {"fractions", Projection(), {0.5, y720}},
      {"pixels", Projection().OutPixels(), {640, 640}},
      {"crop", Projection().Crop({100, 50, 640, 640}), {0.328125, 0.5 * 640 / 720 + 50.0 / 720}},
      {"crop in pixels", Projection().Crop({100, 50, 640, 640}).OutPixels(), {420, 370}},
      {"16:9 assumed without a target", Projection().Target({}), {0.5, y720}},
      {"envelope pixels", Projection().InPixels().Coords({96, 96}), {0.5, y720}},
      // A 4:1 envelope is wider than the frame, which then fills its height.
      {"wide envelope", Projection().Envelope({100, 400}).Coords({0.2, 0.5}), {0.45, 0.5}},
      {"no envelope shape is square", Projection().Envelope({}), {0.5, y720}},
      {"coord_dims 3 copies the rest",
       Projection().Dims(3).Coords({0.5, 0.5, 7, 0, 0, -2}),
       {0.5, y720, 7, 0, 0, -2}},
      {"empty", Projection().Coords({}), {}},
      // A square envelope of a square frame leaves the mirrored points as they are.
      {"mirror with a swap",
       Projection()
           .Envelope({100, 100})
           .Target({100, 100})
           .Coords({0.2, 0.3, 0.7, 0.4})
           .Mirror(2, {0, 1}),
       {0.3, 0.3, 0.8, 0.4}},
      {"mirror per group",
       Projection()
           .Envelope({100, 100})
           .Target({100, 100})
           .Coords({0.2, 0.3, 0.7, 0.4, 0.1, 0.1, 0.6, 0.2})
           .Mirror(2, {0, 1}),
       {0.3, 0.3, 0.8, 0.4, 0.4, 0.1, 0.9, 0.2}},
      // In pixels the target's width mirrors, not the envelope's.
      {"mirror in pixels",
       Projection()
           .Envelope({50, 50})
           .Target({100, 100})
           .InPixels()
           .Coords({20, 30, 45, 40})
           .Mirror(2, {}),
       {1.6, 0.6, 1.1, 0.8}},
      {"mirror in crop pixels",
       Projection()
           .Envelope({50, 50})
           .Target({100, 100})
           .Crop({0, 0, 50, 50})
           .InPixels()
           .Coords({20, 30})
           .Mirror(1, {}),
       {0.3, 0.3}},
      {"mirror with coord_dims 3",
       Projection()
           .Envelope({100, 100})
           .Target({100, 100})
           .Dims(3)
           .Coords({0.2, 0.3, 5})
           .Mirror(1, {0, 0}),
       {0.8, 0.3, 5}},
  };
  for (const auto& c : cases) {
    const Result result = RunNode(c.in);
    EXPECT_EQ(result.code, 0) << c.name;
    // Pointwise also fails when the lengths differ, so a missing or extra value is caught. The
    // tolerance absorbs rounding in the chained divisions.
    EXPECT_THAT(result.coords_out, Pointwise(DoubleNear(1e-9), c.coords_out)) << c.name;
  }
}

// Each case must get past the checks that come before the one it names. Six values in "partial
// group" are whole points of two, for instance, but not whole groups of four. A target of {720}
// has fewer than two values and so counts as none.
TEST(ProjectCoordinateCalculatorTest, Refusals) {
  const struct {
    const char* name;
    Projection in;
    const char* message;
  } cases[] = {
      {"short crop", Projection().Crop({1, 2, 3}), "Invalid crop rect: [1,2,3]"},
      {"no target for pixels", Projection().Target({}).OutPixels(), "No valid target shape: []"},
      {"crop without a target", Projection().Target({720}).Crop({0, 0, 1, 1}),
       "Given crop rect but No valid target shape: [720]"},
      {"no envelope for envelope pixels", Projection().Envelope({1}).InPixels(),
       "No valid envelope shape: [1]"},
      {"odd swaps", Projection().Coords({0.1, 0.2}).Mirror(1, {0}),
       "mirror swap index must be even!"},
      // The shapes below would index outside the coordinates.
      {"one value per point", Projection().Dims(1), "coord_dims 1 must be at least 2"},
      {"partial point", Projection().Coords({0.1, 0.2, 0.3}),
       "coords_in length 3 is not a multiple of coord_dims 2"},
      {"empty mirror group", Projection().Mirror(0, {}), "mirror_num_coords 0 must be at least 1"},
      {"swap beyond the group", Projection().Coords({1, 2, 3, 4}).Mirror(2, {0, 2}),
       "mirror swap index 2 is outside the group of 2 points"},
      {"negative swap", Projection().Coords({1, 2, 3, 4}).Mirror(2, {-1, 0}),
       "mirror swap index -1 is outside the group of 2 points"},
      {"partial group", Projection().Coords({1, 2, 3, 4, 5, 6}).Mirror(2, {}),
       "coords_in length 6 is not a multiple of mirror groups of 4 values"},
      {"no width to mirror pixels", Projection().Target({}).InPixels().Mirror(1, {}),
       "No valid target shape to mirror in pixels: []"},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so the count below covers this run alone.
    testing::LogCapture capture;
    // Matches the input's length because the node resizes coords_out before it validates anything.
    // A resize to the same length keeps the -1 values, so a write by a refused run would show.
    const std::vector<double> earlier(c.in.coords_in.size(), -1.0);
    const Result result = RunNode(c.in, earlier);
    // The number of kCalculatorAborted, which the node returns for all of these refusals.
    EXPECT_EQ(result.code, -9) << c.name;
    EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.name;
    // Sized to the input, not written.
    EXPECT_THAT(result.coords_out, ElementsAreArray(earlier)) << c.name;
  }
}

}  // namespace
}  // namespace varkon
