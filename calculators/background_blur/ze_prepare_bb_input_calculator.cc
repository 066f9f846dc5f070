// ZePrepareBBInputCalculator: the segmentation network's input tensor from an RGBA frame on
// the GPU: planes of floats in [0, 1] ("nchw", [1, channel_num, height, width]), R, G and B
// in that order; with four channels the fourth plane is the matte of the previous run, or
// "init_pattern" while no run has produced one.
//
// Ports: inputs "frame_in" (2-D "rgba"), "channel_num" (1 to 4, default 3), "init_pattern"
// (float, the frame's size); feedback "matte" (float, the frame's size); output "frame_out".
//   {"tag": "prep", "type": "varkon::ZePrepareBBInputCalculator",
//    "inputs": {"channel_num": 3}}
//
// A matte or pattern of another size than the frame fails the frame: the network would read a
// plane that nothing wrote.
#include <cstdint>
#include <memory>

#include <fmt/ranges.h>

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

constexpr const char* kProcess = "varkon::ZePrepareBBInputCalculator::Process";

class ZePrepareBBInputCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {
      "frame_in": {},
      "channel_num": 3,
      "init_pattern": {"format": "float", "layout": "hw"}
    },
    "feedbacks": {"matte": {"format": "float", "layout": "hw"}},
    "outputs": {"frame_out": {"format": "float", "layout": "nchw"}}
  })";

  Status Process(Interface* interface) override {
    ZeMemoryArg in{GetInputObject(interface, "frame_in")};
    ZeMemoryArg out{GetInputObject(interface, "frame_out")};
    const std::shared_ptr<MemoryObject> matte = GetInputObject(interface, "matte");
    const std::shared_ptr<MemoryObject> pattern = GetInputObject(interface, "init_pattern");
    const int32_t channels = interface->Get("channel_num")->AsInt();
    if (!in.memory || !out.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Can't get io memory {}, {}!", static_cast<const void*>(in.memory.get()),
          static_cast<const void*>(out.memory.get()));
    }
    if (channels < 1 || channels > 4) {
      return MakeStatus<StatusCode::kCalculatorAborted>("channel_num {} should be 1 to 4",
                                                        channels);
    }
    if (channels == 4 && (!matte || !pattern)) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Can't get matte memory {}, {}!", static_cast<const void*>(matte.get()),
          static_cast<const void*>(pattern.get()));
    }
    if (in.memory->shape.size() != 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape should all be 2D!");
    }
    // Only the planes the tensor holds are written (a map outside 0 to 3 writes none); the
    // fourth is written as 0 and then receives the matte.
    for (int c = 0; c < 4; ++c) {
      scale_[c] = c < 3 ? 1.0f / 255.0f : 0.0f;
      map_[c] = c < channels ? c : -1;
    }
    const uint32_t width = static_cast<uint16_t>(in.memory->shape[1]);
    const uint32_t height = static_cast<uint16_t>(in.memory->shape[0]);
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      Status prepared = getKernelInfo(flatten_, "flatten::FlattenOnSurface", in.memory);
      if (prepared.ok()) prepared = getKernelInfo(copy_, "copy_surface::CopySurface", in.memory);
      if (!prepared.ok()) {
        width_ = height_ = 0;
        (void)Logged(prepared, "varkon::ZePrepareBBInputCalculator::resetKernel");
        return Logged(prepared, kProcess);
      }
    }
    if (in.memory->format != MemoryFormat::kRgba) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input format should be as rgba");
    }
    ZeMemoryArg source;
    if (channels == 4) {
      // A matte without a shape: no run has produced one yet.
      const bool first = matte->shape.empty();
      source.memory = first ? pattern : matte;
      if (source.memory->shape != in.memory->shape) {
        return MakeStatus<StatusCode::kCalculatorAborted>(
            "Input {} / {} {} shape mismatch", fmt::join(in.memory->shape, ","),
            first ? "Init_pattern" : "Matte", fmt::join(source.memory->shape, ","));
      }
      if (first) VARKON_LOG_TAGGED(kLogTrace, "Use default matte");
      VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, source), kProcess));
    }
    // A planar tensor: a buffer, not an image.
    VARKON_RETURN_IF_ERROR(out.memory->SetLayout(MemoryLayout::kNchw));
    VARKON_RETURN_IF_ERROR(out.memory->SetFormat(MemoryFormat::kFloat32));
    VARKON_RETURN_IF_ERROR(Logged(
        out.memory->SetShape({1, static_cast<uint64_t>(channels), height_, width_}), kProcess));
    VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, in), kProcess));
    VARKON_RETURN_IF_ERROR(Logged(GetCheckedL0MemoryHandles(context_, out), kProcess));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(
        Logged(flatten(in, out), "varkon::ZePrepareBBInputCalculator::flattenSurface"));
    if (channels == 4) {
      plane_row_ = 3 * height_;
      VARKON_LOG_TAGGED(kLogTrace, "matte plane from row {}", plane_row_);
      VARKON_RETURN_IF_ERROR(
          Logged(copyMatte(source, out), "varkon::ZePrepareBBInputCalculator::copyMatte"));
    }
    if (const auto view = getView<MemoryViewL0>(context_, out.memory)) (void)view->MarkAsNew();
    return SubmitCommandList(interface);
  }

 private:
  Status flatten(const ZeMemoryArg& in, const ZeMemoryArg& out) {
    VARKON_RETURN_IF_ERROR(CheckZeResult(setKernelArgs(
        flatten_.kernel, 0, in.handle, out.handle, static_cast<int32_t>(width_),
        static_cast<int32_t>(height_), reserved_[0], reserved_[1], offset_[0], scale_[0],
        offset_[1], scale_[1], offset_[2], scale_[2], offset_[3], scale_[3], map_[0], map_[1],
        map_[2], map_[3])));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, flatten_.kernel, &flatten_.group_count, nullptr, 0, nullptr)));
    return CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
  }

  Status copyMatte(const ZeMemoryArg& source, const ZeMemoryArg& out) {
    VARKON_RETURN_IF_ERROR(CheckZeResult(setKernelArgs(copy_.kernel, 0, source.handle, out.handle,
                                                       copy_offset_[0], copy_offset_[1],
                                                       copy_offset_[2], plane_row_, width_)));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, copy_.kernel, &copy_.group_count, nullptr, 0, nullptr)));
    return CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
  }

  KernelInfo flatten_, copy_;
  float scale_[4] = {};
  float offset_[4] = {};
  int32_t map_[4] = {0, 1, 2, 3};
  int32_t reserved_[2] = {};
  uint32_t copy_offset_[3] = {};
  uint32_t plane_row_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

VARKON_REGISTER_CALCULATOR(ZePrepareBBInputCalculator);

}  // namespace
}  // namespace varkon
