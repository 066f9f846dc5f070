// ZeBlurCalculator: a separable nine-tap Gaussian blur of one frame into another on the GPU,
// with the taps built on the host into Level Zero shared memory.
//
// Ports: "frame_in" (l, nv12, rgba/bgra/yuva, float32 or unknown), "blur_width" (the
// Gaussian's width: sigma² = width² / 9), "blur_kernel" (a change rebuilds the taps; their
// count stays nine), "frame_out" (takes frame in's shape and format).
//   {"tag": "blur", "type": "varkon::ZeBlurCalculator",
//    "inputs": {"blur_width": 3.0}}
//
// The kernel comes from the context's kernel pool and is shared; the taps are rebuilt only
// when "blur_kernel" or "blur_width" changes. Every failure ends the frame before anything is
// submitted.
#include <cstdint>
#include <string>

#include "calculators/calculator_registry.h"
#include "contrib/utils/ze_blur_weights.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

// Blurs the input frame into the output with one kernel launch per frame. The input's format picks
// the kernel name, and the kernel, its tile size and its "KSIZE" flag are then held until a format
// with another name arrives. That choice comes first in a frame, because the tap table is built
// with the flag and the group counts divide by the tile. The launch then binds the memory handles
// and the taps, goes into the command list and is submitted.
const char* BlurKernelName(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
      return "gaussian_blur::blur_y";
    case MemoryFormat::kNv12:
      return "gaussian_blur::blur_nv12";
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
      return "gaussian_blur::blur_rgb";
    case MemoryFormat::kFloat32:
    case MemoryFormat::kUnknown:
      return "gaussian_blur::blur_f";
    default:
      return nullptr;
  }
}

class ZeBlurCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {}, "blur_width": 1.0, "blur_kernel": 7},
    "outputs": {"frame_out": {}}
  })";

  // A failed free is logged and not returned, so the base class still closes and its status is the
  // result.
  Status Close(Interface* interface) override {
    const Status freed = weights_.Free();
    if (!freed.ok()) VARKON_LOG(kLogError, "{}", freed);
    return ZeAlgoCalculatorBase::Close(interface);
  }

  Status Process(Interface* interface) override {
    ZeMemoryArg in{GetInputObject(interface, "frame_in")};
    ZeMemoryArg out{GetInputObject(interface, "frame_out")};
    if (!in.memory || !out.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    if (in.memory->shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape is not 2D!");
    }
    const int32_t blur_kernel = interface->Get("blur_kernel")->AsInt();
    const float blur_width = interface->Get("blur_width")->AsFloat();
    // Has to run before the taps and the handles: it sets ksize_flag_ for the next call and gives
    // the output its shape and format before its handle is taken.
    VARKON_RETURN_IF_ERROR(resetShapeAndFormat(*in.memory, *out.memory));
    VARKON_RETURN_IF_ERROR(
        weights_.Reset(ze_context_, device_, ksize_flag_, blur_kernel, blur_width));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out));
    const int32_t width = static_cast<uint16_t>(in.memory->shape[1]);
    const int32_t height = static_cast<uint16_t>(in.memory->shape[0]);
    // The kernel is shared, so group size and arguments are set again on each frame; Level Zero
    // captures them when the launch is appended. A 1x1x1 group is one work item, and it stands for
    // one tile.
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeKernelSetGroupSize(kernel_, 1, 1, 1)));
    const float* weights = weights_.data();
    constexpr int32_t kOrigin = 0;
    // The NV12 kernel takes two input and two output arguments, and both of a pair get the same
    // handle. The taps are therefore argument 4 there and argument 2 in the other kernels.
    const ze_result_t set =
        in.memory->format == MemoryFormat::kNv12
            ? setKernelArgs(kernel_, 0, in.handle, in.handle, out.handle, out.handle, weights,
                            kOrigin, kOrigin, width, height)
            : setKernelArgs(kernel_, 0, in.handle, out.handle, weights, kOrigin, kOrigin, width,
                            height);
    VARKON_RETURN_IF_ERROR(CheckZeResult(set));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    // Rounds up so that a partial tile at the right or bottom edge still gets a group: with tiles
    // of 8, a width of 1921 gives (1921 + 7) / 8 = 241.
    const ze_group_count_t groups = {(static_cast<uint32_t>(width) + tile_x_ - 1) / tile_x_,
                                     (static_cast<uint32_t>(height) + tile_y_ - 1) / tile_y_, 1};
    VARKON_LOG(kLogTrace, "Kernel {} groups ({}, {}, 1) over {}x{}", name_, groups.groupCountX,
               groups.groupCountY, width, height);
    VARKON_RETURN_IF_ERROR(CheckZeResult(
        zeCommandListAppendLaunchKernel(command_list_, kernel_, &groups, nullptr, 0, nullptr)));
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  Status resetShapeAndFormat(const MemoryObject& in, MemoryObject& out) {
    VARKON_RETURN_IF_ERROR(out.SetShape(in.shape));
    if (out.format != in.format) VARKON_RETURN_IF_ERROR(out.SetFormat(in.format));
    const char* name = BlurKernelName(in.format);
    if (name == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>("No kernel supports for {}", in.format);
    }
    // Compares text, since name_ is a std::string. Going from rgba to bgra keeps the kernel, and
    // the empty name_ of a new node matches no kernel name.
    if (name == name_) return Status();
    StatusOr<ze_kernel_handle_t> kernel = context_->GetL0Kernel(name, false);
    VARKON_RETURN_IF_ERROR(kernel);
    const std::array<uint32_t, 3> tile = context_->GetKernelTileSize(name);
    // Process divides by both values, so a zero has to stop here. The members are stored after
    // this check, so a failed lookup leaves the earlier kernel, tile and name in agreement.
    if (tile[0] == 0 || tile[1] == 0) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Kernel {} has no tile size", name);
    }
    kernel_ = *kernel;
    ksize_flag_ = context_->GetKernelFlag(name, "KSIZE");
    tile_x_ = tile[0];
    tile_y_ = tile[1];
    name_ = name;
    return Status();
  }

  ze_kernel_handle_t kernel_ = nullptr;
  int32_t ksize_flag_ = 0;
  uint32_t tile_x_ = 0;
  uint32_t tile_y_ = 0;
  std::string name_;
  ZeBlurWeights weights_;
};

VARKON_REGISTER_CALCULATOR(ZeBlurCalculator);

}  // namespace
}  // namespace varkon
