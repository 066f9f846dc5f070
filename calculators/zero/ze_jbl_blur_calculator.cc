// ZeJBLBlurCalculator: a joint bilateral blur on the GPU: the nine-tap Gaussian of the blur
// calculator, each tap also weighed by 2^(-5 |g(tap) - g(centre)|) of a float guide, in one
// to five passes; passes after the first run between two temporary images of its own.
//
// Ports: "frame_in" (l, nv12, rgba/bgra, float32 or unknown), "guide" (float32, read as
// given), "blur_width", "blur_kernel" (a change rebuilds the taps), "iteration" (passes,
// limited to 1..5; NV12 runs one), "frame_out" (frame in's shape and format).
//   {"tag": "smooth", "type": "varkon::ZeJBLBlurCalculator",
//    "inputs": {"blur_width": 3.0, "iteration": 2}}
//
// The kernel follows frame in's format and size and is chosen again after any frame whose
// choice failed; the temporary images exist whenever a frame needs more than one pass.
#include <cstdint>
#include <string>

#include "calculators/calculator_registry.h"
#include "contrib/utils/ze_blur_weights.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "device/ze_image_format.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

class ZeJBLBlurCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {}, "guide": {}, "blur_width": 1.0, "blur_kernel": 7,
               "iteration": 1,},
    "outputs": {"frame_out": {}}
  })";

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    in_.memory = GetInputObject(interface, "frame_in");
    out_.memory = GetInputObject(interface, "frame_out");
    guide_.memory = GetInputObject(interface, "guide");
    format_ = MemoryFormat::kUnknown;
    return Status();
  }

  Status Close(Interface* interface) override {
    const Status freed = weights_.Free();
    if (!freed.ok()) VARKON_LOG(kLogError, "{}", freed);
    (void)ZeAlgoCalculatorBase::Close(interface);
    VARKON_RETURN_IF_ERROR(DestroyTemporaries());
    return Status();
  }

  Status Process(Interface* interface) override {
    const int32_t blur_kernel = interface->Get("blur_kernel")->AsInt();
    const float blur_width = interface->Get("blur_width")->AsFloat();
    int32_t iteration = interface->Get("iteration")->AsInt();
    if (iteration < 1) {
      VARKON_LOG(kLogWarn, "Reset invalid iteration {} as 1", iteration);
      iteration = 1;
    } else if (iteration > 5) {
      VARKON_LOG(kLogWarn, "Reset invalid iteration {} as 5", iteration);
      iteration = 5;
    }
    if (!in_.memory || !out_.memory || !guide_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const MemoryObject& in = *in_.memory;
    if (in.shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape is not 2D!");
    }
    const uint32_t width = static_cast<uint16_t>(in.shape[1]);
    const uint32_t height = static_cast<uint16_t>(in.shape[0]);
    VARKON_RETURN_IF_ERROR(out_.memory->SetShape(in.shape));
    if (out_.memory->format != in.format) VARKON_RETURN_IF_ERROR(out_.memory->SetFormat(in.format));
    if (!selected_ || in.format != format_ || width != width_ || height != height_) {
      format_ = in.format;
      width_ = width;
      height_ = height;
      selected_ = false;
      VARKON_RETURN_IF_ERROR(resetShapeAndFormat());
      selected_ = true;
    }
    // Also when "iteration" rose at an unchanged size.
    if (iteration > 1) VARKON_RETURN_IF_ERROR(resetImage());
    VARKON_RETURN_IF_ERROR(
        weights_.Reset(ze_context_, device_, ksize_flag_, blur_kernel, blur_width));
    for (ZeMemoryArg* arg : {&in_, &out_, &guide_}) {
      VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, *arg));
    }
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    // Passes alternate between the temporaries; the last one writes the output.
    const ZeMemoryArg* source = &in_;
    for (int32_t pass = 1; pass <= iteration; ++pass) {
      const ZeMemoryArg* destination =
          pass == iteration ? &out_ : (pass % 2 == 1 ? &temp_a_ : &temp_b_);
      // A refused pass records no launch and the frame goes on.
      (void)triggerJBLTask(*source, *destination);
      source = destination;
    }
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  Status resetShapeAndFormat() {
    KernelInfo* info = nullptr;
    const char* name = nullptr;
    switch (format_) {
      case MemoryFormat::kL:
        info = &y_kernel_, name = "jbl_blur::blur_y";
        break;
      case MemoryFormat::kNv12:
        info = &nv12_kernel_, name = "jbl_blur::blur_nv12";
        break;
      case MemoryFormat::kRgba:
      case MemoryFormat::kBgra:
        info = &rgb_kernel_, name = "jbl_blur::blur_rgb";
        break;
      case MemoryFormat::kFloat32:
      case MemoryFormat::kUnknown:
        info = &float_kernel_, name = "jbl_blur::blur_f";
        break;
      default:
        return MakeStatus<StatusCode::kUnsupported>("No kernel supports for {}", format_);
    }
    VARKON_RETURN_IF_ERROR(getKernelInfo(*info, name, out_.memory));
    ksize_flag_ = context_->GetKernelFlag(name, "KSIZE");
    current_ = *info;
    return Status();
  }

  // Temporaries of the cached format and size; kept while those stay.
  Status resetImage() {
    if (temp_a_.handle != 0 && temp_format_ == format_ && temp_width_ == width_ &&
        temp_height_ == height_) {
      return Status();
    }
    VARKON_RETURN_IF_ERROR(DestroyTemporaries());
    const ze_image_format_t format = ToZeImageFormat(format_);
    if (format.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12) {
      return MakeStatus<StatusCode::kUnsupported>(
          "NV12 layout needs driver to support ZE_experimental_image_view extension");
    }
    const ze_image_desc_t desc = {ZE_STRUCTURE_TYPE_IMAGE_DESC, nullptr, 0, ZE_IMAGE_TYPE_2D,
                                  format, width_, height_, 1, 0, 0};
    for (ZeMemoryArg* temp : {&temp_a_, &temp_b_}) {
      ze_image_handle_t image = nullptr;
      VARKON_RETURN_IF_ERROR(CheckZeResult(zeImageCreate(ze_context_, device_, &desc, &image)));
      temp->handle = reinterpret_cast<uint64_t>(image);
    }
    temp_format_ = format_;
    temp_width_ = width_;
    temp_height_ = height_;
    return Status();
  }

  Status DestroyTemporaries() {
    for (ZeMemoryArg* temp : {&temp_a_, &temp_b_}) {
      if (temp->handle == 0) continue;
      VARKON_RETURN_IF_ERROR(
          CheckZeResult(zeImageDestroy(reinterpret_cast<ze_image_handle_t>(temp->handle))));
      temp->handle = 0;
    }
    return Status();
  }

  Status triggerJBLTask(const ZeMemoryArg& source, const ZeMemoryArg& destination) {
    const float* weights = weights_.data();
    constexpr int32_t kOrigin = 0;
    const ze_result_t set =
        format_ == MemoryFormat::kNv12
            ? setKernelArgs(current_.kernel, 0, source.y_plane, source.uv_plane, guide_.handle,
                            destination.y_plane, destination.uv_plane, weights, kOrigin, kOrigin)
            : setKernelArgs(current_.kernel, 0, source.handle, guide_.handle, destination.handle,
                            weights, kOrigin, kOrigin);
    VARKON_RETURN_IF_ERROR(CheckZeResult(set));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, current_.kernel, &current_.group_count, nullptr, 0, nullptr)));
    (void)zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr);
    return Status();
  }

  ZeMemoryArg in_, out_, guide_, temp_a_, temp_b_;
  KernelInfo y_kernel_, nv12_kernel_, rgb_kernel_, float_kernel_, current_;
  MemoryFormat format_ = MemoryFormat::kUnknown;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool selected_ = false;
  MemoryFormat temp_format_ = MemoryFormat::kUnknown;
  uint32_t temp_width_ = 0;
  uint32_t temp_height_ = 0;
  int32_t ksize_flag_ = 0;
  ZeBlurWeights weights_;
};

VARKON_REGISTER_CALCULATOR(ZeJBLBlurCalculator);

}  // namespace
}  // namespace varkon
