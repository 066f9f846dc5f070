// BufferShareCpuL0Calculator: makes a one-dimensional host buffer the memory of its Level Zero
// view as well, so that later GPU calculators read and write the same bytes without copies.
// Two-dimensional images are passed on unshared (their views synchronise as usual).
//
// Ports: "memory" (pass-through: the same object leaves as it came).
//   {"tag": "share", "type": "varkon::BufferShareCpuL0Calculator"}
//
// Runs synchronously; the first frame shares, later frames find the views shared.
#include "calculators/calculator_registry.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/interop/memory_sharer.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

class BufferShareCpuL0Calculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"memory": {}},
    "outputs": {"memory": {}}
  })";

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> memory = GetInputObject(interface, "memory");
    if (!memory) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    if (memory->shape.size() == 0) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>("memory to be sharing is empty!");
    }
    const size_t dimensions = memory->GetPlanarShape().size();
    if (dimensions > 1) {
      VARKON_LOG(kLogTrace, "Sharing failed on {}D buffer", dimensions);
      return Status();
    }
    Context* context = interface->GetContext();
    const std::shared_ptr<MemoryViewCPU> cpu = getView<MemoryViewCPU>(context, memory);
    if (!cpu) return MakeStatus<StatusCode::kBadAlloc>("Can't get CPU view");
    if (cpu->IsSharedWith(DeviceType::kL0)) return Status();
    const std::shared_ptr<MemoryViewL0> l0 = getView<MemoryViewL0>(context, memory);
    if (!l0) return MakeStatus<StatusCode::kBadAlloc>("Can't get L0 view");
    VARKON_RETURN_IF_ERROR(ShareMemory(context, nullptr, cpu, l0));
    return Status();
  }
};

VARKON_REGISTER_CALCULATOR(BufferShareCpuL0Calculator);

}  // namespace
}  // namespace varkon
