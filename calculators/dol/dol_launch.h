// One launch of an HDR merge kernel followed by a barrier. A kernel that refuses one of its
// arguments is not launched at all, so it never runs with the arguments of another frame;
// the frame goes on without it.
#pragma once

#include <string_view>

#include "contrib/utils/ze_kernel_utils.h"
#include "device/ze_result.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"

namespace varkon::dol {

// A fixed array of 32-bit values as one kernel argument.
template <size_t N>
RawKernelArg Table(const int32_t (&values)[N]) {
  return RawKernelArg{static_cast<uint32_t>(sizeof(values)), values};
}

// True when the launch was recorded.
template <typename... Args>
bool LaunchWithBarrier(ze_command_list_handle_t list, const KernelInfo& info,
                       std::string_view name, const Args&... args) {
  if (setKernelArgs(info.kernel, 0, args...) != ZE_RESULT_SUCCESS) {
    VARKON_LOG(kLogError, "Kernel {} is not launched: an argument was refused", name);
    return false;
  }
  if (!CheckZeResult(zeCommandListAppendLaunchKernel(list, info.kernel, &info.group_count,
                                                     nullptr, 0, nullptr))
           .ok()) {
    return false;
  }
  return CheckZeResult(zeCommandListAppendBarrier(list, nullptr, 0, nullptr)).ok();
}

}  // namespace varkon::dol
