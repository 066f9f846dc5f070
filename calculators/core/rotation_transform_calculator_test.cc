/*
 * Runs the rotation node in a harness and compares its output with quaternions and matrices worked
 * out here from sines and cosines. Each table case fills a chainable settings struct, and one
 * runner sets the ports, opens, processes and returns both status codes with the output list. Two
 * further tests drive the harness by hand, because they change ports after opening or process
 * after a refused open. Comparisons allow 1e-9 for rounding on the way through a quaternion and
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::AnyOf;
using ::testing::DoubleNear;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pointwise;

constexpr double kPi = 3.141592653589793;
// The cosine and the sine of 45 degrees, the two nonzero parts of a quarter turn's quaternion,
// which holds half angles.
const double kHalf = std::sqrt(0.5);

// The reference, built without quaternion library calls: extrinsic x, then y, then z is
// the matrix Rz · Ry · Rx and the quaternion qz · qy · qx.
using Quaternion = std::array<double, 4>;  // w, x, y, z
using Matrix = std::array<double, 9>;      // row by row

// The Hamilton product. It does not commute: as rotations, a times b turns by b first and then by
// a.
Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
          a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
          a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// Each factor turns about one axis and holds the cosine and sine of half the angle. For z = pi/2
// alone the result is {0.7071, 0, 0, 0.7071}.
Quaternion ReferenceQuaternion(double x, double y, double z) {
  const Quaternion qx = {std::cos(x / 2), std::sin(x / 2), 0, 0};
  const Quaternion qy = {std::cos(y / 2), 0, std::sin(y / 2), 0};
  const Quaternion qz = {std::cos(z / 2), 0, 0, std::sin(z / 2)};
  return Multiply(qz, Multiply(qy, qx));
}

Matrix MatrixProduct(const Matrix& a, const Matrix& b) {
  // Zeroed because the loop below adds into it. Element (r, j) lies at 3 * r + j.
  Matrix c{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) c[3 * r + j] += a[3 * r + k] * b[3 * k + j];
    }
  }
  return c;
}

// Written for column vectors, the signs matching the quaternions above: z = pi/2 alone gives {0,
// -1, 0, 1, 0, 0, 0, 0, 1}, which takes the x axis to y.
Matrix ReferenceMatrix(double x, double y, double z) {
  const Matrix rx = {1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x)};
  const Matrix ry = {std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
  const Matrix rz = {std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1};
  return MatrixProduct(rz, MatrixProduct(ry, rx));
}

std::vector<double> List(const auto& values) { return {values.begin(), values.end()}; }

// The settings of one run. The setters return the object itself, so a case reads as one chained
// expression whose result is copied into the table.
struct Rotation {
  Rotation& In(std::string type, std::vector<double> values) {
    rotation_type = std::move(type);
    rotation_in = std::move(values);
    return *this;
  }
  Rotation& Out(std::string type) {
    output_type = std::move(type);
    return *this;
  }
  Rotation& Euler(std::string order) {
    euler_order = std::move(order);
    return *this;
  }
  Rotation& Quat(std::string order) {
    quaternion_order = std::move(order);
    return *this;
  }
  Rotation& Mirror() {
    mirror_direction = true;
    return *this;
  }

  // The same defaults as the node's contract, so a case names only what it changes.
  std::string rotation_type = "euler", output_type = "quaternion", euler_order = "XYZ",
              quaternion_order = "WXYZ";
  bool mirror_direction = false;
  std::vector<double> rotation_in;
};

struct Result {
  // When the open is refused, process stays 0 and rotation_out empty.
  int32_t open, process;
  std::vector<double> rotation_out;
};

Result RunNode(const Rotation& in) {
  testing::CalculatorHarness node;
  Result result{};
  EXPECT_TRUE(node.Create("varkon::RotationTransformCalculator").ok());
  *node.Port("rotation_type").string_value = in.rotation_type;
  *node.Port("output_type").string_value = in.output_type;
  *node.Port("euler_order").string_value = in.euler_order;
  *node.Port("quaternion_order").string_value = in.quaternion_order;
  *node.Port("mirror_direction").bool_value = in.mirror_direction;
  *node.Port("rotation_in").list_value = in.rotation_in;
  *node.Port("rotation_out").list_value = {-1};
  // The output port starts with a -1 in it, so a list found empty or correct after processing was
  // put there by Process.
  result.open = node.calculator->SetupInterfaceAndOpen(&node.interface).code();
  if (result.open < 0) return result;
  result.process = node.Process().code();
  result.rotation_out = node.Port("rotation_out").AsList();
  return result;
}

TEST(RotationTransformCalculatorTest, EveryInputTypeToEveryOutputType) {
  // Away from gimbal lock, so that the angles come back as they went in.
  const double x = 0.1, y = -0.2, z = 0.3;
  // One rotation in three forms. Each row serves as input and as expected output, so the nested
  // loops cover nine pairs, three of them equal types that are copied.
  const std::pair<const char*, std::vector<double>> forms[] = {
      {"euler", {x, y, z}},
      {"quaternion", List(ReferenceQuaternion(x, y, z))},
      {"matrix", List(ReferenceMatrix(x, y, z))},
  };
  for (const auto& [in_type, in_values] : forms) {
    for (const auto& [out_type, out_values] : forms) {
      // Two rotations: the second is the first again.
      std::vector<double> input = in_values, expected = out_values;
      // Two in a row show that the node steps through the list by the length of one rotation.
      input.insert(input.end(), in_values.begin(), in_values.end());
      expected.insert(expected.end(), out_values.begin(), out_values.end());
      const Result result = RunNode(Rotation().In(in_type, input).Out(out_type));
      EXPECT_EQ(result.process, 0) << in_type << " to " << out_type;
      // q and -q are the same rotation; which one a matrix gives is OpenCV's choice.
      std::vector<double> negated = expected;
      // Flipping every sign at once is enough, as both copies are equal and so get the same sign.
      // For other outputs the second choice is the expected list again, so no sign change slips
      // through.
      for (double& value : negated) value = -value;
      EXPECT_THAT(result.rotation_out,
                  AnyOf(Pointwise(DoubleNear(1e-9), expected),
                        Pointwise(DoubleNear(1e-9),
                                  std::string(out_type) == "quaternion" ? negated : expected)))
          << in_type << " to " << out_type;
    }
  }
}

TEST(RotationTransformCalculatorTest, OrdersAndMirroring) {
  const double x = 0.1, y = -0.2, z = 0.3;
  // The six axis orders list the same x, y and z in different places, so each of them must give
  // this one quaternion.
  const std::vector<double> q = List(ReferenceQuaternion(x, y, z));
  // RIP 30° about z, ROP 20° about y.
  const std::vector<double> rip_rop = List(ReferenceQuaternion(0, 20 * kPi / 180, 30 * kPi / 180));
  // In "zyx lists z first" the quarter turn leads the list and still goes to z. In "unnormalised
  // mirrored" both types are quaternion, so the list is copied and {2, 0, 0, 2} keeps its sign
  // despite the mirror; "mirror" converts from euler and does turn z into -0.7071.
  const struct {
    const char* name;
    Rotation in;
    std::vector<double> out;
  } cases[] = {
      {"quarter turn about z", Rotation().In("euler", {0, 0, kPi / 2}), {kHalf, 0, 0, kHalf}},
      {"scalar last", Rotation().In("euler", {0, 0, kPi / 2}).Quat("XYZW"), {0, 0, kHalf, kHalf}},
      {"read scalar last",
       Rotation().In("quaternion", {0, 0, kHalf, kHalf}).Quat("xyzw").Out("euler"),
       {0, 0, kPi / 2}},
      {"zyx lists z first",
       Rotation().In("euler", {kPi / 2, 0, 0}).Euler("zyx"),
       {kHalf, 0, 0, kHalf}},
      {"xyz", Rotation().In("euler", {x, y, z}).Euler("xyz"), q},
      {"xzy", Rotation().In("euler", {x, z, y}).Euler("XZY"), q},
      {"yxz", Rotation().In("euler", {y, x, z}).Euler("yxz"), q},
      {"yzx", Rotation().In("euler", {y, z, x}).Euler("yzx"), q},
      {"zxy", Rotation().In("euler", {z, x, y}).Euler("zxy"), q},
      {"zyx", Rotation().In("euler", {z, y, x}).Euler("zyx"), q},
      {"to xzy", Rotation().In("quaternion", q).Out("euler").Euler("xzy"), {x, z, y}},
      {"to yzx", Rotation().In("quaternion", q).Out("euler").Euler("yzx"), {y, z, x}},
      {"to zxy", Rotation().In("quaternion", q).Out("euler").Euler("zxy"), {z, x, y}},
      {"rip_rop quarter turn",
       Rotation().In("euler", {90, 0}).Euler("rip_rop"),
       {kHalf, 0, 0, kHalf}},
      {"rip_rop", Rotation().In("euler", {30, 20}).Euler("RIP_ROP"), rip_rop},
      {"rop_rip", Rotation().In("euler", {20, 30}).Euler("rop_rip"), rip_rop},
      {"to rip_rop", Rotation().In("quaternion", rip_rop).Out("euler").Euler("rip_rop"), {30, 20}},
      {"to rop_rip", Rotation().In("quaternion", rip_rop).Out("euler").Euler("rop_rip"), {20, 30}},
      {"mirror", Rotation().In("euler", {0, 0, kPi / 2}).Mirror(), {kHalf, 0, 0, -kHalf}},
      {"mirror to matrix is the transpose",
       Rotation().In("euler", {0, 0, kPi / 2}).Out("matrix").Mirror(),
       {0, 1, 0, -1, 0, 0, 0, 0, 1}},
      {"identity to matrix",
       Rotation().In("quaternion", {1, 0, 0, 0}).Out("matrix"),
       {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      // Quaternions are used as given; a matrix normalises.
      {"unnormalised to matrix",
       Rotation().In("quaternion", {2, 0, 0, 0}).Out("matrix"),
       {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"unnormalised mirrored",
       Rotation().In("quaternion", {2, 0, 0, 2}).Out("quaternion").Mirror(),
       {2, 0, 0, 2}},
      {"types in capitals",
       Rotation().In("EULER", {0, 0, kPi / 2}).Out("QUATERNION"),
       {kHalf, 0, 0, kHalf}},
      // Equal types copy, unchecked and unmirrored.
      {"equal types copy",
       Rotation().In("euler", {1, 2, 3, 4, 5}).Out("euler").Mirror(),
       {1, 2, 3, 4, 5}},
      {"empty", Rotation().In("matrix", {}), {}},
  };
  for (const auto& c : cases) {
    const Result result = RunNode(c.in);
    EXPECT_EQ(result.open, 0) << c.name;
    EXPECT_EQ(result.process, 0) << c.name;
    // Pointwise also compares the lengths. Signs are compared as they are: the one case from a
    // matrix to a quaternion is empty, so no sign is left to OpenCV.
    EXPECT_THAT(result.rotation_out, Pointwise(DoubleNear(1e-9), c.out)) << c.name;
  }
}

TEST(RotationTransformCalculatorTest, Refusals) {
  const struct {
    const char* name;
    Rotation in;
    // -3 is kInvalidArguments from Process and -6 is kUnsupported from Open. A case with a refused
    // open expects 0 for process because that step never ran.
    int32_t open, process;
    const char* message;
  } cases[] = {
      {"euler length", Rotation().In("euler", {1, 2, 3, 4}), 0, -3,
       "Input rotation is not a list of 3-element euler angles."},
      {"rip_rop length", Rotation().In("euler", {1, 2, 3}).Euler("rop_rip"), 0, -3,
       "Input rotation is not a list of 2-element RIP/ROP."},
      {"quaternion length", Rotation().In("quaternion", {1, 0, 0, 0, 1, 0}).Out("euler"), 0, -3,
       "Input rotation is not a list of 4-element quaternions."},
      {"matrix length", Rotation().In("matrix", std::vector<double>(8, 0)), 0, -3,
       "Input rotation is not a list of 3x3 matrices."},
      // OpenCV cannot normalise these and would throw out of the node.
      {"zero quaternion to matrix",
       Rotation().In("quaternion", {1, 0, 0, 0, 0, 0, 0, 0}).Out("matrix"), 0, -3,
       "Cannot convert the quaternion [0,0,0,0]: its norm is too small."},
      {"tiny quaternion to euler", Rotation().In("quaternion", {0, 0, 0, 1e-7}).Out("euler"), 0, -3,
       "its norm is too small."},
      {"mixed-case type", Rotation().In("Euler", {}), -6, 0,
       "Unknown rotation type: Euler->quaternion"},
      {"unknown output type", Rotation().Out("axis_angle"), -6, 0,
       "Unknown rotation type: euler->axis_angle"},
      {"unknown euler order, lower-cased", Rotation().Euler("ABC"), -6, 0,
       "Unknown euler order: abc. Supported orders are XYZ|XZY|YXZ|YZX|ZXY|ZYX|RIP_ROP|ROP_RIP."},
      {"euler order checked whatever the types",
       Rotation().In("quaternion", {}).Out("matrix").Euler("xxy"), -6, 0,
       "Unknown euler order: xxy."},
      {"unknown quaternion order", Rotation().Quat("WZYX"), -6, 0,
       "Unknown quaternion order: wzyx. Supported orders are WXYZ|XYZW"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count below covers that case alone.
    testing::LogCapture capture;
    const Result result = RunNode(c.in);
    EXPECT_EQ(result.open, c.open) << c.name;
    EXPECT_EQ(result.process, c.process) << c.name;
    // In the zero quaternion case the first rotation is valid, yet nothing of it may be written.
    EXPECT_THAT(result.rotation_out, IsEmpty()) << c.name;
    EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.name;
  }
}

TEST(RotationTransformCalculatorTest, TypesAreReadEachFrameAndOrdersAtOpen) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.CreateAndOpen("varkon::RotationTransformCalculator").ok());
  *node.Port("rotation_in").list_value = {0, 0, kPi / 2};
  *node.Port("quaternion_order").string_value = "xyzw";
  // The quaternion order was changed after the open and must have no effect: with "xyzw" the
  // result would be {0, 0, 0.7071, 0.7071}.
  ASSERT_EQ(node.Process().code(), 0);
  EXPECT_THAT(node.Port("rotation_out").AsList(),
              Pointwise(DoubleNear(1e-9), {kHalf, 0.0, 0.0, kHalf}));
  *node.Port("output_type").string_value = "matrix";
  ASSERT_EQ(node.Process().code(), 0);
  EXPECT_THAT(node.Port("rotation_out").AsList(),
              Pointwise(DoubleNear(1e-9), {0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}));
  // A type no Open saw converts nothing.
  *node.Port("output_type").string_value = "axis_angle";
  // Succeeds with an empty list; the nine matrix values of the call before must be gone.
  ASSERT_EQ(node.Process().code(), 0);
  EXPECT_THAT(node.Port("rotation_out").AsList(), IsEmpty());
}

TEST(RotationTransformCalculatorTest, ProcessWithoutASuccessfulOpenIsRefused) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.Create("varkon::RotationTransformCalculator").ok());
  *node.Port("euler_order").string_value = "abc";
  // This refused open leaves the node without an euler order, which is what Process tests for.
  ASSERT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), -6);
  *node.Port("rotation_in").list_value = {0, 0, 0};
  // The list is a valid length for euler angles, so -11 can only come from the missing open.
  EXPECT_EQ(node.Process().code(), -11);
}

}  // namespace
}  // namespace varkon
