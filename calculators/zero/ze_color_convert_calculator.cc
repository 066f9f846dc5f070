// ZeColorConvertCalculator: NV12 to RGBA and RGBA to NV12 on the GPU, from a crop window of
// the input, with the "bt709" or the "matlab" coefficients.
//
// Ports: "frame_in" (nv12 or rgba), "target_format" (the output's format while frame out's
// is "unknown"), "mode" ("bt709" or "matlab", exact), "crop" ([x1, y1, x2, y2] in input
// pixels, clipped to the input; fewer than four numbers: the whole frame), "frame_out"
// (shape [y2 - y1, x2 - x1] unless it has a 2-D shape already).
//   {"tag": "to_rgba", "type": "varkon::ZeColorConvertCalculator",
//    "inputs": {"target_format": "rgba", "mode": "bt709"}}
//
// The kernel is chosen again when a format or the crop's corners change, and after any frame
// whose choice failed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/ranges.h>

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

constexpr int32_t kModeBt709 = 1;
constexpr int32_t kModeMatlab = 2;

class ZeColorConvertCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {}, "target_format": "rgba", "mode": "matlab", "crop": []},
    "outputs": {"frame_out": {}}
  })";

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    in_.memory = GetInputObject(interface, "frame_in");
    out_.memory = GetInputObject(interface, "frame_out");
    return Status();
  }

  Status Process(Interface* interface) override {
    if (!in_.memory || !out_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const MemoryObject& in = *in_.memory;
    if (in.shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape is not 2D!");
    }
    int32_t crop[4] = {0, 0, 0, 0};
    VARKON_RETURN_IF_ERROR(ReadCrop(interface, in, crop));
    const std::string mode = interface->Get("mode")->ToString();
    if (mode == "bt709") {
      mode_ = kModeBt709;
    } else if (mode == "matlab") {
      mode_ = kModeMatlab;
    } else {
      return MakeStatus<StatusCode::kCalculatorAborted>("CSC mode is not support {}!", mode);
    }
    if (out_.memory->format == MemoryFormat::kUnknown) {
      (void)out_.memory->SetFormat(ParseMemoryFormat(interface->Get("target_format")->ToString()));
    }
    const MemoryFormat out_format = out_.memory->format;
    c0_ = crop[0];
    c1_ = crop[1];
    if (out_.memory->shape.size() != 2) {
      (void)out_.memory->SetShape({uint64_t(crop[3] - crop[1]), uint64_t(crop[2] - crop[0])});
    }
    if (!selected_ || in.format != in_format_ || out_format != out_format_ || crop[2] != c2_ ||
        crop[3] != c3_) {
      in_format_ = in.format;
      out_format_ = out_format;
      c2_ = crop[2];
      c3_ = crop[3];
      selected_ = false;
      VARKON_RETURN_IF_ERROR(resetKernel());
      selected_ = true;
    }
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in_));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out_));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    (void)csc();
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }

 private:
  // The window's corners inside the input; an empty window is refused.
  static Status ReadCrop(Interface* interface, const MemoryObject& in, int32_t (&crop)[4]) {
    const int32_t w = static_cast<uint16_t>(in.shape[1]);
    const int32_t h = static_cast<uint16_t>(in.shape[0]);
    const std::vector<double> values = interface->Get("crop")->AsList();
    if (values.size() < 4) {
      crop[0] = crop[1] = 0;
      crop[2] = w;
      crop[3] = h;
      return Status();
    }
    const int32_t x1 = std::clamp(TruncToInt32(values[0]), 0, w);
    const int32_t y1 = std::clamp(TruncToInt32(values[1]), 0, h);
    const int32_t x2 = std::clamp(TruncToInt32(values[2]), 0, w);
    const int32_t y2 = std::clamp(TruncToInt32(values[3]), 0, h);
    if (x2 <= x1 || y2 <= y1) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Crop [{}] leaves nothing of the {}x{} frame", fmt::join(values, ","), w, h);
    }
    crop[0] = x1;
    crop[1] = y1;
    crop[2] = x2;
    crop[3] = y2;
    return Status();
  }

  bool ToNv12() const {
    return in_format_ == MemoryFormat::kRgba && out_format_ == MemoryFormat::kNv12;
  }
  bool ToRgba() const {
    return in_format_ == MemoryFormat::kNv12 && out_format_ == MemoryFormat::kRgba;
  }
  Status Unsupported() const {
    return MakeStatus<StatusCode::kUnsupported>("Can't convert {} to {}", in_format_,
                                                out_format_);
  }

  Status resetKernel() {
    KernelInfo* info = nullptr;
    const char* name = nullptr;
    if (ToNv12()) {
      info = &rgb2nv12_;
      name = "color_convert::rgb2nv12";
    } else if (ToRgba()) {
      info = &nv122rgb_;
      name = "color_convert::nv122rgb";
    } else {
      return Unsupported();
    }
    VARKON_RETURN_IF_ERROR(getKernelInfo(*info, name, out_.memory));
    current_ = *info;
    return Status();
  }

  Status csc() {
    ze_result_t set = ZE_RESULT_SUCCESS;
    if (ToNv12()) {
      set = setKernelArgs(current_.kernel, 0, in_.handle, out_.y_plane, out_.uv_plane, mode_, c0_,
                          c1_);
    } else if (ToRgba()) {
      // Pads centre the tile remainder of the window.
      const uint32_t rx = static_cast<uint32_t>(c2_ - c0_) % current_.tile_x;
      const uint32_t ry = static_cast<uint32_t>(c3_ - c1_) % current_.tile_y;
      const int32_t pad_x = rx == 0 ? 1 : static_cast<int32_t>(((current_.tile_x - rx) >> 1) + 1);
      const int32_t pad_y = ry == 0 ? 1 : static_cast<int32_t>(((current_.tile_y - ry) >> 1) + 1);
      VARKON_LOG(kLogTrace, "Crop {},{},{},{} pads {} {}", c0_, c1_, c2_, c3_, pad_x, pad_y);
      set = setKernelArgs(current_.kernel, 0, in_.y_plane, in_.uv_plane, out_.handle, mode_, c0_,
                          c1_, c2_, c3_, pad_x, pad_y);
    } else {
      return Unsupported();
    }
    VARKON_RETURN_IF_ERROR(CheckZeResult(set));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, current_.kernel, &current_.group_count, nullptr, 0, nullptr)));
    return Status();
  }

  ZeMemoryArg in_, out_;
  MemoryFormat in_format_ = MemoryFormat::kL;
  MemoryFormat out_format_ = MemoryFormat::kL;
  int32_t c0_ = 0, c1_ = 0, c2_ = 0, c3_ = 0;
  KernelInfo rgb2nv12_, nv122rgb_, current_;
  int32_t mode_ = kModeMatlab;
  bool selected_ = false;
};

VARKON_REGISTER_CALCULATOR(ZeColorConvertCalculator);

}  // namespace
}  // namespace varkon
