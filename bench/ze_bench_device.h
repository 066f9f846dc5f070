// The CPU Level Zero driver opened for a benchmark, once per process: its entry points, the
// device, a context and an asynchronous queue. `ze` stays null when the driver does not load
// or initialise.
#pragma once

#include <cstdint>

#include "cpu_driver/testing/ze_cpu_driver.h"

namespace varkon::bench {

struct ZeBenchDevice {
  const ze_dditable_t* ze = nullptr;
  ze_device_handle_t device = nullptr;
  ze_context_handle_t context = nullptr;
  ze_command_queue_handle_t queue = nullptr;

  static ze_command_queue_desc_t QueueDesc(ze_command_queue_mode_t mode) {
    return {ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, mode,
            ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  }

  ZeBenchDevice() {
    varkon::testing::ZeCpuDriver& loaded = varkon::testing::ZeCpuDriver::Get();
    if (!loaded.loaded()) return;
    const ze_dditable_t* ddi = &loaded.ddi();
    if (ddi->Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY) != ZE_RESULT_SUCCESS) return;
    ze = ddi;
    ze_driver_handle_t driver = nullptr;
    uint32_t count = 1;
    ze->Driver.pfnGet(&count, &driver);
    count = 1;
    ze->Device.pfnGet(driver, &count, &device);
    ze_context_desc_t context_desc = {ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
    ze->Context.pfnCreate(driver, &context_desc, &context);
    const ze_command_queue_desc_t queue_desc = QueueDesc(ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS);
    ze->CommandQueue.pfnCreate(context, device, &queue_desc, &queue);
  }

  // Submits the closed list and waits for it.
  bool Run(ze_command_list_handle_t list) const {
    return ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr) == ZE_RESULT_SUCCESS &&
           ze->CommandQueue.pfnSynchronize(queue, UINT64_MAX) == ZE_RESULT_SUCCESS;
  }
};

}  // namespace varkon::bench
