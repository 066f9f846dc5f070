// The difference kernels only add to their 8-word sums, so each frame's list clears them first.
#pragma once

#include <cstdint>

#include "device/ze_result.h"
#include "framework/statusor.h"
#include "level_zero/ze_api.h"

namespace varkon {

// Records the clear of the sums at device address `sums` and a barrier after it.
inline Status AppendClearDifferenceSums(ze_command_list_handle_t list, uint64_t sums) {
  // The copy's source must outlive every list that records it.
  static constexpr uint32_t kZeroWords[8] = {};
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendMemoryCopy(
      list, reinterpret_cast<void*>(sums), kZeroWords, sizeof(kZeroWords), nullptr, 0, nullptr)));
  return CheckZeResult(zeCommandListAppendBarrier(list, nullptr, 0, nullptr));
}

}  // namespace varkon
