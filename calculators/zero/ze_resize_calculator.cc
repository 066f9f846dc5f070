// ZeResizeCalculator: crops a rectangle of a frame and scales it to the output's size on the
// GPU, reading the input through a sampler (linear unless "interp" is 0).
//
// Ports: "frame_in" (nv12, rgba or float32), "target_size" ([height, width], every frame),
// "input_crop" (four numbers, "input_crop_type" "xywh" or "xyxy"; fewer: the whole frame),
// "interp", "clamp_to_border" (read by Open), "frame_out" (frame in's format). Refused and
// only logged: "clear_output", "mirror", "keep_ratio", a non-empty "output_crop", an
// "output_crop_type" other than "xywh"; "target_format" is read and unused. The smart resize
// calculator runs it on its own node for frames last written through Level Zero.
//   {"tag": "scale", "type": "varkon::ZeResizeCalculator",
//    "inputs": {"target_size": [720, 1280]}}
//
// The kernel and its group count follow the input's format and size and the output's size,
// and are chosen again after any frame whose choice failed.
#include <fmt/ranges.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calculators/calculator_registry.h"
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

constexpr int32_t kXyxy = 0;
constexpr int32_t kXywh = 1;

StatusOr<int32_t> ParseBoxType(const std::string& text) {
  if (text == "xyxy") return kXyxy;
  if (text == "xywh") return kXywh;
  return MakeStatus<StatusCode::kInvalidArguments>("Invalid box type: {}", text);
}

class ZeResizeCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {}, "target_size": [], "target_format": "",
               "input_crop": [], "input_crop_type": "xywh",
               "output_crop": [], "output_crop_type": "xywh",
               "keep_ratio": false, "mirror": false, "interp": 1,
               "clamp_to_border": false, "clear_output": false},
    "outputs": {"frame_out": {}}
  })";

  ZeResizeCalculator() {
    // resize_nv12 covers a 16 x 1 run of pixels, not the program's 8 x 2.
    tile_overrides_["resize::resize_nv12"] = {16, 1};
    tile_overrides_["resize::resize_rgb"] = {8, 2};
    tile_overrides_["resize::resize_f"] = {8, 2};
  }

  Status Open(Interface* interface) override {
    // Refused settings fail before anything is made that would need closing.
    StatusOr<int32_t> input_type = ParseBoxType(interface->Get("input_crop_type")->ToString());
    VARKON_RETURN_IF_ERROR(input_type);
    StatusOr<int32_t> output_type = ParseBoxType(interface->Get("output_crop_type")->ToString());
    VARKON_RETURN_IF_ERROR(output_type);
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    interp_ = interface->Get("interp")->AsInt();
    clamp_to_border_ = interface->Get("clamp_to_border")->AsBool();
    input_crop_type_ = *input_type;
    if (interface->Get("clear_output")->AsBool()) {
      VARKON_LOG_TAGGED(kLogError, "clear_output is not supported");
    }
    if (interface->Get("mirror")->AsBool()) VARKON_LOG_TAGGED(kLogError, "mirror is not supported");
    if (interface->Get("keep_ratio")->AsBool()) {
      VARKON_LOG_TAGGED(kLogError, "keep_ratio is not supported");
    }
    if (!interface->Get("output_crop")->AsList().empty()) {
      VARKON_LOG_TAGGED(kLogError, "output_crop should be empty");
    }
    if (*output_type != kXywh) VARKON_LOG_TAGGED(kLogError, "output_crop_type is not supported");
    const ze_sampler_desc_t desc = {
        ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr,
        clamp_to_border_ ? ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER : ZE_SAMPLER_ADDRESS_MODE_CLAMP,
        interp_ != 0 ? ZE_SAMPLER_FILTER_MODE_LINEAR : ZE_SAMPLER_FILTER_MODE_NEAREST, 1};
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeSamplerCreate(ze_context_, device_, &desc, &sampler_)));
    out_.memory = GetInputObject(interface, "frame_out");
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
    in_.memory = GetInputObject(interface, "frame_in");
    if (!in_.memory || !out_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const MemoryObject& in = *in_.memory;
    if (in.shape.size() < 2) return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape error!");
    if (out_.memory->format == MemoryFormat::kUnknown) {
      (void)out_.memory->SetFormat(in.format);
    } else if (out_.memory->format != in.format) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory format mismatch! in {} vs out {}",
                                                        in.format, out_.memory->format);
    }
    const std::vector<double> target = interface->Get("target_size")->AsList();
    // A size of 0 would divide the crop by zero in the kernel.
    if (target.size() != 2 || !(target[0] >= 1 && target[0] <= 65535) ||
        !(target[1] >= 1 && target[1] <= 65535)) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Invalid target size: {}",
                                                           fmt::join(target, ","));
    }
    (void)out_.memory->SetShape({static_cast<uint64_t>(target[0]), static_cast<uint64_t>(target[1])});
    ReadCrop(interface, in);
    const uint32_t in_w = static_cast<uint16_t>(in.shape[1]);
    const uint32_t in_h = static_cast<uint16_t>(in.shape[0]);
    const Shape& out_shape = out_.memory->shape;
    const uint32_t out_w = out_shape.size() >= 2 ? static_cast<uint16_t>(out_shape[1]) : 0;
    const uint32_t out_h = out_shape.size() >= 2 ? static_cast<uint16_t>(out_shape[0]) : 0;
    if (out_w == 0 || out_h == 0) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Output shape {} has no pixels",
                                                           out_shape);
    }
    if (!selected_ || in_w != width_ || in_h != height_ || in.format != format_ ||
        out_w != static_cast<uint32_t>(sizes_[6]) || out_h != static_cast<uint32_t>(sizes_[7])) {
      width_ = in_w;
      height_ = in_h;
      format_ = in.format;
      sizes_[4] = static_cast<int32_t>(in_w);
      sizes_[5] = static_cast<int32_t>(in_h);
      sizes_[6] = static_cast<int32_t>(out_w);
      sizes_[7] = static_cast<int32_t>(out_h);
      selected_ = false;
      VARKON_RETURN_IF_ERROR(resetKernel());
      selected_ = true;
    }
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in_));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out_));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(resize());
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  void ReadCrop(Interface* interface, const MemoryObject& in) {
    std::vector<double> crop = interface->Get("input_crop")->AsList();
    if (crop.size() < 4) {
      crop = {0, 0, static_cast<double>(static_cast<uint16_t>(in.shape[1])),
              static_cast<double>(static_cast<uint16_t>(in.shape[0]))};
    } else if (input_crop_type_ == kXyxy) {
      crop[2] -= crop[0];
      crop[3] -= crop[1];
    }
    for (size_t i = 0; i < 4; ++i) sizes_[i] = TruncToInt32(crop[i]);
  }

  Status resetKernel() {
    const auto [info, name] = kernels_.For(
        format_, {"resize::resize_nv12", "resize::resize_rgb", "resize::resize_f"});
    if (info == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>("Can't resize {} surface", format_);
    }
    VARKON_RETURN_IF_ERROR(getKernelInfo(*info, name, out_.memory));
    current_ = *info;
    return Status();
  }

  // Refused arguments record no launch and leave the frame going; a refused launch fails it.
  Status resize() {
    const uint8_t nearest = interp_ == 0 ? 1 : 0;
    const int32_t* s = sizes_;
    const ze_result_t set =
        format_ == MemoryFormat::kNv12
            ? setKernelArgs(current_.kernel, 0, sampler_, in_.handle, out_.y_plane, out_.uv_plane,
                            s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], nearest)
            : setKernelArgs(current_.kernel, 0, sampler_, in_.handle, out_.handle, s[0], s[1],
                            s[2], s[3], s[4], s[5], s[6], s[7], nearest);
    if (set != ZE_RESULT_SUCCESS) {
      VARKON_LOG(kLogError, "{}", CheckZeResult(set));
      return Status();
    }
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, current_.kernel, &current_.group_count, nullptr, 0, nullptr)));
    return Status();
  }

  ZeMemoryArg in_, out_;
  FormatKernels kernels_;
  KernelInfo current_;
  ze_sampler_handle_t sampler_ = nullptr;
  // Crop x, y, width, height; input width, height; output width, height.
  int32_t sizes_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t interp_ = 1;
  bool clamp_to_border_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  MemoryFormat format_ = MemoryFormat::kL;
  int32_t input_crop_type_ = kXywh;
  bool selected_ = false;
};

VARKON_REGISTER_CALCULATOR(ZeResizeCalculator);

}  // namespace
}  // namespace varkon
