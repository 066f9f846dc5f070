// ZeMatteDiffCalculator: how well the new low-resolution matte agrees with the matte of the
// calculator's previous run, on the GPU: "matte_sad" word 0 counts the 8 x 8 tiles where
// both hold foreground (at least 0.5), word 1 those where either does; then the new matte is
// kept for the next run.
//
// Ports: inputs "matte_low" (a 2-D float image), "matte_low_shape" ([height, width], the size
// the previous matte starts with); output "matte_sad" (eight 32-bit words).
//   {"tag": "mdiff", "type": "varkon::ZeMatteDiffCalculator",
//    "inputs": {"matte_low_shape": [144, 256]}}
//
// The previous matte starts empty (all 0), so the first run agrees nowhere. A matte of
// another size than the previous one starts it again, empty, at the new size: the graph may
// change its working size with the frame size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "calculators/background_blur/difference_sums.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/cpu_frame.h"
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

constexpr const char* kProcess = "varkon::ZeMatteDiffCalculator::Process";

class ZeMatteDiffCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"matte_low": {}, "matte_low_shape": [90, 160]},
    "outputs": {"matte_sad": {"format": "float", "shape": [8]}}
  })";

  Status Open(Interface* interface) override {
    const std::vector<double> shape = interface->Get("matte_low_shape")->AsList();
    if (shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("matte_low_shape should be 2D");
    }
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    return resetPrevious(static_cast<uint32_t>(TruncToInt32(shape[1])),
                         static_cast<uint32_t>(TruncToInt32(shape[0])));
  }

  Status Process(Interface* interface) override {
    ZeMemoryArg matte{GetInputObject(interface, "matte_low")};
    ZeMemoryArg sad{GetInputObject(interface, "matte_sad")};
    if (!matte.memory || !sad.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    if (matte.memory->shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input dimension is not 2D");
    }
    const uint32_t width = static_cast<uint16_t>(matte.memory->shape[1]);
    const uint32_t height = static_cast<uint16_t>(matte.memory->shape[0]);
    if (width != width_ || height != height_) {
      VARKON_LOG_TAGGED(kLogDebug, "matte {}x{} replaces the previous {}x{}", width, height,
                        width_, height_);
      VARKON_RETURN_IF_ERROR(resetPrevious(width, height));
    }
    if (!info_.kernel || info_.group_count.groupCountX == 0) {
      VARKON_RETURN_IF_ERROR(getKernelInfo(info_, "pixel_diff::MatteDiff", matte.memory));
    }
    VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, matte), kProcess));
    VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, sad), kProcess));
    VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, previous_), kProcess));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(Logged(record(matte, sad), kProcess));
    for (const auto* written : {&sad, &previous_}) {
      if (const auto view = getView<MemoryViewL0>(context_, written->memory)) {
        (void)view->MarkAsNew();
      }
    }
    return SubmitCommandList(interface);
  }

 private:
  Status record(const ZeMemoryArg& matte, const ZeMemoryArg& sad) {
    VARKON_RETURN_IF_ERROR(AppendClearDifferenceSums(command_list_, sad.handle));
    VARKON_RETURN_IF_ERROR(CheckZeResult(setKernelArgs(info_.kernel, 0, previous_.handle,
                                                       matte.handle, sad.handle, width_,
                                                       height_)));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, info_.kernel, &info_.group_count, nullptr, 0, nullptr)));
    VARKON_RETURN_IF_ERROR(
        CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr)));
    return CheckZeResult(zeCommandListAppendImageCopy(
        command_list_, reinterpret_cast<ze_image_handle_t>(previous_.handle),
        reinterpret_cast<ze_image_handle_t>(matte.handle), nullptr, 0, nullptr));
  }

  // An empty previous matte of that size; the kernel's groups follow it.
  Status resetPrevious(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("matte size {}x{} is not usable", width,
                                                           height);
    }
    MemoryDesc desc;
    desc.shape = {height, width};
    desc.format = MemoryFormat::kFloat32;
    desc.layout = MemoryLayout::kHw;
    previous_ = ZeMemoryArg{std::make_shared<MemoryObject>(desc)};
    CpuFrameLock lock;
    VARKON_RETURN_IF_ERROR(lock.Lock(nullptr, previous_.memory, true));
    std::memset(lock.memory().data, 0, lock.memory().size);
    lock.Unlock();
    width_ = width;
    height_ = height;
    info_.group_count = {0, 0, 0};
    return Status();
  }

  ZeMemoryArg previous_;
  KernelInfo info_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

VARKON_REGISTER_CALCULATOR(ZeMatteDiffCalculator);

}  // namespace
}  // namespace varkon
