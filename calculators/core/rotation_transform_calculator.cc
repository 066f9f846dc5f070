// RotationTransformCalculator: converts a list of rotations between Euler angles (three
// in radians, or RIP/ROP pairs in degrees), quaternions and 3×3 rotation matrices,
// optionally reversing each rotation. Every conversion goes through a quaternion composed
// as extrinsic X-Y-Z rotations.
//
// Ports: inputs "rotation_in", "rotation_type" and "output_type" ("euler", "quaternion" or
// "matrix"), "euler_order" (the axis of each listed angle: "xyz" ... "zyx", "rip_rop",
// "rop_rip"), "quaternion_order" ("wxyz" or "xyzw"), "mirror_direction"; output
// "rotation_out". The orders are fixed when the node opens.
// Example node:
//   {"tag": "to_matrix", "type": "varkon::RotationTransformCalculator",
//    "inputs": {"rotation_type": "quaternion", "output_type": "matrix"}}
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <opencv2/core.hpp>
#include <opencv2/core/quaternion.hpp>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/bound_ports.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"

namespace varkon {
namespace {

using Quat = cv::Quat<double>;

constexpr double kPi = 3.141592653589793;
// Both directions use this one convention, with angles given as x, y, z. An order such as "zyx"
// only changes the place of each angle in the list, not the sequence of the turns.
constexpr cv::QuatEnum::EulerAnglesType kEulerType = cv::QuatEnum::EXT_XYZ;

// For the axis orders, the axis (0 x, 1 y, 2 z) of each listed angle.
struct EulerOrder {
  const char* name;
  std::array<int, 3> axes;
  // Two angles in degrees: RIP about z and ROP about y.
  bool rip_rop = false;
};

// The two-angle entries fill all three axes, but only the first two are read.
constexpr EulerOrder kEulerOrders[] = {
    {"xyz", {0, 1, 2}},
    {"xzy", {0, 2, 1}},
    {"yxz", {1, 0, 2}},
    {"yzx", {1, 2, 0}},
    {"zxy", {2, 0, 1}},
    {"zyx", {2, 1, 0}},
    // Listed angles are about z then y, or about y then z.
    {"rip_rop", {2, 1, 0}, true},
    {"rop_rip", {1, 2, 0}, true},
};

std::string ToLower(std::string text) {
  // tolower is undefined for a negative char, hence the unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Accepts all small or all capital letters, so "Euler" is refused.
bool IsRotationType(const std::string& type) {
  for (const char* accepted : {"euler", "quaternion", "matrix", "EULER", "QUATERNION", "MATRIX"}) {
    if (type == accepted) return true;
  }
  return false;
}

}  // namespace

// Open checks the settings and fixes the two orders; Process then reads the types, the mirror flag
// and the rotations on each call. A list becomes quaternions, is mirrored in that form if asked,
// has its norms checked and is written out in the output type. A further type would thus need one
// step in and one step out, not a conversion to each other type.
class RotationTransformCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"rotation_in": [], "rotation_type": "euler", "euler_order": "XYZ",
               "quaternion_order": "WXYZ", "output_type": "quaternion",
               "mirror_direction": false},
    "outputs": {"rotation_out": []}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "rotation_transform_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    // The ports are dereferenced below without a test, so this check has to come first.
    VARKON_RETURN_IF_ERROR(
        CheckBoundPorts("RotationTransformCalculator", {{"euler_order", &euler_order_},
                                                        {"mirror_direction", &mirror_direction_},
                                                        {"output_type", &output_type_},
                                                        {"quaternion_order", &quaternion_order_},
                                                        {"rotation_in", &rotation_in_},
                                                        {"rotation_type", &rotation_type_},
                                                        {"rotation_out", &rotation_out_, true}}));
    // Checked here but not kept: Process reads both types again, so they may change between calls.
    const std::string rotation_type = rotation_type_->ToString();
    const std::string output_type = output_type_->ToString();
    if (!IsRotationType(rotation_type) || !IsRotationType(output_type)) {
      return MakeStatus<StatusCode::kUnsupported>("Unknown rotation type: {}->{}", rotation_type,
                                                  output_type);
    }
    const std::string euler_order = ToLower(euler_order_->ToString());
    const std::string quaternion_order = ToLower(quaternion_order_->ToString());
    // Will point into the constant table, so it stays valid for the life of the node.
    const EulerOrder* euler = nullptr;
    for (const EulerOrder& order : kEulerOrders) {
      if (euler_order == order.name) euler = &order;
    }
    if (euler == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>(
          "Unknown euler order: {}. Supported orders are "
          "XYZ|XZY|YXZ|YZX|ZXY|ZYX|RIP_ROP|ROP_RIP.",
          euler_order);
    }
    if (quaternion_order != "wxyz" && quaternion_order != "xyzw") {
      return MakeStatus<StatusCode::kUnsupported>(
          "Unknown quaternion order: {}. Supported orders are WXYZ|XYZW", quaternion_order);
    }
    // Set only after every check, so a refused Open leaves these two members as they were.
    euler_ = euler;
    scalar_first_ = quaternion_order == "wxyz";
    return Status();
  }

  Status Process(Interface* /*interface*/) override {
    // A null order means no Open has succeeded; FromEuler and Append dereference it unchecked.
    if (euler_ == nullptr) {
      return MakeStatus<StatusCode::kInvalidCall>("RotationTransformCalculator is not open");
    }
    const std::vector<double> input = rotation_in_->AsList();
    const std::string rotation_type = ToLower(rotation_type_->ToString());
    const std::string output_type = ToLower(output_type_->ToString());
    const bool mirror = mirror_direction_->AsBool();
    std::vector<double>& output = *rotation_out_->list_value;
    // Cleared before any check of the list, so a refused call leaves an empty output rather than
    // the last result.
    output.clear();
    // A plain copy: the length is not checked and the mirror not applied, so {1, 2, 3, 4, 5}
    // passes as euler to euler.
    if (rotation_type == output_type) {
      output = input;
      return Status();
    }

    std::vector<Quat> rotations;
    if (rotation_type == "euler") {
      VARKON_RETURN_IF_ERROR(FromEuler(input, &rotations));
    } else if (rotation_type == "quaternion") {
      // An empty list passes and gives an empty output.
      if (input.size() % 4 != 0) {
        return MakeStatus<StatusCode::kInvalidArguments>(
            "Input rotation is not a list of 4-element quaternions.");
      }
      for (size_t i = 0; i < input.size(); i += 4) {
        // The constructor takes w first. For "xyzw" the list {0, 0, 0.7, 0.7} has its w in element
        // 3.
        rotations.push_back(scalar_first_
                                ? Quat(input[i], input[i + 1], input[i + 2], input[i + 3])
                                : Quat(input[i + 3], input[i], input[i + 1], input[i + 2]));
      }
    } else if (rotation_type == "matrix") {
      if (input.size() % 9 != 0) {
        return MakeStatus<StatusCode::kInvalidArguments>(
            "Input rotation is not a list of 3x3 matrices.");
      }
      for (size_t i = 0; i < input.size(); i += 9) {
        const cv::Matx33d matrix(&input[i]);
        rotations.push_back(Quat::createFromRotMat(matrix));
      }
    } else {
      // Only a type changed since Open gets here; the call succeeds with the cleared output.
      return Status();
    }

    if (mirror) {
      // The conjugate reverses a unit quaternion and keeps the norm of any other. A matrix output
      // comes out transposed.
      for (Quat& q : rotations) q = q.conjugate();
    }
    // Matrices and angles normalise the quaternion, which OpenCV refuses by throwing for
    // a norm below its limit: refused here first, before anything is written.
    if (output_type == "matrix" || output_type == "euler") {
      // One short quaternion refuses the whole list. Quaternion output skips this, as it is
      // written without normalising.
      for (const Quat& q : rotations) {
        if (q.norm() < Quat::CV_QUAT_EPS) {
          return MakeStatus<StatusCode::kInvalidArguments>(
              "Cannot convert the quaternion [{},{},{},{}]: its norm is too small.", q.w, q.x, q.y,
              q.z);
        }
      }
    }
    // Gathered aside and handed over at once. An output type Append does not know adds nothing, so
    // the output stays empty and the call succeeds.
    std::vector<double> converted;
    for (Quat& q : rotations) Append(output_type, q, &converted);
    output = std::move(converted);
    return Status();
  }

 private:
  Status FromEuler(const std::vector<double>& input, std::vector<Quat>* rotations) const {
    const size_t count = euler_->rip_rop ? 2 : 3;
    if (input.size() % count != 0) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          euler_->rip_rop ? "Input rotation is not a list of 2-element RIP/ROP."
                          : "Input rotation is not a list of 3-element euler angles.");
    }
    const double scale = euler_->rip_rop ? kPi / 180.0 : 1.0;
    for (size_t i = 0; i < input.size(); i += count) {
      // With two listed angles the x angle keeps this zero.
      cv::Vec3d angles(0, 0, 0);
      // For "rop_rip" the list {20, 30} puts 20 degrees at index 1 (y) and 30 at index 2 (z).
      for (size_t k = 0; k < count; ++k) angles[euler_->axes[k]] = input[i + k] * scale;
      rotations->push_back(Quat::createFromEulerAngles(angles, kEulerType));
    }
    return Status();
  }

  // The inverse of the reading steps. The matrix and euler branches normalise, so Process must
  // have checked the norm first.
  void Append(const std::string& output_type, Quat& q, std::vector<double>* out) const {
    if (output_type == "quaternion") {
      if (scalar_first_) {
        out->insert(out->end(), {q.w, q.x, q.y, q.z});
      } else {
        out->insert(out->end(), {q.x, q.y, q.z, q.w});
      }
    } else if (output_type == "matrix") {
      const cv::Matx33d matrix = q.toRotMat3x3();
      out->insert(out->end(), matrix.val, matrix.val + 9);
    } else if (output_type == "euler") {
      const cv::Vec3d angles = q.toEulerAngles(kEulerType);
      const size_t count = euler_->rip_rop ? 2 : 3;
      const double scale = euler_->rip_rop ? 180.0 / kPi : 1.0;
      // Picks the angles back in the listed order. RIP/ROP output has no place for the x angle,
      // which is left out.
      for (size_t k = 0; k < count; ++k) out->push_back(angles[euler_->axes[k]] * scale);
    }
  }

  std::shared_ptr<DataPacket> euler_order_, mirror_direction_, output_type_, quaternion_order_,
      rotation_in_, rotation_type_, enable_, rotation_out_;
  // Names and pointers run in the same order; a new port needs the same place in both lists.
  PortBinder binder_{
      "euler_order , mirror_direction , output_type , quaternion_order , rotation_in , "
      "rotation_type , enable , rotation_out",
      &euler_order_,
      &mirror_direction_,
      &output_type_,
      &quaternion_order_,
      &rotation_in_,
      &rotation_type_,
      &enable_,
      &rotation_out_};
  // Fixed by an Open that succeeded.
  const EulerOrder* euler_ = nullptr;
  bool scalar_first_ = true;
};

VARKON_REGISTER_CALCULATOR(RotationTransformCalculator);

}  // namespace varkon
