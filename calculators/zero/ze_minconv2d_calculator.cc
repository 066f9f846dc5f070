// ZeMinConv2DCalculator: every value of a float image replaced by the minimum of its 3 x 3 or
// 5 x 5 neighbourhood (and of 1.0), limited to [0, 1], on the GPU: an erosion of a matte.
//
// Ports: "frame_in" (a 2-D float32 image), "ksize" (3 or 5), "frame_out" (frame in's format,
// shape [height, width]).
//   {"tag": "erode", "type": "varkon::ZeMinConv2DCalculator",
//    "inputs": {"ksize": 5}}
//
// The kernel is chosen again when the size or "ksize" changes, and after any frame whose
// choice failed (a refused "ksize" is refused again).
#include <cstdint>

#include "calculators/calculator_registry.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

class ZeMinConv2DCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {}, "ksize": 3},
    "outputs": {"frame_out": {}}
  })";

  Status Process(Interface* interface) override {
    in_.memory = GetInputObject(interface, "frame_in");
    out_.memory = GetInputObject(interface, "frame_out");
    if (!in_.memory || !out_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Can't get memory {}, {}!", static_cast<const void*>(in_.memory.get()),
          static_cast<const void*>(out_.memory.get()));
    }
    if (in_.memory->shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape should all be 2D!");
    }
    const uint32_t width = static_cast<uint16_t>(in_.memory->shape[1]);
    const uint32_t height = static_cast<uint16_t>(in_.memory->shape[0]);
    const int32_t ksize = interface->Get("ksize")->AsInt();
    if (!selected_ || width != width_ || height != height_ || ksize != ksize_) {
      width_ = width;
      height_ = height;
      ksize_ = ksize;
      selected_ = false;
      VARKON_RETURN_IF_ERROR(resetKernel());
      selected_ = true;
    }
    (void)out_.memory->SetFormat(in_.memory->format);
    (void)out_.memory->SetShape({height_, width_});
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in_));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out_));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    (void)minConv2d();
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  Status resetKernel() {
    KernelInfo* info = nullptr;
    const char* name = nullptr;
    if (ksize_ == 3) {
      info = &kernel_3x3_;
      name = "min_conv2d::MinConv2D_3x3";
    } else if (ksize_ == 5) {
      info = &kernel_5x5_;
      name = "min_conv2d::MinConv2D_5x5";
    } else {
      return MakeStatus<StatusCode::kUnsupported>("Kernel size {} not support", ksize_);
    }
    VARKON_RETURN_IF_ERROR(getKernelInfo(*info, name, in_.memory));
    current_ = *info;
    return Status();
  }

  Status minConv2d() {
    VARKON_RETURN_IF_ERROR(CheckZeResult(setKernelArgs(current_.kernel, 0, in_.handle, out_.handle,
                                                       static_cast<int32_t>(width_),
                                                       static_cast<int32_t>(height_))));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, current_.kernel, &current_.group_count, nullptr, 0, nullptr)));
    return Status();
  }

  ZeMemoryArg in_, out_;
  KernelInfo kernel_3x3_, kernel_5x5_, current_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  int32_t ksize_ = 0;
  bool selected_ = false;
};

VARKON_REGISTER_CALCULATOR(ZeMinConv2DCalculator);

}  // namespace
}  // namespace varkon
