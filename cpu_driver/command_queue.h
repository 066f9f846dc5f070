// Command queues: asynchronous ones run submitted lists in order on a thread of their own,
// synchronous ones run them before the submission returns.
#pragma once

#include "level_zero/ze_ddi.h"

namespace varkon::ze_cpu {

ze_result_t CommandQueueCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                               const ze_command_queue_desc_t* desc,
                               ze_command_queue_handle_t* phCommandQueue);
// Waits for the work submitted so far, for at most the driver's close time-out (10 s unless
// configured). Work still running then: ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE, and the handle is
// gone all the same; the queue's thread frees it when that work ends.
ze_result_t CommandQueueDestroy(ze_command_queue_handle_t hCommandQueue);
ze_result_t CommandQueueExecuteCommandLists(ze_command_queue_handle_t hCommandQueue,
                                            uint32_t numCommandLists,
                                            ze_command_list_handle_t* phCommandLists,
                                            ze_fence_handle_t hFence);
// Waits for everything submitted so far: ZE_RESULT_NOT_READY when timeout nanoseconds pass
// first; 0 only polls and UINT64_MAX waits for ever.
ze_result_t CommandQueueSynchronize(ze_command_queue_handle_t hCommandQueue, uint64_t timeout);

}  // namespace varkon::ze_cpu
