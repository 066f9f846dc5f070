// ZeCopy1DBufferTo2DBuffer: a planar tensor in a Level Zero buffer ("nchw") copied into a 2-D
// image ("hw") on the GPU, the image sized by the last two numbers of "frame_shape".
//
// Ports: "frame_in" (the buffer), "frame_shape" (the tensor's shape, at least [height,
// width]), "frame_out" (the image: frame in's format, [height, width]). The copy reads the
// whole image's bytes from the buffer, so a shape the buffer cannot fill is refused.
//   {"tag": "to_image", "type": "varkon::ZeCopy1DBufferTo2DBuffer",
//    "inputs": {"frame_shape": [1, 3, 224, 224]}}
#include <fmt/ranges.h>

#include <cstdint>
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

class ZeCopy1DBufferTo2DBuffer : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {"layout": "nchw",}, "frame_shape": []},
    "outputs": {"frame_out": {"layout": "hw",}}
  })";

  Status Process(Interface* interface) override {
    ZeMemoryArg in{GetInputObject(interface, "frame_in")};
    ZeMemoryArg out{GetInputObject(interface, "frame_out")};
    if (!in.memory || !out.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Can't get memory {}, {}!", static_cast<const void*>(in.memory.get()),
          static_cast<const void*>(out.memory.get()));
    }
    const std::vector<double> shape = interface->Get("frame_shape")->AsList();
    const auto in_range = [](double v) { return v >= 1 && v <= 65535; };
    if (shape.size() < 2 || !in_range(shape.back()) || !in_range(shape[shape.size() - 2])) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Invalid frame shape: [{:.0f}]",
                                                        fmt::join(shape, ","));
    }
    const auto width = static_cast<uint64_t>(shape.back());
    const auto height = static_cast<uint64_t>(shape[shape.size() - 2]);
    VARKON_LOG_TAGGED(kLogTrace, "Set output shape {}x{}", width, height);
    VARKON_RETURN_IF_ERROR(out.memory->SetFormat(in.memory->format));
    VARKON_RETURN_IF_ERROR(out.memory->SetShape({height, width}));
    // The copy reads as many bytes as the image holds.
    if (out.memory->GetByteSize() > in.memory->GetByteSize()) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>(
          "Frame shape {}x{} needs {} bytes, the source holds {}", width, height,
          out.memory->GetByteSize(), in.memory->GetByteSize());
    }
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendImageCopyFromMemory(
        command_list_, reinterpret_cast<ze_image_handle_t>(out.handle),
        reinterpret_cast<const void*>(in.handle), nullptr, nullptr, 0, nullptr)));
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }
};

VARKON_REGISTER_CALCULATOR(ZeCopy1DBufferTo2DBuffer);

}  // namespace
}  // namespace varkon
