/*
 * Holds the configuration and the worker pools that launches run on, and lets both change while
 * launches go on. Reconfigure serialises writers with mutex_, while launches read just the two
 * atomics. A replaced pool stays in pools_, so a launch that already fetched it can finish there.
 */
#include "cpu_driver/driver_state.h"

namespace varkon::ze_cpu {

DriverState& DriverState::Get() {
  // Destroyed when the driver is unloaded, so unloading leaves nothing behind.
  static DriverState state;
  return state;
}

DriverState::DriverState() : config_(ReadDriverConfig()) {
  pools_.push_back(std::make_unique<WorkerPool>(LaunchThreads(config_)));
  pool_.store(pools_.back().get());
  launch_delay_us_.store(config_.launch_delay_us);
}

void DriverState::Reconfigure() {
  DriverConfig config = ReadDriverConfig();
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t threads = LaunchThreads(config);
  if (threads != pool_.load()->threads()) {
    WorkerPool* pool = nullptr;
    for (const auto& p : pools_) {
      // Going from 8 threads to 1 and back to 8 finds the first pool again and builds two pools,
      // not three.
      if (p->threads() == threads) pool = p.get();
    }
    if (pool == nullptr) {
      pools_.push_back(std::make_unique<WorkerPool>(threads));
      pool = pools_.back().get();
    }
    pool_.store(pool, std::memory_order_release);
  }
  launch_delay_us_.store(config.launch_delay_us);
  config_ = config;
}

DriverConfig DriverState::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

ze_result_t CheckContextAndDevice(ze_context_handle_t hContext, ze_device_handle_t hDevice) {
  if (hContext == nullptr || hDevice == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (!DriverState::Get().IsDevice(hDevice)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  return ZE_RESULT_SUCCESS;
}

}  // namespace varkon::ze_cpu
