// The test module's registration and ZeTestScaleAddCalculator, a GPU calculator of the tests
// and benchmarks on the real base: frame_out = frame_in * scale + add over float32 frames, one
// ScaleAdd launch of the test module.
#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <string>

#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"
#include "program/kernel_flags.h"
#include "program/kernel_pool.h"
#include "varkon_gpuexec_test_kernels_module.h"

namespace varkon::testing {

// Registers the test module under the program name with the flag text.
inline void RegisterTestKernels(Context* context, const std::string& program, const char* flags) {
  Source source;
  source.kind = SourceKind::kNative;
  source.data = varkon_gpuexec_test_kernels_module;
  source.size = varkon_gpuexec_test_kernels_module_size;
  context->GetKernelPool()->RegisterProgram(program, source, ParseKernelFlags(flags));
}

// The users register it: VARKON_REGISTER_CALCULATOR needs the class in namespace varkon.
// The command list of every open test calculator by node: the lists a frame submits.
inline std::map<std::string, ze_command_list_handle_t>& TestCalculatorLists() {
  static std::map<std::string, ze_command_list_handle_t> lists;
  return lists;
}

// frame_out = frame_in * scale + add over float32 frames.
class ZeTestScaleAddCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "async": true,
    "inputs": {"frame_in": {}, "scale": 1.0, "add": 0.0, "name": "", "wide_add": false},
    "outputs": {"frame_out": {}},
    "async_ports": []
  })";

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    if (context_->GetKernelPool()->ProgramFlags("gpuexec").isNull()) {
      RegisterTestKernels(context_, "gpuexec", "GB_TILE_X=8;GB_TILE_Y=4");
    }
    scale_ = interface->Get("scale")->AsFloat();
    add_ = interface->Get("add")->AsFloat();
    TestCalculatorLists()[interface->Get("name")->ToString()] = command_list_;
    return Status();
  }

  Status Process(Interface* interface) override {
    ZeMemoryArg in{GetInputObject(interface, "frame_in")};
    ZeMemoryArg out{GetInputObject(interface, "frame_out")};
    if (!in.memory || !out.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    }
    VARKON_RETURN_IF_ERROR(out.memory->SetFormat(MemoryFormat::kFloat32));
    VARKON_RETURN_IF_ERROR(out.memory->SetShape(in.memory->shape));
    if (in.memory->shape != shape_) {
      VARKON_RETURN_IF_ERROR(getKernelInfo(info_, "gpuexec::ScaleAdd", in.memory));
      shape_ = in.memory->shape;
    }
    GetL0MemoryHandle(context_, in);
    GetL0MemoryHandle(context_, out);
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    const auto width = static_cast<uint32_t>(shape_[1]);
    const auto height = static_cast<uint32_t>(shape_[0]);
    // "wide_add" passes the last argument in 8 bytes, which the kernel refuses.
    const std::shared_ptr<DataPacket> wide = interface->Get("wide_add");
    const ze_result_t set =
        wide && wide->AsBool()
            ? setKernelArgs(info_.kernel, 0, in.handle, out.handle, width, height, info_.tile_x,
                            info_.tile_y, scale_, static_cast<double>(add_))
            : setKernelArgs(info_.kernel, 0, in.handle, out.handle, width, height, info_.tile_x,
                            info_.tile_y, scale_, add_);
    // A launch with arguments unset would run on whatever they held last.
    VARKON_RETURN_IF_ERROR(CheckZeResult(set));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, info_.kernel, &info_.group_count, nullptr, 0, nullptr)));
    VARKON_RETURN_IF_ERROR(getView<MemoryViewL0>(context_, out.memory)->MarkAsNew());
    return SubmitCommandList(interface);
  }

 private:
  KernelInfo info_;
  Shape shape_;
  float scale_ = 1;
  float add_ = 0;
};

}  // namespace varkon::testing
