// BBInternalControlCalculator: the per-frame control values of background concealment from
// the camera frame's size and rotation: the working size of the low-resolution matte
// ([90, 160] times the scale ⌊height / 360⌋, at least 1), whether the frame is turned before
// segmentation, the permissions of the optional network stages, the erosion size and the
// blend factor.
//
// Ports: inputs "shape_in" ([height, width]), "rotation" (degrees; also an output, the same
// packet), "replacement_mode"; outputs "allow_refine_net", "allow_x3", "shape_out",
// "erosion_ksize", "blend_factor", "needs_rotated".
//   {"tag": "ctl", "type": "varkon::BBInternalControlCalculator"}
#include <algorithm>
#include <cstdint>
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {
namespace {

void WriteBool(Interface* interface, std::string_view tag, bool value) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  if (packet && packet->bool_value) *packet->bool_value = value;
}

void WriteNumber(Interface* interface, std::string_view tag, double value) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  if (packet && packet->number_value) *packet->number_value = value;
}

class BBInternalControlCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"shape_in": [], "rotation": 0, "replacement_mode": false},
    "outputs": {
      "allow_refine_net": false,
      "allow_x3": false,
      "rotation": 0,
      "shape_out": [],
      "erosion_ksize": 3,
      "blend_factor": 4.0,
      "needs_rotated": false
    }
  })";

  Status Process(Interface* interface) override {
    // NaN compares false both ways: no turn.
    const double rotation = interface->Get("rotation")->AsNumber();
    const bool needs_rotated = rotation > 45.0 && rotation <= 315.0;
    WriteBool(interface, "needs_rotated", needs_rotated);
    VARKON_LOG_TAGGED(kLogDebug, "rotate angle {}, needs_rotation {}", rotation, needs_rotated);

    const std::vector<double> shape = interface->Get("shape_in")->AsList();
    if (shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input memory shape is not 2D");
    }
    const bool replacement_mode = interface->Get("replacement_mode")->AsBool();
    const int32_t scale = std::max(TruncToInt32(shape[0]) / 360, 1);
    VARKON_LOG_TAGGED(kLogTrace, "scale_low_mid {}", scale);

    const std::shared_ptr<DataPacket> shape_out = interface->Get("shape_out");
    if (shape_out && shape_out->list_value) {
      shape_out->list_value->clear();
      shape_out->list_value->push_back(90.0 * scale);
      shape_out->list_value->push_back(160.0 * scale);
    }
    WriteBool(interface, "allow_refine_net", scale >= 2 && replacement_mode);
    WriteBool(interface, "allow_x3", scale >= 3);
    WriteNumber(interface, "erosion_ksize", 5);
    WriteNumber(interface, "blend_factor", scale == 1 ? 9.0 : 4.0);
    return Status();
  }
};

VARKON_REGISTER_CALCULATOR(BBInternalControlCalculator);

}  // namespace
}  // namespace varkon
