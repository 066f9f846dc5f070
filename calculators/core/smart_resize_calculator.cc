// SmartResizeCalculator: one crop-and-resize node whose work runs on the device that last
// wrote the input frame: the OpenCV resize for the CPU (and for every other writer), the
// Direct3D 11 video-processor blit for "d3d11", the Level Zero resize for "l0".
//
// Ports: those of the resize calculators ("frame_in", "target_size", "target_format",
// "input_crop", "input_crop_type", "output_crop", "output_crop_type", "keep_ratio",
// "mirror", "nearest", "interp", "clamp_to_border", "clear_output"; output "frame_out"),
// read by the inner calculator that runs the frame. The node is deferrable so that the Level
// Zero path can bind its task; the other paths bind a placeholder. Example node:
//   {"tag": "scale", "type": "varkon::SmartResizeCalculator",
//    "inputs": {"target_size": [360, 640]}}
//
// The inner calculators are made with CreateInnerCalculator on this node's own interface,
// so whatever they write or bind for a frame is this node's.
#include <array>
#include <memory>

#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/non_task.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/memory_view_base.h"

namespace varkon {
namespace {

constexpr std::array<const char*, 3> kInnerNames = {
    "varkon::OpencvResizeCalculator", "varkon::MFBlitCalculator", "varkon::ZeResizeCalculator"};
enum Path : size_t { kOpencv = 0, kBlit = 1, kLevelZero = 2 };

// The set of paths is fixed in Open; each frame chooses among them anew.
class SmartResizeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "inputs": {"frame_in": {}, "target_size": [], "target_format": "",
               "input_crop": [], "input_crop_type": "xywh",
               "output_crop": [], "output_crop_type": "xywh",
               "keep_ratio": false, "mirror": false, "nearest": false, "interp": 1,
               "clamp_to_border": false, "clear_output": false},
    "outputs": {"frame_out": {}}
  })";

  Status Open(Interface* interface) override {
    frame_in_ = interface->Get("frame_in");
    bool any = false;
    for (size_t i = 0; i < kInnerNames.size(); ++i) {
      inner_[i].reset();
      // A path that does not open is only logged: the frame goes elsewhere.
      StatusOr<std::unique_ptr<CalculatorBase>> made =
          CreateInnerCalculator(interface, kInnerNames[i]);
      if (made.ok()) {
        inner_[i] = std::move(made).value();
        any = true;
      }
    }
    if (!any) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("No resize calculator initialized.");
    }
    return OkStatus();
  }

  Status Process(Interface* interface) override {
    Path path = kOpencv;
    // A frame without memory goes to the OpenCV path, which reports it.
    const std::shared_ptr<MemoryObject> frame = frame_in_ ? frame_in_->GetObject() : nullptr;
    const std::shared_ptr<MemoryViewBase> newest = frame ? frame->GetNewestView() : nullptr;
    if (newest) {
      switch (newest->GetDeviceType()) {
        case DeviceType::kD3d11:
          path = kBlit;
          break;
        case DeviceType::kL0:
          path = kLevelZero;
          break;
        default:
          break;
      }
    }
    if (!inner_[path]) path = kOpencv;
    if (!inner_[path]) return Status(-1, "Code shouldn't reach here");
    // The CPU paths bind no work; a task an earlier frame's path bound is not this frame's.
    VARKON_RETURN_IF_ERROR(interface->BindTask(std::make_shared<NonTask>()));
    VARKON_LOG_TAGGED(kLogTrace, "resize on {}", kInnerNames[path]);
    return inner_[path]->Process(interface);
  }

  Status Close(Interface* interface) override {
    for (const std::unique_ptr<CalculatorBase>& inner : inner_) {
      if (inner) (void)inner->Close(interface);
    }
    return OkStatus();
  }

 private:
  std::shared_ptr<DataPacket> frame_in_;
  std::array<std::unique_ptr<CalculatorBase>, 3> inner_;
};

VARKON_REGISTER_CALCULATOR(SmartResizeCalculator);

}  // namespace
}  // namespace varkon
