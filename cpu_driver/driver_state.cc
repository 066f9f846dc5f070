#include "cpu_driver/driver_state.h"

namespace varkon::ze_cpu {

DriverState& DriverState::Get() {
  // Destroyed when the driver is unloaded, so unloading leaves nothing behind.
  static DriverState state;
  return state;
}

DriverState::DriverState()
    : config_(ReadDriverConfig()), pool_(std::make_shared<WorkerPool>(LaunchThreads(config_))) {}

void DriverState::Reconfigure() {
  DriverConfig config = ReadDriverConfig();
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t threads = LaunchThreads(config);
  // A launch in flight keeps the old pool alive through its own reference.
  if (threads != pool_->threads()) pool_ = std::make_shared<WorkerPool>(threads);
  config_ = config;
}

DriverConfig DriverState::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

std::shared_ptr<WorkerPool> DriverState::pool() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_;
}

ze_result_t CheckContextAndDevice(ze_context_handle_t hContext, ze_device_handle_t hDevice) {
  if (hContext == nullptr || hDevice == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (!DriverState::Get().IsDevice(hDevice)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  return ZE_RESULT_SUCCESS;
}

}  // namespace varkon::ze_cpu
