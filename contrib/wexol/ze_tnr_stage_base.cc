/*
 * Turns a kernel name and a size into a launch on the stage's command list. ChooseKernel has to
 * succeed first, because Launch takes the kernel handle and the group count from the KernelInfo it
 * filled. ChooseKernel returns its failure to the caller, while Launch only logs one, so a caller
 * learns of a dropped launch from the log and not from a status.
 */
#include "contrib/wexol/ze_tnr_stage_base.h"

#include "device/ze_result.h"
#include "framework/data_packet.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/memory_object.h"

namespace varkon {

Status ZeTnrStageBase::ChooseKernel(KernelInfo& info, std::string_view name,
                                    const std::shared_ptr<MemoryObject>& memory, uint32_t tile_x,
                                    uint32_t tile_y, int32_t width, int32_t height) {
  VARKON_RETURN_IF_ERROR(getKernelInfo(info, name, memory));
  info.tile_x = tile_x;
  info.tile_y = tile_y;
  // Shapes are rows first, so the width is entry 1. Each side falls back on its own.
  const uint32_t w =
      width > 0 ? static_cast<uint32_t>(width) : static_cast<uint16_t>(memory->shape[1]);
  const uint32_t h =
      height > 0 ? static_cast<uint32_t>(height) : static_cast<uint16_t>(memory->shape[0]);
  // Rounds up so that a partial edge tile gets a group: 270 rows in tiles of 8 give 277 / 8 = 34.
  info.group_count = {(w + tile_x - 1) / tile_x, (h + tile_y - 1) / tile_y, 1};
  return Status();
}

void ZeTnrStageBase::Launch(const KernelInfo& info, ze_result_t arguments, bool barrier,
                            const ze_group_count_t* groups) {
  if (arguments != ZE_RESULT_SUCCESS) {
    VARKON_LOG(kLogError, "A kernel argument was refused ({}); the launch is left out",
               ZeResultName(arguments));
    return;
  }
  const Status launched = CheckZeResult(zeCommandListAppendLaunchKernel(
      command_list_, info.kernel, groups != nullptr ? groups : &info.group_count, nullptr, 0,
      nullptr));
  if (!launched.ok()) VARKON_LOG(kLogError, "{}", launched);
  // The barrier holds later commands on the list back until this kernel has finished.
  if (barrier) {
    const Status fenced =
        CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
    if (!fenced.ok()) VARKON_LOG(kLogError, "{}", fenced);
  }
}

int32_t ZeTnrStageBase::ReadInt(Interface* interface, std::string_view tag, int32_t fallback) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet && (packet->IsNumber() || packet->IsBool()) ? packet->AsInt() : fallback;
}

}  // namespace varkon
