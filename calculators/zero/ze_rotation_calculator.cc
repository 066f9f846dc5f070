// ZeRotationCalculator: turns a frame by a quarter, half or three-quarter turn on the GPU, or
// turns such a result back, keeping the frame's shape: a quarter-turned picture is scaled to
// the frame's height, centred in a width that is a multiple of 16, and the rest is cleared to
// black (0; NV12 chroma 128).
//
// Ports: "frame_in" (nv12, rgba or float32; not taller than wide), "rotation" (degrees; only
// (45, 315] is turned), "height_padding" (rows at the bottom the turn ignores), "reverse",
// "nearest" (read by Open), "frame_out" (frame in's format and shape).
//   {"tag": "turn", "type": "varkon::ZeRotationCalculator",
//    "inputs": {"rotation": 90}}
//
// A change of size or format rebuilds the transforms, chooses the kernel and clears the
// output; a change of case only chooses and clears; a failed choice is made again next frame.
#include <cstdint>
#include <cstring>

#include "calculators/calculator_registry.h"
#include "contrib/utils/rotation_transforms.h"
#include "calculators/zero/format_kernels.h"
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

class ZeRotationCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {}, "rotation": 0, "height_padding": 0, "reverse": false,
               "nearest": false},
    "outputs": {"frame_out": {}}
  })";

  ZeRotationCalculator() {
    for (const char* name : {"perspective_trans::ptrans_nv12", "perspective_trans::ptrans_rgb",
                             "perspective_trans::ptrans_float32"}) {
      tile_overrides_[name] = {16, 1};
    }
  }

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    const bool nearest = interface->Get("nearest")->AsBool();
    const ze_sampler_desc_t desc = {
        ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, ZE_SAMPLER_ADDRESS_MODE_CLAMP,
        nearest ? ZE_SAMPLER_FILTER_MODE_NEAREST : ZE_SAMPLER_FILTER_MODE_LINEAR, 1};
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeSamplerCreate(ze_context_, device_, &desc, &sampler_)));
    in_.memory = GetInputObject(interface, "frame_in");
    out_.memory = GetInputObject(interface, "frame_out");
    if (in_.memory && out_.memory && out_.memory->format == MemoryFormat::kUnknown) {
      (void)out_.memory->SetFormat(in_.memory->format);
    }
    return Status();
  }

  Status Close(Interface* interface) override {
    if (sampler_ != nullptr) {
      const Status destroyed = CheckZeResult(zeSamplerDestroy(sampler_));
      if (!destroyed.ok()) VARKON_LOG(kLogError, "{}", destroyed);
      sampler_ = nullptr;
    }
    return ZeAlgoCalculatorBase::Close(interface);
  }

  Status Process(Interface* interface) override {
    const double angle = interface->Get("rotation")->AsNumber();
    const bool reverse = interface->Get("reverse")->AsBool();
    const int32_t padding = interface->Get("height_padding")->AsInt();
    VARKON_LOG_TAGGED(kLogDebug, "rotate angle {}, reverse {}", angle, reverse);
    const int32_t rotation_case = RotationCase(angle, reverse);
    if (rotation_case == 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>("No need rotate frame, skip");
    }
    in_.memory = GetInputObject(interface, "frame_in");
    if (!in_.memory || !out_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const MemoryObject& in = *in_.memory;
    if (in.shape.size() < 2) return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape error!");
    VARKON_RETURN_IF_ERROR(out_.memory->SetFormat(in.format));
    if (out_.memory->shape.size() < 2) (void)out_.memory->SetShape(in.shape);
    if (out_.memory->shape.size() < 2) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>("Output shape {} can't take a frame",
                                                         out_.memory->shape);
    }
    const uint32_t w = static_cast<uint16_t>(in.shape[1]);
    const uint32_t h_in = static_cast<uint16_t>(in.shape[0]);
    const uint32_t out_w = static_cast<uint16_t>(out_.memory->shape[1]);
    const uint32_t out_h = static_cast<uint16_t>(out_.memory->shape[0]);
    if (padding < 0 || static_cast<uint32_t>(padding) >= h_in || w == 0 || out_w == 0 ||
        out_h == 0) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>(
          "Can't turn a {}x{} frame with {} rows of padding into {}x{}", w, h_in, padding, out_w,
          out_h);
    }
    const uint32_t h = h_in - static_cast<uint32_t>(padding);
    // The quarter-turned picture would be wider than the frame.
    if (h > w) {
      return MakeStatus<StatusCode::kUnsupported>("Can't turn a frame taller than wide: {}x{}", w,
                                                  h);
    }
    if (!selected_ || w != layout_.width || h != layout_.height || in.format != format_) {
      selected_ = false;
      format_ = in.format;
      reciprocal_[0] = 1.0f / static_cast<float>(w);
      reciprocal_[1] = 1.0f / static_cast<float>(h_in);
      reciprocal_[2] = 1.0f / static_cast<float>(out_w);
      reciprocal_[3] = 1.0f / static_cast<float>(out_h);
      case_ = rotation_case;
      reverse_ = reverse;
      layout_ = BuildRotationLayout(w, h);
      VARKON_RETURN_IF_ERROR(resetKernel());
      VARKON_RETURN_IF_ERROR(ClearOutput());
      selected_ = true;
    } else if (rotation_case != case_ || reverse != reverse_) {
      selected_ = false;
      case_ = rotation_case;
      reverse_ = reverse;
      VARKON_RETURN_IF_ERROR(resetKernel());
      VARKON_RETURN_IF_ERROR(ClearOutput());
      selected_ = true;
    }
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in_));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out_));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(Launch());
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  uint32_t ContentWidth() const {
    const auto found = layout_.content_widths.find(case_);
    return found != layout_.content_widths.end() ? found->second : layout_.width;
  }

  Status resetKernel() {
    if (layout_.transforms.find(case_) == layout_.transforms.end()) {
      return MakeStatus<StatusCode::kUnsupported>("A {}x{} frame has no room for a quarter turn",
                                                  layout_.width, layout_.height);
    }
    const auto [info, name] =
        kernels_.For(format_, {"perspective_trans::ptrans_nv12", "perspective_trans::ptrans_rgb",
                               "perspective_trans::ptrans_float32"});
    if (info == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>("Can't resize {} surface", format_);
    }
    const uint32_t width = reverse_ ? layout_.width : ContentWidth();
    VARKON_RETURN_IF_ERROR(getKernelInfo(*info, name, out_.memory, static_cast<int32_t>(width),
                                         static_cast<int32_t>(layout_.height)));
    current_ = *info;
    return Status();
  }

  // The margins of a quarter turn are never launched over: they keep these zeros.
  Status ClearOutput() {
    if (!out_.memory) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get output memory!");
    std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory);
    if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get L0 view");
    StatusOr<Memory> locked = view->LockND(true);
    VARKON_RETURN_IF_ERROR(locked);
    // Black: for NV12 the chroma rows (the last third) take the neutral 128, not 0 (green).
    auto* bytes = static_cast<uint8_t*>(locked->data);
    const size_t luma = out_.memory->format == MemoryFormat::kNv12 ? locked->size / 3 * 2 : locked->size;
    std::memset(bytes, 0, luma);
    std::memset(bytes + luma, 128, locked->size - luma);
    VARKON_RETURN_IF_ERROR(view->Unlock(*locked));
    return Status();
  }

  // Refused arguments record no launch and leave the frame going; a refused launch fails it.
  Status Launch() {
    const StoredTransform& transform = layout_.transforms.at(case_);
    const RawKernelArg t{static_cast<uint32_t>(sizeof(float) * transform.size()), transform.data()};
    const int32_t x_offset =
        reverse_ ? 0 : static_cast<int32_t>((layout_.width - ContentWidth()) >> 1);
    constexpr int32_t kYOffset = 0;
    const float* r = reciprocal_;
    const ze_result_t set =
        format_ == MemoryFormat::kNv12
            ? setKernelArgs(current_.kernel, 0, sampler_, in_.handle, out_.y_plane, out_.uv_plane,
                            t, r[0], r[1], r[2], r[3], x_offset, kYOffset)
            : setKernelArgs(current_.kernel, 0, sampler_, in_.handle, out_.handle, t, r[0], r[1],
                            r[2], r[3], x_offset, kYOffset);
    if (set != ZE_RESULT_SUCCESS) {
      VARKON_LOG(kLogError, "{}", CheckZeResult(set));
      return Status();
    }
    VARKON_LOG(kLogTrace, "Turn case {} from x {} over {}x{}", case_, x_offset,
               current_.group_count.groupCountX * 16, current_.group_count.groupCountY);
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, current_.kernel, &current_.group_count, nullptr, 0, nullptr)));
    return Status();
  }

  ZeMemoryArg in_, out_;
  FormatKernels kernels_;
  KernelInfo current_;
  ze_sampler_handle_t sampler_ = nullptr;
  float reciprocal_[4] = {0, 0, 0, 0};
  MemoryFormat format_ = MemoryFormat::kL;
  int32_t case_ = 0;
  bool reverse_ = false;
  bool selected_ = false;
  RotationLayout layout_;
};

VARKON_REGISTER_CALCULATOR(ZeRotationCalculator);

}  // namespace
}  // namespace varkon
