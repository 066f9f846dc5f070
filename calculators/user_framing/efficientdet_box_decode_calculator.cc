// EfficientdetBoxDecodeCalculator: applies the box regression of an EfficientDet-style
// network to its anchors, one box of normalised corners per anchor.
//
// Ports: inputs "anchors" (list, 4 numbers per anchor: centre x, centre y, width, height)
// and "regression" (float tensor, 4 values per anchor: dx, dy, dw, dh); output
// "decoded_box" (float tensor of the regression's shape: x1, y1, x2, y2 per anchor).
// Example node:
//   {"tag": "decode", "type": "varkon::EfficientdetBoxDecodeCalculator"}
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/user_framing/efficientdet_box_decoding.h"
#include "calculators/user_framing/squeeze_shape.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

namespace varkon {

namespace {

constexpr uint64_t kBoxValues = 4;

}  // namespace

// Process only; fails (-9) without both tensors, for a regression whose squeezed shape does
// not end in 4 or whose size differs from the anchors, and for tensors too small to hold
// 4 floats per anchor. A lock failure throws. A failure leaves the output's contents.
class EfficientdetBoxDecodeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "anchors": [],
      "regression": {"format": "float", "layout": "nchw"}
    },
    "outputs": {
      "decoded_box": {"format": "float", "layout": "nchw"}
    }
  })";

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> regression = GetInputObject(interface, "regression");
    const std::shared_ptr<MemoryObject> decoded = GetInputObject(interface, "decoded_box");
    const std::shared_ptr<DataPacket> anchors_port = interface->Get("anchors");
    if (!regression || !decoded)
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    static const std::vector<double> kNoAnchors;
    const std::vector<double>& anchors =
        anchors_port && anchors_port->list_value ? *anchors_port->list_value : kNoAnchors;
    VARKON_RETURN_IF_ERROR(decoded->SetShape(regression->shape));
    const Shape squeezed = SqueezeShape(regression->shape);
    if (squeezed[squeezed.size() - 1] != kBoxValues) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Invalid regression shape! [{}]", squeezed);
    }
    if (squeezed.numel() != anchors.size()) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Anchor size must be equal to regression.");
    }
    const size_t count = anchors.size() / kBoxValues;
    // An empty tensor has no memory to lock.
    if (count == 0) return Status();
    const uint64_t bytes = count * kBoxValues * sizeof(float);
    Context* context = interface->GetContext();
    const std::shared_ptr<MemoryViewCPU> in_view = getView<MemoryViewCPU>(context, regression);
    const std::shared_ptr<MemoryViewCPU> out_view = getView<MemoryViewCPU>(context, decoded);
    if (!in_view || !out_view)
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    const Memory in = in_view->LockND(false).value();
    const Memory out = out_view->LockND(true).value();
    // The values are read as floats whatever the format says, so the bytes must be there.
    if (in.size < bytes || out.size < bytes) {
      out_view->Unlock(out);
      in_view->Unlock(in);
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Tensors of {} and {} bytes can't hold {} boxes of 4 floats", in.size, out.size, count);
    }
    DecodeBoxes(anchors.data(), static_cast<const float*>(in.data), count,
                static_cast<float*>(out.data));
    out_view->Unlock(out);
    in_view->Unlock(in);
    return Status();
  }
};

VARKON_REGISTER_CALCULATOR(EfficientdetBoxDecodeCalculator);

}  // namespace varkon
