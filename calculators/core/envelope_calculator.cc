// EnvelopeCalculator: the size of the envelope image and the rectangle that a frame (or a
// crop of it), scaled with its aspect ratio kept and placed at the top-left corner,
// occupies in it.
//
// Ports: inputs "target_size" ([height, width] of the envelope; one value is a square),
// "frame_shape" ([height, width]), "frame_crop" (optional [x, y, width, height]); outputs
// "envelope_size" and "output_crop" ([0, 0, width, height] of the scaled frame).
// Example node:
//   {"tag": "envelope", "type": "varkon::EnvelopeCalculator",
//    "inputs": {"target_size": [192]}}
#include <memory>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/bound_ports.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

class EnvelopeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"target_size": [], "frame_shape": [], "frame_crop": []},
    "outputs": {"envelope_size": [], "output_crop": []}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "envelope_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    return CheckBoundPorts("EnvelopeCalculator", {{"frame_crop", &frame_crop_},
                                                  {"frame_shape", &frame_shape_},
                                                  {"target_size", &target_size_},
                                                  {"envelope_size", &envelope_size_, true},
                                                  {"output_crop", &output_crop_, true}});
  }

  Status Process(Interface* /*interface*/) override {
    std::vector<double> target = target_size_->AsList();
    const std::vector<double> frame = frame_shape_->AsList();
    const std::vector<double> crop = frame_crop_->AsList();
    if (target.empty() || frame.size() < 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Not a valid size");
    }
    if (!crop.empty() && crop.size() < 4) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Not a valid crop");
    }
    if (target.size() == 1) target.push_back(target[0]);
    const double width = crop.empty() ? frame[1] : crop[2];
    const double height = crop.empty() ? frame[0] : crop[3];
    const double by_height = target[0] / height;
    const double by_width = target[1] / width;
    // The height's quotient also wins when either is not a number.
    const double scale = !(by_height > by_width) ? by_height : by_width;

    std::vector<double>& output_crop = *output_crop_->list_value;
    output_crop.assign({0.0, 0.0, scale * width, scale * height});
    *envelope_size_->list_value = std::move(target);
    VARKON_LOG_TAGGED(kLogTrace, "envelope_size [{:.0f}], out crop [{:.0f}]",
                      fmt::join(*envelope_size_->list_value, ","), fmt::join(output_crop, ","));
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> frame_crop_, frame_shape_, target_size_, enable_, envelope_size_,
      output_crop_;
  PortBinder binder_{
      "frame_crop , frame_shape , target_size , enable , envelope_size , output_crop",
      &frame_crop_,
      &frame_shape_,
      &target_size_,
      &enable_,
      &envelope_size_,
      &output_crop_};
};

VARKON_REGISTER_CALCULATOR(EnvelopeCalculator);

}  // namespace varkon
