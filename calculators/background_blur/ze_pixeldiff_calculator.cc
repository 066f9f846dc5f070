// ZePixelDiffCalculator: how much the camera picture changed since a previous frame, on the
// GPU, apart for the matte's foreground and background: "pixel_sad" words 0 and 1 hold the
// sum of |Yprev m - Ycur m| over the frame (whole part and ten-thousandths, in luma levels),
// words 2 and 3 the same with 1 - m, word 4 the number of foreground pixels (matte at least
// 0.5), words 5 and 6 the width and height.
//
// Ports: inputs "matte" (2-D float), "frame" (2-D "rgba"); feedback "prev_frame" (2-D
// "rgba"); output "pixel_sad" (eight 32-bit words). The three images must be of one size.
//   {"tag": "pdiff", "type": "varkon::ZePixelDiffCalculator"}
#include <cstdint>
#include <memory>

#include <fmt/ranges.h>

#include "calculators/background_blur/difference_sums.h"
#include "calculators/calculator_registry.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/logged.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

constexpr const char* kProcess = "varkon::ZePixelDiffCalculator::Process";

class ZePixelDiffCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"matte": {"format": "float", "layout": "hw"}, "frame": {"format": "rgba"}},
    "feedbacks": {"prev_frame": {"format": "rgba"}},
    "outputs": {"pixel_sad": {"format": "float", "shape": [8]}}
  })";

  Status Process(Interface* interface) override {
    matte_ = ZeMemoryArg{GetInputObject(interface, "matte")};
    frame_ = ZeMemoryArg{GetInputObject(interface, "frame")};
    prev_ = ZeMemoryArg{GetInputObject(interface, "prev_frame")};
    sad_ = ZeMemoryArg{GetInputObject(interface, "pixel_sad")};
    if (!matte_.memory || !frame_.memory || !prev_.memory || !sad_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    for (const auto* image : {&frame_, &matte_, &prev_}) {
      if (image->memory->shape.size() != 2) {
        return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape is not 2D!");
      }
    }
    // The kernel weighs the bytes as R, G, B: another order would weigh them wrongly.
    for (const auto* image : {&frame_, &prev_}) {
      if (image->memory->format != MemoryFormat::kRgba) {
        return MakeStatus<StatusCode::kCalculatorAborted>("Input format should be as rgba");
      }
    }
    if (frame_.memory->shape != matte_.memory->shape ||
        prev_.memory->shape != matte_.memory->shape) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Frame [{}] / previous frame [{}] / matte [{}] shape mismatch",
          fmt::join(frame_.memory->shape, ","), fmt::join(prev_.memory->shape, ","),
          fmt::join(matte_.memory->shape, ","));
    }
    const uint32_t width = static_cast<uint16_t>(matte_.memory->shape[1]);
    const uint32_t height = static_cast<uint16_t>(matte_.memory->shape[0]);
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      const Status prepared = getKernelInfo(info_, "pixel_diff::PixelDiff", matte_.memory);
      if (!prepared.ok()) {
        width_ = height_ = 0;
        (void)Logged(prepared, "varkon::ZePixelDiffCalculator::resetKernel");
        return Logged(prepared, kProcess);
      }
    }
    for (auto* arg : {&prev_, &frame_, &matte_, &sad_}) {
      VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, *arg), kProcess));
    }
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(Logged(record(), "varkon::ZePixelDiffCalculator::pixelDiff"));
    if (const auto view = getView<MemoryViewL0>(context_, sad_.memory)) (void)view->MarkAsNew();
    return SubmitCommandList(interface);
  }

 private:
  Status record() {
    VARKON_RETURN_IF_ERROR(AppendClearDifferenceSums(command_list_, sad_.handle));
    VARKON_RETURN_IF_ERROR(CheckZeResult(setKernelArgs(info_.kernel, 0, prev_.handle,
                                                       frame_.handle, matte_.handle, sad_.handle,
                                                       width_, height_)));
    return CheckZeResult(zeCommandListAppendLaunchKernel(command_list_, info_.kernel,
                                                         &info_.group_count, nullptr, 0, nullptr));
  }

  ZeMemoryArg matte_, frame_, prev_, sad_;
  KernelInfo info_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

VARKON_REGISTER_CALCULATOR(ZePixelDiffCalculator);

}  // namespace
}  // namespace varkon
