/*
 * Gives GPU calculators their per-frame path: a port's memory is bound and turned into raw Level
 * Zero handles, getKernelInfo yields a kernel and its group count, and the command list is reset,
 * recorded by the subclass, closed and bound as a task. Open must succeed first, because the other
 * methods use the context, queue and list it stores. Kernels gather in kernels_ until Close
 * destroys them. Without a packet, memory or view the unchecked helpers leave their output as it
 * was, while GetCheckedL0MemoryHandles returns an error status.
 */
#include "contrib/utils/ze_kernel_utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "command/task_l0.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {

namespace {
// How long Close lets a list whose wait failed finish before it gives the list up.
constexpr int64_t kCloseWaitMs = 2000;
}  // namespace

// Creates only the command list; the device, context and queue come from the Context's handle and
// are not destroyed in Close. Kernels follow later, on the first getKernelInfo call for each
// KernelInfo.
Status ZeAlgoCalculatorBase::Open(Interface* interface) {
  context_ = interface->GetContext();
  if (context_ == nullptr) return MakeStatus<StatusCode::kNullPointer>("No context for the node");
  const DeviceHandle handle = context_->GetDeviceHandle(DeviceType::kL0).value();
  driver_ = handle.ze_driver;
  device_ = handle.ze_device;
  ze_context_ = handle.ze_context;
  queue_ = handle.ze_queue;
  ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
  VARKON_RETURN_IF_ERROR(
      CheckZeResult(zeCommandListCreate(ze_context_, device_, &desc, &command_list_)));
  return Status();
}

Status ZeAlgoCalculatorBase::Close(Interface* /*interface*/) {
  for (ze_kernel_handle_t kernel : kernels_) zeKernelDestroy(kernel);
  kernels_.clear();
  // Covers both a calculator whose Open never made a list and a second Close.
  if (command_list_ == nullptr) return Status();
  if (!CommandListIdle(queue_, command_list_, kCloseWaitMs).ok()) {
    // Destroying it under the queue would corrupt the work still running; it is given up.
    VARKON_LOG(kLogError, "Command list still running at close; it is not destroyed");
  } else {
    // A failed destroy is logged and does not fail Close.
    const Status destroyed = CheckZeResult(zeCommandListDestroy(command_list_));
    if (!destroyed.ok()) internal::LogCheckFailure(destroyed);
  }
  // Cleared in both branches, so a later Close never touches a list that was destroyed or given
  // up.
  command_list_ = nullptr;
  return Status();
}

// The name matters only while info.kernel is null; later calls reuse the kernel and tile kept in
// info and recompute just the group count. The kernel is fetched before the memory is checked, so
// a refused shape still leaves it in info for the next call, with group_count untouched.
Status ZeAlgoCalculatorBase::getKernelInfo(KernelInfo& info, std::string_view name,
                                           const std::shared_ptr<MemoryObject>& memory,
                                           int32_t width, int32_t height) {
  if (info.kernel == nullptr) {
    // A failed lookup returns before info.kernel is set, so the next call with this info looks the
    // name up again.
    StatusOr<ze_kernel_handle_t> kernel = context_->GetL0Kernel(name, true);
    VARKON_RETURN_IF_ERROR(kernel);
    // Recorded here so that Close destroys it; info holds only a copy of the handle.
    kernels_.push_back(*kernel);
    info.kernel = *kernel;
    if (const auto found = tile_overrides_.find(name); found != tile_overrides_.end()) {
      info.tile_x = found->second.first;
      info.tile_y = found->second.second;
    } else {
      const std::array<uint32_t, 3> tile = context_->GetKernelTileSize(name);
      info.tile_x = tile[0];
      info.tile_y = tile[1];
    }
  }
  if (!memory || memory->shape.size() != 2) {
    return MakeStatus<StatusCode::kCalculatorAborted>("Input memory shape is not 2D");
  }
  // Guards the divisions below. A zero tile stays in info, so later calls with the same info are
  // refused too.
  if (info.tile_x == 0 || info.tile_y == 0) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>(
        "Kernel {} has no tile size (GB_TILE_X {}, GB_TILE_Y {})", name, info.tile_x, info.tile_y);
  }
  // Shapes are rows by columns, so index 1 is the width and index 0 the height. Zero or a negative
  // argument falls back to the shape.
  const uint32_t w =
      width > 0 ? static_cast<uint32_t>(width) : static_cast<uint16_t>(memory->shape[1]);
  const uint32_t h =
      height > 0 ? static_cast<uint32_t>(height) : static_cast<uint16_t>(memory->shape[0]);
  // Rounds up so that a partial tile at the right or bottom edge gets its own group: 13x7 pixels
  // with an 8x4 tile give (13 + 7) / 8 = 2 by (7 + 3) / 4 = 2 groups.
  info.group_count = {(w + info.tile_x - 1) / info.tile_x, (h + info.tile_y - 1) / info.tile_y, 1};
  VARKON_LOG(kLogTrace, "Kernel {} groups ({}, {}, 1) over {}x{}", name, info.group_count.groupCountX,
             info.group_count.groupCountY, w, h);
  // One work item per group: the item covers the whole tile, and its group id times the tile size
  // is its first pixel.
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeKernelSetGroupSize(info.kernel, 1, 1, 1)));
  return Status();
}

Status ZeAlgoCalculatorBase::ResetCommandList() {
  // A timeout of 0 asks without blocking; if the list is still in use the error returns before the
  // reset can disturb running work.
  VARKON_RETURN_IF_ERROR(CommandListIdle(queue_, command_list_, 0));
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListReset(command_list_)));
  return Status();
}

Status ZeAlgoCalculatorBase::SubmitCommandList(Interface* interface) {
  // Level Zero executes only closed lists, so this comes before the task is bound. Recording again
  // needs ResetCommandList first.
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListClose(command_list_)));
  VARKON_RETURN_IF_ERROR(interface->BindTask(std::make_shared<TaskL0>(queue_, command_list_)));
  return Status();
}

namespace internal {
ze_result_t SetOneKernelArg(ze_kernel_handle_t kernel, uint32_t index, size_t size,
                            const void* value) {
  return zeKernelSetArgumentValue(kernel, index, size, value);
}
void LogInvalidKernelArg(uint32_t index) {
  VARKON_LOG(kLogError, "Invalid kernel argument at {}", index);
}
}  // namespace internal

int32_t TruncToInt32(double value) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  // The range checks likewise keep out-of-range values from the cast; -2.7 passes them and becomes
  // -2.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

template <size_t N>
void ReadDataportArray(Interface* interface, std::string_view tag, int32_t (&out)[N]) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  if (!packet) {
    VARKON_LOG(kLogError, "Dataport {} doesn't contain enough data.", tag);
    return;
  }
  const std::vector<int> values = packet->AsVector<int>();
  if (values.size() != N) {
    VARKON_LOG(kLogError, "Dataport {} doesn't contain enough data.", tag);
    return;
  }
  std::copy(values.begin(), values.end(), out);
}
// The template's body is only in this file, so a caller with another N fails to link until its
// size is added here.
template void ReadDataportArray<2>(Interface*, std::string_view, int32_t (&)[2]);
template void ReadDataportArray<3>(Interface*, std::string_view, int32_t (&)[3]);
template void ReadDataportArray<4>(Interface*, std::string_view, int32_t (&)[4]);
template void ReadDataportArray<7>(Interface*, std::string_view, int32_t (&)[7]);
template void ReadDataportArray<16>(Interface*, std::string_view, int32_t (&)[16]);
template void ReadDataportArray<32>(Interface*, std::string_view, int32_t (&)[32]);

namespace {
template <typename T, size_t N>
void ReadPacketList(const std::shared_ptr<DataPacket>& packet, T (&out)[N]) {
  // One refusal covers a null packet, a packet without a list and a list of the wrong length, all
  // before the first write, so out is never partly filled.
  if (!packet || !packet->list_value || packet->list_value->size() != N) {
    VARKON_LOG(kLogError, "Dataport doesn't contain enough data.");
    return;
  }
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<T>((*packet->list_value)[i]);
}
}  // namespace

void ReadDataportArray(const std::shared_ptr<DataPacket>& packet, int32_t (&out)[4]) {
  ReadPacketList(packet, out);
}
void ReadDataportArray(const std::shared_ptr<DataPacket>& packet, float (&out)[9]) {
  ReadPacketList(packet, out);
}

void BindPortMemory(Interface* interface, std::string_view tag, ZeMemoryArg& arg,
                    MemoryFormat format) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  if (!packet || !packet->GetObject()) {
    VARKON_LOG(kLogError, "Dataport {} holds no memory", tag);
    return;
  }
  // arg now shares ownership of the memory, which keeps it alive while arg holds it.
  arg.memory = packet->GetObject();
  // A memory whose format may not change keeps it; the refusal logs itself.
  (void)arg.memory->SetFormat(format);
}

// ZeMemoryArg stores the handles as plain integers, which keep nothing alive; the returned pointer
// lets the caller hold the view. A null result leaves the three handles unchanged.
std::shared_ptr<MemoryViewL0> GetL0PlaneViews(Context* context, ZeMemoryArg& arg) {
  if (!arg.memory) return nullptr;
  std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context, arg.memory);
  if (!view) return nullptr;
  arg.handle = reinterpret_cast<uint64_t>(view->GetNativeHandle());
  arg.y_plane = reinterpret_cast<uint64_t>(view->GetPlaneImage(0));
  arg.uv_plane = reinterpret_cast<uint64_t>(view->GetPlaneImage(1));
  return view;
}

// Reports no failure: handle just keeps its earlier value, so a caller that wants to detect one
// must start from 0.
void GetL0MemoryHandle(Context* context, ZeMemoryArg& arg) {
  if (!arg.memory) return;
  if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context, arg.memory)) {
    arg.handle = reinterpret_cast<uint64_t>(view->GetNativeHandle());
  }
}

void GetL0MemoryHandles(Context* context, ZeMemoryArg& arg) {
  if (!arg.memory) return;
  // For other formats the plane fields are not written and keep what they held.
  if (arg.memory->format != MemoryFormat::kNv12) {
    GetL0MemoryHandle(context, arg);
    return;
  }
  GetL0PlaneViews(context, arg);
}

Status GetCheckedL0MemoryHandles(Context* context, ZeMemoryArg& arg) {
  std::shared_ptr<MemoryViewL0> view =
      arg.memory ? getView<MemoryViewL0>(context, arg.memory) : nullptr;
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get L0 view");
  arg.handle = reinterpret_cast<uint64_t>(view->GetNativeHandle());
  if (arg.handle == 0) return MakeStatus<StatusCode::kBadAlloc>("Unable to get L0 image handle");
  // Clears planes left from an earlier nv12 memory, so another format does not pass on old images.
  arg.y_plane = 0;
  arg.uv_plane = 0;
  if (arg.memory->format == MemoryFormat::kNv12) {
    arg.y_plane = reinterpret_cast<uint64_t>(view->GetPlaneImage(0));
    arg.uv_plane = reinterpret_cast<uint64_t>(view->GetPlaneImage(1));
    if (arg.y_plane == 0 || arg.uv_plane == 0) {
      return MakeStatus<StatusCode::kBadAlloc>("Unable to get L0 image handle");
    }
  }
  return Status();
}

}  // namespace varkon
