// ZeCopy2DBufferTo1DBuffer: a 2-D Level Zero image ("hw") copied into a buffer ("nchw") of the
// same format and shape on the GPU, packed as the image copy commands lay it out.
//
// Ports: "frame_in" (the image, at least two dimensions), "frame_out" (the buffer). A colour
// format cannot live in an "nchw" buffer and is refused by the buffer.
//   {"tag": "to_buffer", "type": "varkon::ZeCopy2DBufferTo1DBuffer"}
#include <cstdint>

#include "calculators/calculator_registry.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

class ZeCopy2DBufferTo1DBuffer : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async_ports": [],
    "inputs": {"frame_in": {"layout": "hw",}},
    "outputs": {"frame_out": {"layout": "nchw",}}
  })";

  Status Process(Interface* interface) override {
    ZeMemoryArg in{GetInputObject(interface, "frame_in")};
    ZeMemoryArg out{GetInputObject(interface, "frame_out")};
    if (!in.memory || !out.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Can't get memory {}, {}!", static_cast<const void*>(in.memory.get()),
          static_cast<const void*>(out.memory.get()));
    }
    if (in.memory->shape.size() < 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape less than 2 error!");
    }
    VARKON_RETURN_IF_ERROR(out.memory->SetFormat(in.memory->format));
    VARKON_RETURN_IF_ERROR(out.memory->SetShape(in.memory->shape));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, in));
    VARKON_RETURN_IF_ERROR(GetCheckedL0MemoryHandles(context_, out));
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendImageCopyToMemory(
        command_list_, reinterpret_cast<void*>(out.handle),
        reinterpret_cast<ze_image_handle_t>(in.handle), nullptr, nullptr, 0, nullptr)));
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out.memory)) {
      (void)view->MarkAsNew();
    }
    return SubmitCommandList(interface);
  }
};

VARKON_REGISTER_CALCULATOR(ZeCopy2DBufferTo1DBuffer);

}  // namespace
}  // namespace varkon
