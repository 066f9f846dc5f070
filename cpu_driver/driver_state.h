// The one driver of the library: its configuration, its device, its worker threads and the
// tables of live memory, images and samplers.
//
// The state is created on first use and never destroyed, so queue threads that outlive main
// never see it go.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cpu_driver/config.h"
#include "cpu_driver/handles.h"
#include "cpu_driver/memory.h"
#include "cpu_driver/worker_pool.h"
#include "level_zero/ze_types.h"

namespace varkon::ze_cpu {

struct Image;
struct Sampler;

struct Context {
  ze_context_flags_t flags = 0;
  uint32_t power_saving_hint = 0;
};

class DriverState {
 public:
  static DriverState& Get();

  // Reads the configuration again; a new thread count takes effect from the next launch.
  void Reconfigure();
  DriverConfig config() const;
  // What a launch reads, without a lock. A pool replaced by Reconfigure is kept (its workers
  // asleep) for launches still in it and for the next configuration of its size.
  WorkerPool& pool() const { return *pool_.load(std::memory_order_acquire); }
  uint64_t launch_delay_us() const { return launch_delay_us_.load(std::memory_order_relaxed); }

  AllocationTable& allocations() { return allocations_; }
  LiveSet<Image>& images() { return images_; }
  LiveSet<Sampler>& samplers() { return samplers_; }

  ze_driver_handle_t driver_handle() { return ToHandle<ze_driver_handle_t>(&driver_tag_); }
  ze_device_handle_t device_handle() { return ToHandle<ze_device_handle_t>(&device_tag_); }
  bool IsDriver(ze_driver_handle_t h) { return h == driver_handle(); }
  bool IsDevice(ze_device_handle_t h) { return h == device_handle(); }

 private:
  DriverState();

  mutable std::mutex mutex_;
  DriverConfig config_;
  std::vector<std::unique_ptr<WorkerPool>> pools_;  // under mutex_
  std::atomic<WorkerPool*> pool_{nullptr};
  std::atomic<uint64_t> launch_delay_us_{0};
  AllocationTable allocations_;
  LiveSet<Image> images_;
  LiveSet<Sampler> samplers_;
  char driver_tag_ = 0;
  char device_tag_ = 0;
};

// Checks shared by the entry points that take a context and a device.
ze_result_t CheckContextAndDevice(ze_context_handle_t hContext, ze_device_handle_t hDevice);

}  // namespace varkon::ze_cpu
