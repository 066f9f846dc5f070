// ZeAlgoCalculatorBase, the base of the calculators that run GPU kernels, and the helpers
// that set kernel arguments, read integer arrays from ports and turn a port's memory into
// the Level Zero handles a kernel takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "calculators/calculator_base.h"
#include "framework/data_packet.h"
#include "framework/status.h"
#include "level_zero/ze_api.h"
#include "memory/memory_format.h"
#include "memory/memory_object.h"

namespace varkon {

class Context;
class MemoryViewL0;

// Zero-initialised by its owner; filled by ZeAlgoCalculatorBase::getKernelInfo.
struct KernelInfo {
  ze_kernel_handle_t kernel = nullptr;
  ze_group_count_t group_count = {0, 0, 0};
  uint32_t tile_x = 0;
  uint32_t tile_y = 0;
};

struct ZeMemoryArg {
  std::shared_ptr<MemoryObject> memory;
  uint64_t handle = 0;
  uint64_t y_plane = 0;
  uint64_t uv_plane = 0;
};

// A kernel argument given as bytes.
struct RawKernelArg {
  uint32_t size = 0;
  const void* data = nullptr;
};

// Open binds the node's Level Zero device and creates the calculator's one command list;
// Close destroys it and every kernel getKernelInfo created. A list whose last wait failed is
// reset or destroyed only once its queue has finished it.
class ZeAlgoCalculatorBase : public CalculatorBase {
 public:
  ~ZeAlgoCalculatorBase() override = default;
  Status Open(Interface* interface) override;
  Status Close(Interface* interface) override;

 protected:
  // First call per info: a kernel object of the calculator's own and its tile, from
  // tile_overrides_ when the kernel is named there, else from the GB_TILE_X/Y flags;
  // every call: the group count over the memory's 2-D shape (or width/height when above 0).
  // −9 "Input memory shape is not 2D"; −8 when the kernel has no tile size to divide by.
  Status getKernelInfo(KernelInfo& info, std::string_view name,
                       const std::shared_ptr<MemoryObject>& memory, int32_t width = 0,
                       int32_t height = 0);
  // Waits (up to 0 ms) for a list whose last wait failed, then resets the command list.
  Status ResetCommandList();
  // Closes the list and binds a TaskL0 over it to the interface.
  Status SubmitCommandList(Interface* interface);

  Context* context_ = nullptr;
  ze_driver_handle_t driver_ = nullptr;
  ze_device_handle_t device_ = nullptr;
  ze_context_handle_t ze_context_ = nullptr;
  ze_command_queue_handle_t queue_ = nullptr;
  ze_command_list_handle_t command_list_ = nullptr;
  std::vector<ze_kernel_handle_t> kernels_;
  // "program::kernel" → (tile x, tile y): for kernels whose work item covers another area
  // than the program's flags say. Filled by the subclass constructor.
  std::map<std::string, std::pair<uint32_t, uint32_t>, std::less<>> tile_overrides_;
};

namespace internal {
ze_result_t SetOneKernelArg(ze_kernel_handle_t kernel, uint32_t index, size_t size,
                            const void* value);
void LogInvalidKernelArg(uint32_t index);
}  // namespace internal

// Sets arguments index, index + 1, ... from the values; stops at the first failure and
// returns its code, logging "Invalid kernel argument at {}" unless it was the last one.
template <typename... Args>
ze_result_t setKernelArgs(ze_kernel_handle_t kernel, uint32_t index, const Args&... args) {
  constexpr size_t kCount = sizeof...(Args);
  ze_result_t result = ZE_RESULT_SUCCESS;
  size_t position = 0;
  auto set = [&](const auto& arg) {
    if (result != ZE_RESULT_SUCCESS) return;
    const uint32_t at = index + static_cast<uint32_t>(position);
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, RawKernelArg>) {
      result = internal::SetOneKernelArg(kernel, at, arg.size, arg.data);
    } else {
      result = internal::SetOneKernelArg(kernel, at, sizeof(arg), &arg);
    }
    if (result != ZE_RESULT_SUCCESS && position + 1 < kCount) internal::LogInvalidKernelArg(at);
    ++position;
  };
  (set(args), ...);
  return result;
}

// A port number as a 32-bit integer: truncated toward zero, saturated at the type's range,
// NaN as 0.
int32_t TruncToInt32(double value);

// The port's values as integers when there are exactly N of them; otherwise logged and
// `out` is left unchanged. A missing port or packet changes nothing either.
template <size_t N>
void ReadDataportArray(Interface* interface, std::string_view tag, int32_t (&out)[N]);
void ReadDataportArray(const std::shared_ptr<DataPacket>& packet, int32_t (&out)[4]);
void ReadDataportArray(const std::shared_ptr<DataPacket>& packet, float (&out)[9]);

// The port's memory object, given the format (a refusal only shows in the log).
void BindPortMemory(Interface* interface, std::string_view tag, ZeMemoryArg& arg,
                    MemoryFormat format);
// The native handle of the memory's Level Zero view; null when no view can be made.
void GetL0MemoryHandle(Context* context, ZeMemoryArg& arg);
// As GetL0MemoryHandle, with the two plane images of an nv12 memory.
void GetL0MemoryHandles(Context* context, ZeMemoryArg& arg);
// As GetL0MemoryHandles, refusing what a kernel cannot take: no memory or no Level Zero view
// −7 "Can't get L0 view", no native handle (or, for nv12, no plane image) −7 "Unable to get
// L0 image handle".
Status GetCheckedL0MemoryHandles(Context* context, ZeMemoryArg& arg);
// As GetL0MemoryHandle, with both plane images whatever the format; the view.
std::shared_ptr<MemoryViewL0> GetL0PlaneViews(Context* context, ZeMemoryArg& arg);

}  // namespace varkon
