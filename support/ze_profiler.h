// ZeProfiler<N>: N kernel-timestamp events of one pool, for timing the first N launches of a
// command list, and the conversion of their counts into nanoseconds.
#pragma once

#include <array>
#include <cstdint>

#include "device/ze_result.h"
#include "framework/status.h"
#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"

namespace varkon {

// Kernel timestamp counts in nanoseconds: the count is masked to the valid bits (all bits when
// the device reports 0) and multiplied by the timer resolution, nanoseconds per count.
inline uint64_t KernelCyclesToNs(uint64_t start, uint64_t end, uint32_t valid_bits,
                                 uint64_t resolution_ns) {
  const uint64_t mask =
      valid_bits == 0 || valid_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << valid_bits) - 1;
  // Masking the difference also covers a counter that wrapped between start and end.
  return ((end - start) & mask) * resolution_ns;
}

template <uint32_t N>
class ZeProfiler {
 public:
  ZeProfiler() = default;
  ~ZeProfiler() { Destroy(); }
  ZeProfiler(const ZeProfiler&) = delete;
  ZeProfiler& operator=(const ZeProfiler&) = delete;

  Status Create(ze_context_handle_t context, ze_device_handle_t device) {
    ze_event_pool_desc_t pool_desc = {ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr,
                                      ZE_EVENT_POOL_FLAG_KERNEL_TIMESTAMP, N};
    VARKON_RETURN_IF_ERROR(
        CheckZeResult(zeEventPoolCreate(context, &pool_desc, 1, &device, &pool_)));
    for (uint32_t i = 0; i < N; ++i) {
      ze_event_desc_t desc = {ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, i, 0, 0};
      VARKON_RETURN_IF_ERROR(CheckZeResult(zeEventCreate(pool_, &desc, &events_[i])));
    }
    properties_ = {};
    properties_.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeDeviceGetProperties(device, &properties_)));
    VARKON_LOG(kLogDebug, "Time resolution: {}", properties_.timerResolution);
    VARKON_LOG(kLogDebug, "Kernel timestamp valid bits: {}", properties_.kernelTimestampValidBits);
    return Status();
  }

  Status Destroy() {
    for (ze_event_handle_t& event : events_) {
      if (event == nullptr) continue;
      VARKON_RETURN_IF_ERROR(CheckZeResult(zeEventDestroy(event)));
      event = nullptr;
    }
    if (pool_ != nullptr) {
      VARKON_RETURN_IF_ERROR(CheckZeResult(zeEventPoolDestroy(pool_)));
      pool_ = nullptr;
    }
    return Status();
  }

  // Null past the last event.
  ze_event_handle_t Event(uint32_t i) const { return i < N ? events_[i] : nullptr; }

  // Context and global durations of the launch that signalled event i, in nanoseconds.
  StatusOr<std::array<uint64_t, 2>> Durations(uint32_t i) const {
    if (i >= N || events_[i] == nullptr) return std::array<uint64_t, 2>{0, 0};
    ze_kernel_timestamp_result_t stamp = {};
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeEventQueryKernelTimestamp(events_[i], &stamp)));
    const uint32_t bits = properties_.kernelTimestampValidBits;
    const uint64_t resolution = properties_.timerResolution;
    return std::array<uint64_t, 2>{
        KernelCyclesToNs(stamp.context.kernelStart, stamp.context.kernelEnd, bits, resolution),
        KernelCyclesToNs(stamp.global.kernelStart, stamp.global.kernelEnd, bits, resolution)};
  }

  const ze_device_properties_t& properties() const { return properties_; }

 private:
  ze_event_pool_handle_t pool_ = nullptr;
  std::array<ze_event_handle_t, N> events_{};
  ze_device_properties_t properties_{};
};

}  // namespace varkon
