// BoundingBoxTransformCalculator: rewrites a flat list of boxes between the encodings
// "xyxy" (corners), "xywh" (corner and size) and "cxywh" (centre and size), and between
// pixel ("absolute") and frame-relative ("relative") coordinates.
//
// Ports: inputs "input_box" (four numbers per box), "input_type", "input_range",
// "output_type", "output_range", "frame_shape" ([height, width], needed to change range);
// output "output_box".
// Example node:
//   {"tag": "to_pixels", "type": "varkon::BoundingBoxTransformCalculator",
//    "inputs": {"input_type": "cxywh", "input_range": "relative", "output_type": "xyxy"}}
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/bound_ports.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "framework/statusor.h"

namespace varkon {
namespace {

using Box = std::array<double, 4>;

// Parsing yields kUnknown for an unrecognised name. Process refuses it as an input and Reencode as
// an output, each with its own status code.
enum class BoxType { kXyxy, kXywh, kCxywh, kUnknown };

// The match is exact and case-sensitive, so "XYXY" is unknown.
BoxType ParseBoxType(const std::string& name) {
  if (name == "xyxy") return BoxType::kXyxy;
  if (name == "xywh") return BoxType::kXywh;
  if (name == "cxywh") return BoxType::kCxywh;
  return BoxType::kUnknown;
}

// Through corners: every encoding is one step from them.
Box ToCorners(BoxType type, const Box& b) {
  // Corners pass through the default branch unchanged. A cxywh box 20, 40, 20, 40 becomes 10, 20,
  // 30, 60.
  switch (type) {
    case BoxType::kXywh:
      return {b[0], b[1], b[0] + b[2], b[1] + b[3]};
    case BoxType::kCxywh:
      return {b[0] - b[2] / 2, b[1] - b[3] / 2, b[0] + b[2] / 2, b[1] + b[3] / 2};
    default:
      return b;
  }
}

StatusOr<Box> Reencode(BoxType input, BoxType output, const std::string& output_name,
                       const Box& b) {
  // Tested before anything is computed, so that an unknown output can't fall through to the last
  // return and come out as corners.
  if (output == BoxType::kUnknown) {
    return MakeStatus<StatusCode::kInvalidArguments>("Invalid box type: {}", output_name);
  }
  // The same encoding is copied, and size-keeping changes skip the corners, so that
  // nothing is rounded on the way.
  if (input == output) return b;
  // The centre is the corner plus half the size: 10, 20, 20, 40 becomes 20, 40, 20, 40.
  if (input == BoxType::kXywh && output == BoxType::kCxywh) {
    return Box{b[0] + b[2] / 2, b[1] + b[3] / 2, b[2], b[3]};
  }
  if (input == BoxType::kCxywh && output == BoxType::kXywh) {
    return Box{b[0] - b[2] / 2, b[1] - b[3] / 2, b[2], b[3]};
  }
  // What remains has corners on one side: xyxy to either sized encoding, or a sized encoding to
  // xyxy. For example, 10, 20, 30, 60 to cxywh gives centre (10 + 30) / 2 = 20 and (20 + 60) / 2 =
  // 40, with size 20 by 40.
  const Box c = ToCorners(input, b);
  if (output == BoxType::kXywh) return Box{c[0], c[1], c[2] - c[0], c[3] - c[1]};
  if (output == BoxType::kCxywh) {
    return Box{(c[0] + c[2]) / 2, (c[1] + c[3]) / 2, c[2] - c[0], c[3] - c[1]};
  }
  return c;
}

}  // namespace

// SetupInterface binds the slots, Open checks them, and Process then dereferences them without
// null tests, so the calls must come in that order.
class BoundingBoxTransformCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"input_box": [], "input_type": "xyxy", "input_range": "absolute",
               "output_type": "xywh", "output_range": "absolute", "frame_shape": []},
    "outputs": {"output_box": []}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "bounding_box_transform_calculator.inf");
  }

  // Lists the slots that Process dereferences; a slot newly read there needs an entry here too.
  // The output is marked as a list because Process writes its list value directly.
  Status Open(Interface* /*interface*/) override {
    return CheckBoundPorts("BoundingBoxTransformCalculator", {{"frame_shape", &frame_shape_},
                                                              {"input_box", &input_box_},
                                                              {"input_range", &input_range_},
                                                              {"input_type", &input_type_},
                                                              {"output_range", &output_range_},
                                                              {"output_type", &output_type_},
                                                              {"output_box", &output_box_, true}});
  }

  Status Process(Interface* /*interface*/) override {
    const std::vector<double> boxes = input_box_->AsList();
    const std::vector<double> frame_shape = frame_shape_->AsList();
    const std::string input_type = input_type_->ToString();
    const std::string input_range = input_range_->ToString();
    const std::string output_type = output_type_->ToString();
    const std::string output_range = output_range_->ToString();
    // A reference to the packet's own list. It is cleared before any check, so that an early
    // return or an error leaves no boxes from the previous frame.
    std::vector<double>& output = *output_box_->list_value;
    output.clear();

    // Too few values for one box count as no boxes and succeed, even with unknown type names,
    // because this comes before the types are parsed. Five values are refused by the next check.
    if (boxes.size() < 4) return Status();
    if (boxes.size() % 4 != 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input box size should be multiple of 4");
    }
    // The names are compared as plain text, so any two different strings count as a change and
    // require a frame shape, even when the output range is one that scales nothing.
    const bool change_range = input_range != output_range;
    if (change_range && frame_shape.empty()) {
      return MakeStatus<StatusCode::kCalculatorAborted>("frame shape is required to change range");
    }
    // Scaling reads both the height and the width.
    if (change_range && frame_shape.size() < 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "frame shape [{}] needs a height and a width to change range",
          fmt::join(frame_shape, ","));
    }
    const BoxType input = ParseBoxType(input_type);
    if (input == BoxType::kUnknown) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Invalid box type: {}", input_type);
    }
    // An unknown output type isn't refused here: Reencode does it on the first box, with the
    // original name in the message.
    const BoxType output_encoding = ParseBoxType(output_type);

    // Results gather here and reach the output only after every box has converted, so a failure
    // part way publishes nothing.
    std::vector<double> converted;
    converted.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); i += 4) {
      Box box{boxes[i], boxes[i + 1], boxes[i + 2], boxes[i + 3]};
      // The output range alone picks the direction. In a 480 by 640 frame, the relative xywh box
      // 0.25, 0.5, 0.5, 0.25 becomes 160, 240, 320, 120. Scaling comes before re-encoding, so
      // Reencode already works in output units.
      if (change_range) {
        // Positions 0 and 2 are x-like and 1 and 3 y-like in every encoding.
        if (output_range == "absolute") {
          box = {box[0] * frame_shape[1], box[1] * frame_shape[0], box[2] * frame_shape[1],
                 box[3] * frame_shape[0]};
        } else if (output_range == "relative") {
          box = {box[0] / frame_shape[1], box[1] / frame_shape[0], box[2] / frame_shape[1],
                 box[3] / frame_shape[0]};
        }
      }
      const StatusOr<Box> result = Reencode(input, output_encoding, output_type, box);
      VARKON_RETURN_IF_ERROR(result);
      converted.insert(converted.end(), result->begin(), result->end());
    }
    output = std::move(converted);
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> frame_shape_, input_box_, input_range_, input_type_, output_range_,
      output_type_, enable_, output_box_;
  // The names and the slot addresses run in the same order; a port added to one list needs the
  // same position in the other.
  PortBinder binder_{
      "frame_shape , input_box , input_range , input_type , output_range , output_type , "
      "enable , output_box",
      &frame_shape_,
      &input_box_,
      &input_range_,
      &input_type_,
      &output_range_,
      &output_type_,
      &enable_,
      &output_box_};
};

VARKON_REGISTER_CALCULATOR(BoundingBoxTransformCalculator);

}  // namespace varkon
