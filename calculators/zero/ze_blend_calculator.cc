// ZeBlendCalculator: mixes frame A and frame B under a float mask into frame out on the GPU,
// NV12 or RGBA, one kernel launch per frame bound as a TaskL0.
//
// Ports: "frame_a", "frame_b", "mask" (float32, frame A's shape), "frame_out" (pass-through),
// "blend_factor" (NV12: m' = m * m * factor limited to [0, 1]), "weight_only" (unused),
// "offset_x" / "offset_y" (NV12: one number each; RGBA: three each, for A/B, mask, out).
// NV12 gives A * m' + B * (1 - m'); RGBA gives A * (1 - m) + B * m: graphs rely on both senses.
//   {"tag": "mix", "type": "varkon::ZeBlendCalculator",
//    "inputs": {"blend_factor": 1.66}}
//
// The kernel is chosen again when frame A's format or size changes, and after any frame
// whose choice failed.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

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

class ZeBlendCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_a": {}, "frame_b": {}, "frame_out": {}, "mask": {},
               "blend_factor": 1.66, "weight_only": 0, "offset_x": [], "offset_y": []},
    "outputs": {"frame_out": {}}
  })";

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    a_.memory = GetInputObject(interface, "frame_a");
    b_.memory = GetInputObject(interface, "frame_b");
    mask_.memory = GetInputObject(interface, "mask");
    out_.memory = GetInputObject(interface, "frame_out");
    return Status();
  }

  Status Process(Interface* interface) override {
    b_.memory = GetInputObject(interface, "frame_b");
    if (!a_.memory || !b_.memory || !mask_.memory || !out_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const MemoryObject& a = *a_.memory;
    if (a.shape.size() != 2 || b_.memory->shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape should all be 2D!");
    }
    if (a.shape != b_.memory->shape || a.shape != mask_.memory->shape) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input A/B/Mask shape mismatch");
    }
    if (a.format != b_.memory->format) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input A/B format mismatch {} vs {}",
                                                        a.format, b_.memory->format);
    }
    const auto height = static_cast<uint16_t>(a.shape[0]);
    const auto width = static_cast<uint16_t>(a.shape[1]);
    VARKON_RETURN_IF_ERROR(ReadOffsets(interface, a.format));
    blend_factor_ = interface->Get("blend_factor")->AsFloat();

    (void)out_.memory->SetFormat(a.format);
    if (out_.memory->shape.size() != 2) (void)out_.memory->SetShape({height, width});
    // An output that kept another format would be written as if it had A's.
    if (out_.memory->format != a.format) {
      return MakeStatus<StatusCode::kInvalidMemoryFormat>(
          "Output format {} can't take a blend of {}", out_.memory->format, a.format);
    }
    if (!selected_ || a.format != format_ || width != width_ || height != height_) {
      format_ = a.format;
      width_ = width;
      height_ = height;
      selected_ = false;
      VARKON_RETURN_IF_ERROR(resetKernel());
      selected_ = true;
    }
    for (ZeMemoryArg* arg : {&a_, &b_, &mask_, &out_}) {
      VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, *arg));
    }
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    // A refused argument records no launch; the frame still closes and binds its list.
    (void)blend();
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  // Short or missing lists keep the offsets of earlier frames.
  Status ReadOffsets(Interface* interface, MemoryFormat format) {
    const std::vector<double> xs = interface->Get("offset_x")->AsList();
    const std::vector<double> ys = interface->Get("offset_y")->AsList();
    switch (format) {
      case MemoryFormat::kNv12:
        if (!xs.empty() && !ys.empty()) {
          nv12_offset_[0] = TruncToInt32(xs[0]);
          nv12_offset_[1] = TruncToInt32(ys[0]);
        } else {
          VARKON_LOG(kLogTrace, "Use default crop offset");
        }
        return Status();
      case MemoryFormat::kRgba:
        if (xs.size() == 3 && ys.size() == 3) return SetRgbOffsets(xs, ys);
        VARKON_LOG(kLogTrace, "Use default crop offset");
        return Status();
      default:
        return MakeStatus<StatusCode::kUnsupported>("Can't blend format {}", format);
    }
  }

  // A, B, the mask and the output are each addressed from inside their own frame; a shift
  // that leaves it reads only edge pixels and writes nothing.
  Status SetRgbOffsets(const std::vector<double>& xs, const std::vector<double>& ys) {
    const MemoryObject* frames[3] = {a_.memory.get(), mask_.memory.get(), out_.memory.get()};
    int32_t offsets[6];
    for (size_t i = 0; i < 3; ++i) {
      offsets[i] = TruncToInt32(xs[i]);
      offsets[3 + i] = TruncToInt32(ys[i]);
      // The output may still be without a shape: it takes frame A's.
      const MemoryObject& frame = frames[i]->shape.size() == 2 ? *frames[i] : *a_.memory;
      const int64_t w = static_cast<uint16_t>(frame.shape[1]);
      const int64_t h = static_cast<uint16_t>(frame.shape[0]);
      if (offsets[i] < 0 || offsets[i] >= w || offsets[3 + i] < 0 || offsets[3 + i] >= h) {
        return MakeStatus<StatusCode::kInvalidArguments>(
            "Blend offset ({}, {}) lies outside its {}x{} frame", offsets[i], offsets[3 + i], w,
            h);
      }
    }
    std::copy(std::begin(offsets), std::end(offsets), rgb_offset_);
    return Status();
  }

  Status resetKernel() {
    KernelInfo* info = nullptr;
    const char* name = nullptr;
    if (format_ == MemoryFormat::kNv12) {
      info = &nv12_kernel_;
      name = "blend::blend_nv12";
    } else if (format_ == MemoryFormat::kRgba) {
      info = &rgb_kernel_;
      name = "blend::blend_rgb";
    } else {
      return MakeStatus<StatusCode::kUnsupported>("Can't blend format {}", format_);
    }
    VARKON_RETURN_IF_ERROR(getKernelInfo(*info, name, out_.memory));
    current_ = *info;
    return Status();
  }

  Status blend() {
    ze_result_t set = ZE_RESULT_SUCCESS;
    if (format_ == MemoryFormat::kNv12) {
      set = setKernelArgs(current_.kernel, 0, a_.y_plane, a_.uv_plane, b_.y_plane, b_.uv_plane,
                          mask_.handle, out_.y_plane, out_.uv_plane, nv12_offset_[0],
                          nv12_offset_[1], kWeightFlag, blend_factor_);
    } else if (format_ == MemoryFormat::kRgba) {
      set = setKernelArgs(current_.kernel, 0, a_.handle, b_.handle, mask_.handle, out_.handle,
                          rgb_offset_[0], rgb_offset_[1], rgb_offset_[2], rgb_offset_[3],
                          rgb_offset_[4], rgb_offset_[5], kWeightFlag, blend_factor_);
    } else {
      return MakeStatus<StatusCode::kUnsupported>("Can't blend format {}", format_);
    }
    VARKON_RETURN_IF_ERROR(CheckZeResult(set));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, current_.kernel, &current_.group_count, nullptr, 0, nullptr)));
    (void)zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr);
    return Status();
  }

  static constexpr int32_t kWeightFlag = 0;

  ZeMemoryArg a_, b_, mask_, out_;
  KernelInfo nv12_kernel_, rgb_kernel_, current_;
  MemoryFormat format_ = MemoryFormat::kL;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  bool selected_ = false;
  int32_t rgb_offset_[6] = {0, 0, 0, 0, 0, 0};
  int32_t nv12_offset_[2] = {0, 0};
  float blend_factor_ = 0;
};

VARKON_REGISTER_CALCULATOR(ZeBlendCalculator);

}  // namespace
}  // namespace varkon
