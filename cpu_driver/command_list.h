// Command lists: regular lists that are recorded, closed and executed on a queue any number of
// times, and immediate lists whose commands run before the append returns.
//
// A launch copies the kernel's argument values and group size when it is appended, so later
// changes to the kernel do not reach commands already recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu_driver/event.h"
#include "cpu_driver/image.h"
#include "kernels/device/kernel_abi.h"
#include "level_zero/ze_ddi.h"

namespace varkon::ze_cpu {

// The tag that says which group of fields in Command holds the operands. Copies, fills and
// timestamps use the memory fields, image copies use image_copy, launches use the fields from
// entry to groups, and an event reset uses reset. kBarrier and kSignalEvent have no group of their
// own, because the signal and waits that every record carries are enough for them.
enum class CommandType {
  kLaunch,
  kBarrier,
  kMemoryCopy,
  kMemoryFill,
  kImageCopy,
  kSignalEvent,
  kResetEvent,
  kWriteTimestamp
};

// One record type serves every kind of command, so a list can keep them in a single sequence and
// reuse any record for any kind. The raw pointers to events and memory own nothing: what they
// point to must outlive each run of the list, while the vectors are the record's own storage.
struct Command {
  CommandType type = CommandType::kBarrier;
  // Null when the command signals no event.
  Event* signal = nullptr;
  std::vector<Event*> waits;
  // memory copy and fill, timestamps
  void* dst = nullptr;
  // An address, not a copy of the bytes. A regular list therefore reads the source when it runs,
  // and sees what the memory holds at that moment rather than at the append.
  const void* src = nullptr;
  size_t size = 0;
  // Held by value, unlike src, and its length doubles as the pattern size.
  std::vector<uint8_t> pattern;
  // image copy
  ImageCopyPlan image_copy;
  // launch
  kernel_abi::KernelEntry entry = nullptr;
  // Raw bytes, because argument types differ from kernel to kernel. Each launch has its own copy,
  // so two launches of one kernel in a list can carry different values.
  std::vector<uint8_t> arg_bytes;
  // An address taken inside arg_bytes is lost when that vector grows, so the bytes must be
  // complete before such an address is stored here.
  std::vector<const void*> arg_pointers;
  kernel_abi::Launch launch = {};
  // Kept in 64 bits because a product of three 32-bit group counts can pass 32 bits: 2048 x 2048 x
  // 2048 is 8,589,934,592.
  uint64_t groups = 0;
  // event reset
  Event* reset = nullptr;

  // Back to a barrier with nothing attached, keeping the storage of its vectors.
  void Clear();
};

// Commands [0, recorded) are the list's; records past them are kept from before the last
// reset, so that a list recorded again every frame allocates nothing once it has grown.
struct CommandList {
  // CommandQueueExecuteCommandLists skips such a list before it looks at closed, so an immediate
  // list may be passed there without having been closed.
  bool immediate = false;
  // A regular list must be closed to be submitted. One open list makes the whole call fail with
  // ZE_RESULT_ERROR_INVALID_ARGUMENT, and the lists before it in the array do not run either,
  // since the batch is handed over only after the last check.
  bool closed = false;
  // Each record is an allocation of its own, so growth of the vector moves only the pointers and a
  // Command* already handed out stays valid.
  std::vector<std::unique_ptr<Command>> commands;
  // Loops over the commands must stop here and not at commands.size(). A list that held five
  // commands, was reset and then got two has recorded 2 but still five records, the last three of
  // them stale.
  size_t recorded = 0;
  // Raised by an asynchronous queue's Submit before the batch is queued and lowered by the queue's
  // thread after the whole batch has run, hence atomic. A list that appears twice in a batch
  // counts twice. Synchronous queues leave it alone, as they run the list inside the call.
  std::atomic<uint32_t> in_flight{0};  // submissions not yet finished

  // A cleared record for the next append; it becomes the list's when the append succeeds.
  Command* NextCommand();
};

// Runs the recorded commands in order on the calling thread.
void RunCommandList(const CommandList& list);

ze_result_t CommandListCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                              const ze_command_list_desc_t* desc,
                              ze_command_list_handle_t* phCommandList);
// Takes a queue descriptor instead of a list descriptor because an immediate list acts as its own
// queue.
ze_result_t CommandListCreateImmediate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                                       const ze_command_queue_desc_t* altdesc,
                                       ze_command_list_handle_t* phCommandList);
// A queued batch holds plain pointers to its lists, and the queue's thread still lowers in_flight
// after running them, so a list has to stay alive until its submissions have finished.
ze_result_t CommandListDestroy(ze_command_list_handle_t hCommandList);
ze_result_t CommandListClose(ze_command_list_handle_t hCommandList);
// The queue's thread reads the records without a lock while it runs them, so recording over a list
// is sound only once in_flight is back to zero.
ze_result_t CommandListReset(ze_command_list_handle_t hCommandList);
ze_result_t CommandListAppendWriteGlobalTimestamp(ze_command_list_handle_t hCommandList,
                                                  uint64_t* dstptr, ze_event_handle_t hSignalEvent,
                                                  uint32_t numWaitEvents,
                                                  ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendBarrier(ze_command_list_handle_t hCommandList,
                                     ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                     ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendMemoryRangesBarrier(ze_command_list_handle_t hCommandList,
                                                 uint32_t numRanges, const size_t* pRangeSizes,
                                                 const void** pRanges,
                                                 ze_event_handle_t hSignalEvent,
                                                 uint32_t numWaitEvents,
                                                 ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendMemoryCopy(ze_command_list_handle_t hCommandList, void* dstptr,
                                        const void* srcptr, size_t size,
                                        ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                        ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendMemoryFill(ze_command_list_handle_t hCommandList, void* ptr,
                                        const void* pattern, size_t pattern_size, size_t size,
                                        ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                        ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendImageCopy(ze_command_list_handle_t hCommandList,
                                       ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage,
                                       ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                       ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendImageCopyRegion(
    ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage,
    const ze_image_region_t* pDstRegion, const ze_image_region_t* pSrcRegion,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendImageCopyToMemory(ze_command_list_handle_t hCommandList, void* dstptr,
                                               ze_image_handle_t hSrcImage,
                                               const ze_image_region_t* pSrcRegion,
                                               ze_event_handle_t hSignalEvent,
                                               uint32_t numWaitEvents,
                                               ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendImageCopyFromMemory(ze_command_list_handle_t hCommandList,
                                                 ze_image_handle_t hDstImage, const void* srcptr,
                                                 const ze_image_region_t* pDstRegion,
                                                 ze_event_handle_t hSignalEvent,
                                                 uint32_t numWaitEvents,
                                                 ze_event_handle_t* phWaitEvents);
// The pitches describe the memory side, dstptr here and srcptr in the next function, so that rows
// may be padded. A row of 100 four-byte pixels fills 400 bytes, and a row pitch of 512 leaves 112
// bytes between rows.
ze_result_t CommandListAppendImageCopyToMemoryExt(
    ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage,
    const ze_image_region_t* pSrcRegion, uint32_t destRowPitch, uint32_t destSlicePitch,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendImageCopyFromMemoryExt(
    ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr,
    const ze_image_region_t* pDstRegion, uint32_t srcRowPitch, uint32_t srcSlicePitch,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
ze_result_t CommandListAppendMemoryPrefetch(ze_command_list_handle_t hCommandList, const void* ptr,
                                            size_t size);
ze_result_t CommandListAppendMemAdvise(ze_command_list_handle_t hCommandList,
                                       ze_device_handle_t hDevice, const void* ptr, size_t size,
                                       ze_memory_advice_t advice);
ze_result_t CommandListAppendSignalEvent(ze_command_list_handle_t hCommandList,
                                         ze_event_handle_t hEvent);
ze_result_t CommandListAppendWaitOnEvents(ze_command_list_handle_t hCommandList, uint32_t numEvents,
                                          ze_event_handle_t* phEvents);
ze_result_t CommandListAppendEventReset(ze_command_list_handle_t hCommandList,
                                        ze_event_handle_t hEvent);
// The dispatch table uses this function for cooperative launches as well, so a change here reaches
// both slots.
ze_result_t CommandListAppendLaunchKernel(ze_command_list_handle_t hCommandList,
                                          ze_kernel_handle_t hKernel,
                                          const ze_group_count_t* pLaunchFuncArgs,
                                          ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                          ze_event_handle_t* phWaitEvents);

}  // namespace varkon::ze_cpu
