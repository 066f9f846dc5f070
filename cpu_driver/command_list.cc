/*
 * Records device commands and runs them on the host. An append checks the list with Recordable,
 * takes a record from NextCommand, fills it and gives it to Submit, which runs it at once on an
 * immediate list or counts it on a regular one. RunCommandList later runs the counted records in
 * order through RunCommand. A record joins a regular list only when Submit raises `recorded`, so
 * an append that fails earlier adds nothing. Records hold plain pointers to events and user
 * memory, which must live until the commands have run.
 */
#include "cpu_driver/command_list.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cpu_driver/banded_copy.h"
#include "cpu_driver/device_clock.h"
#include "cpu_driver/driver_state.h"
#include "cpu_driver/module.h"

namespace varkon::ze_cpu {

namespace {

// In bytes. Together with the power-of-two check in the append, patterns of 1, 2, 4 and so on up
// to 256 bytes are accepted.
constexpr size_t kMaxFillPattern = 256;

// The sleep is on the thread that runs the list, before the pool gets any group, so it delays the
// launch once and not once per group.
void RunLaunch(const Command& c) {
  const DriverState& state = DriverState::Get();
  const uint64_t delay_us = state.launch_delay_us();
  // The test delay counts as kernel time, as a slow device would.
  if (delay_us != 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  state.pool().Run(c.launch, c.entry, c.groups);
}

// Each step writes a whole pattern, so the size must be a multiple of the pattern's, which the
// append checks. A size of 10 with a pattern of 4 would write 12 bytes.
void Fill(const Command& c) {
  auto* dst = static_cast<uint8_t*>(c.dst);
  const size_t n = c.pattern.size();
  if (n == 1) {
    std::memset(dst, c.pattern[0], c.size);
    return;
  }
  for (size_t offset = 0; offset < c.size; offset += n)
    std::memcpy(dst + offset, c.pattern.data(), n);
}

// Runs one command on the calling thread, in a fixed order: wait, take the start time, work,
// signal. For an immediate list the caller is the append itself, so an event it waits for must
// already be signalled or be signalled by another thread.
void RunCommand(const Command& c) {
  for (Event* e : c.waits) e->signal.Wait(UINT64_MAX);
  // Read after the waits, so the time the event reports covers the work and not the waiting.
  const uint64_t start = KernelTicks();
  switch (c.type) {
    case CommandType::kLaunch:
      RunLaunch(c);
      break;
    case CommandType::kMemoryCopy:
      // The copy is passed as one row of c.size bytes. CopyRows treats a single row as packed and
      // can split it by bytes, and it returns at once for size 0.
      CopyRows({static_cast<const uint8_t*>(c.src), static_cast<uint8_t*>(c.dst), c.size, 1,
                c.size, c.size});
      break;
    case CommandType::kMemoryFill:
      Fill(c);
      break;
    case CommandType::kImageCopy:
      for (int i = 0; i < c.image_copy.count; ++i) RunPlaneCopy(c.image_copy.planes[i]);
      break;
    case CommandType::kResetEvent:
      c.reset->signal.Reset();
      break;
    case CommandType::kWriteTimestamp: {
      // The clock is read when the command runs, so a regular list that runs twice writes a new
      // value each time.
      const uint64_t ticks = DeviceTicks();
      std::memcpy(c.dst, &ticks, sizeof ticks);
      break;
    }
    // Nothing to do here: the waits above and the signal below are the whole command.
    case CommandType::kBarrier:
    case CommandType::kSignalEvent:
      break;
  }
  // Signalled last, so whoever waits for the event finds the command's writes done.
  if (c.signal != nullptr) SignalEvent(c.signal, start, KernelTicks());
}

// The list a command may be appended to: not closed and not executing.
ze_result_t Recordable(ze_command_list_handle_t hCommandList, CommandList** list) {
  // `*list` is set as soon as the handle is not null, even if the list is then refused, so callers
  // must go by the result.
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  *list = FromHandle<CommandList>(hCommandList);
  if ((*list)->closed) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  // RunCommandList reads the records and their count, so neither may change while the list
  // executes.
  if ((*list)->in_flight.load() != 0) return ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
  return ZE_RESULT_SUCCESS;
}

// Takes the events of an append into the command, then runs it (immediate list) or records it.
ze_result_t Submit(CommandList* list, Command* command, ze_event_handle_t hSignalEvent,
                   uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  // With a count of 0 the array is not looked at and may be null.
  if (numWaitEvents != 0 && phWaitEvents == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  for (uint32_t i = 0; i < numWaitEvents; ++i) {
    // A null handle in the middle leaves a record with some waits in it. It is not counted, and
    // NextCommand clears it before its next use.
    if (phWaitEvents[i] == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
    command->waits.push_back(FromHandle<Event>(phWaitEvents[i]));
  }
  command->signal = FromHandle<Event>(hSignalEvent);
  // An immediate list never raises `recorded`; its command is finished when the append returns.
  if (list->immediate) {
    RunCommand(*command);
  } else {
    // This makes the record part of the list. Until here the next append would take the same slot
    // again.
    ++list->recorded;
  }
  return ZE_RESULT_SUCCESS;
}

// Serves both directions and both the plain and the Ext entry points. `to_memory` says which side
// is written, which is why `memory` is not const even for uploads.
ze_result_t AppendImageMemoryCopy(ze_command_list_handle_t hCommandList, ze_image_handle_t hImage,
                                  const ze_image_region_t* region, void* memory, uint32_t row_pitch,
                                  uint32_t slice_pitch, bool to_memory,
                                  ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                  ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  Command* command = list->NextCommand();
  command->type = CommandType::kImageCopy;
  // The plan is made during the append and RunCommand only walks its planes, so a bad region or
  // pitch is reported to the caller here and not when the list runs.
  if (ze_result_t r = PlanImageMemoryCopy(FromHandle<Image>(hImage), region, memory, row_pitch,
                                          slice_pitch, to_memory, &command->image_copy);
      r != ZE_RESULT_SUCCESS) {
    return r;
  }
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

// For commands that consist only of their waits and their signal; `type` is all that is filled in.
ze_result_t AppendBarrierLike(ze_command_list_handle_t hCommandList, CommandType type,
                              ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                              ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  Command* command = list->NextCommand();
  command->type = type;
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

// `desc` is only tested for null here, so it can be a void pointer for two different descriptor
// types; the callers have already read the ordinal from it.
ze_result_t CreateList(ze_context_handle_t hContext, ze_device_handle_t hDevice, const void* desc,
                       uint32_t ordinal, bool immediate, ze_command_list_handle_t* phCommandList) {
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (desc == nullptr || phCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (ordinal != 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;  // one queue group
  // Held by a unique_ptr until the handle is given out; from then on the caller owns the list, and
  // CommandListDestroy deletes it.
  auto list = std::make_unique<CommandList>();
  list->immediate = immediate;
  *phCommandList = ToHandle<ze_command_list_handle_t>(list.release());
  return ZE_RESULT_SUCCESS;
}

}  // namespace

// An append sets only the fields its own type uses, so every field has to return to its default
// here, a newly added one too. Submit adds to `waits`, so leftover entries would make the next
// command wait for old events.
void Command::Clear() {
  type = CommandType::kBarrier;
  signal = nullptr;
  waits.clear();
  dst = nullptr;
  src = nullptr;
  size = 0;
  pattern.clear();
  image_copy = {};
  entry = nullptr;
  arg_bytes.clear();
  arg_pointers.clear();
  launch = {};
  groups = 0;
  reset = nullptr;
}

// Finds the record for the next command without counting it. Records survive a reset: a list that
// held 5 commands and is refilled with 3 reuses the first three, and the other two stay unused.
Command* CommandList::NextCommand() {
  // An immediate list runs each command at once, so one record serves all of them.
  const size_t index = immediate ? 0 : recorded;
  if (index < commands.size()) {
    commands[index]->Clear();
  } else {
    // The new record lands at `index`, because `recorded` never exceeds the number of records.
    // Each one is a separate allocation, so growing the vector does not move the commands already
    // recorded.
    commands.push_back(std::make_unique<Command>());
  }
  return commands[index].get();
}

// Stops at `recorded` and not at the end of `commands`, which may still hold records from before a
// reset. The records are not changed, so a list can run again.
void RunCommandList(const CommandList& list) {
  for (size_t i = 0; i < list.recorded; ++i) RunCommand(*list.commands[i]);
}

ze_result_t CommandListCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                              const ze_command_list_desc_t* desc,
                              ze_command_list_handle_t* phCommandList) {
  // A null descriptor goes on with ordinal 0, so that CreateList gets to report the null pointer.
  return CreateList(hContext, hDevice, desc, desc != nullptr ? desc->commandQueueGroupOrdinal : 0,
                    false, phCommandList);
}

ze_result_t CommandListCreateImmediate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                                       const ze_command_queue_desc_t* altdesc,
                                       ze_command_list_handle_t* phCommandList) {
  // Every immediate list runs its commands before the append returns, which also satisfies
  // the asynchronous mode.
  return CreateList(hContext, hDevice, altdesc, altdesc != nullptr ? altdesc->ordinal : 0, true,
                    phCommandList);
}

ze_result_t CommandListDestroy(ze_command_list_handle_t hCommandList) {
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  CommandList* list = FromHandle<CommandList>(hCommandList);
  // Deleting the list while it executes would free the records being run.
  if (list->in_flight.load() != 0) return ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
  delete list;
  return ZE_RESULT_SUCCESS;
}

// Closing makes Recordable refuse appends until a reset. Closing a closed list again succeeds.
ze_result_t CommandListClose(ze_command_list_handle_t hCommandList) {
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  CommandList* list = FromHandle<CommandList>(hCommandList);
  // An immediate list has nothing to close; it stays open for appends.
  if (!list->immediate) list->closed = true;
  return ZE_RESULT_SUCCESS;
}

ze_result_t CommandListReset(ze_command_list_handle_t hCommandList) {
  if (hCommandList == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  CommandList* list = FromHandle<CommandList>(hCommandList);
  if (list->in_flight.load() != 0) return ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
  // Only the count goes back to 0; the records stay allocated for NextCommand to reuse.
  list->recorded = 0;
  // Reopens a closed list for appends.
  list->closed = false;
  return ZE_RESULT_SUCCESS;
}

ze_result_t CommandListAppendWriteGlobalTimestamp(ze_command_list_handle_t hCommandList,
                                                  uint64_t* dstptr, ze_event_handle_t hSignalEvent,
                                                  uint32_t numWaitEvents,
                                                  ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  if (dstptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  Command* command = list->NextCommand();
  command->type = CommandType::kWriteTimestamp;
  // Only the pointer is kept. The 8 bytes are written when the command runs, so the memory must
  // stay valid until then.
  command->dst = dstptr;
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendBarrier(ze_command_list_handle_t hCommandList,
                                     ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                     ze_event_handle_t* phWaitEvents) {
  // Commands run in order, so a barrier only waits for and signals its events.
  return AppendBarrierLike(hCommandList, CommandType::kBarrier, hSignalEvent, numWaitEvents,
                           phWaitEvents);
}

// The ranges are ignored: commands run one after another, so a full barrier already covers
// whatever ranges are named.
ze_result_t CommandListAppendMemoryRangesBarrier(ze_command_list_handle_t hCommandList, uint32_t,
                                                 const size_t*, const void**,
                                                 ze_event_handle_t hSignalEvent,
                                                 uint32_t numWaitEvents,
                                                 ze_event_handle_t* phWaitEvents) {
  return AppendBarrierLike(hCommandList, CommandType::kBarrier, hSignalEvent, numWaitEvents,
                           phWaitEvents);
}

ze_result_t CommandListAppendMemoryCopy(ze_command_list_handle_t hCommandList, void* dstptr,
                                        const void* srcptr, size_t size,
                                        ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                        ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  // Null pointers are accepted for an empty copy, which still waits for and signals its events.
  if (size != 0 && (dstptr == nullptr || srcptr == nullptr))
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const auto d = reinterpret_cast<uintptr_t>(dstptr);
  const auto s = reinterpret_cast<uintptr_t>(srcptr);
  // The ranges are half open. With the source at 90 and the destination at 100, 10 bytes only
  // touch and are accepted, while 11 bytes overlap and are refused.
  if (size != 0 && d < s + size && s < d + size) return ZE_RESULT_ERROR_OVERLAPPING_REGIONS;
  Command* command = list->NextCommand();
  command->type = CommandType::kMemoryCopy;
  command->dst = dstptr;
  // The source is read when the command runs, so a regular list copies what the memory holds then
  // and not what it held at the append.
  command->src = srcptr;
  command->size = size;
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendMemoryFill(ze_command_list_handle_t hCommandList, void* ptr,
                                        const void* pattern, size_t pattern_size, size_t size,
                                        ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                        ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  // Unlike in a memory copy, a null pointer is refused here even when the size is 0.
  if (ptr == nullptr || pattern == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero is
  // tested first because it would pass that test and then divide in the remainder. The remainder
  // check is what keeps Fill inside the range.
  if (pattern_size == 0 || pattern_size > kMaxFillPattern ||
      (pattern_size & (pattern_size - 1)) != 0 || size % pattern_size != 0) {
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  Command* command = list->NextCommand();
  command->type = CommandType::kMemoryFill;
  command->dst = ptr;
  command->size = size;
  const auto* p = static_cast<const uint8_t*>(pattern);
  // The pattern is copied into the record, so the caller may change or free its own after the
  // append.
  command->pattern.assign(p, p + pattern_size);
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendImageCopy(ze_command_list_handle_t hCommandList,
                                       ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage,
                                       ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                       ze_event_handle_t* phWaitEvents) {
  // Null regions stand for the whole of each image.
  return CommandListAppendImageCopyRegion(hCommandList, hDstImage, hSrcImage, nullptr, nullptr,
                                          hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendImageCopyRegion(
    ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage,
    const ze_image_region_t* pDstRegion, const ze_image_region_t* pSrcRegion,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  Command* command = list->NextCommand();
  command->type = CommandType::kImageCopy;
  // A refused plan returns with the record taken but not counted, so the list is as long as
  // before.
  if (ze_result_t r = PlanImageCopy(FromHandle<Image>(hDstImage), FromHandle<Image>(hSrcImage),
                                    pDstRegion, pSrcRegion, &command->image_copy);
      r != ZE_RESULT_SUCCESS) {
    return r;
  }
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendImageCopyToMemory(ze_command_list_handle_t hCommandList, void* dstptr,
                                               ze_image_handle_t hSrcImage,
                                               const ze_image_region_t* pSrcRegion,
                                               ze_event_handle_t hSignalEvent,
                                               uint32_t numWaitEvents,
                                               ze_event_handle_t* phWaitEvents) {
  // Pitches of 0 mean packed rows in host memory.
  return AppendImageMemoryCopy(hCommandList, hSrcImage, pSrcRegion, dstptr, 0, 0, true,
                               hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendImageCopyFromMemory(ze_command_list_handle_t hCommandList,
                                                 ze_image_handle_t hDstImage, const void* srcptr,
                                                 const ze_image_region_t* pDstRegion,
                                                 ze_event_handle_t hSignalEvent,
                                                 uint32_t numWaitEvents,
                                                 ze_event_handle_t* phWaitEvents) {
  // The const is dropped only to fit the shared parameter; `false` makes the memory the side that
  // is read.
  return AppendImageMemoryCopy(hCommandList, hDstImage, pDstRegion, const_cast<void*>(srcptr), 0, 0,
                               false, hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendImageCopyToMemoryExt(
    ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage,
    const ze_image_region_t* pSrcRegion, uint32_t destRowPitch, uint32_t destSlicePitch,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  return AppendImageMemoryCopy(hCommandList, hSrcImage, pSrcRegion, dstptr, destRowPitch,
                               destSlicePitch, true, hSignalEvent, numWaitEvents, phWaitEvents);
}

ze_result_t CommandListAppendImageCopyFromMemoryExt(
    ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr,
    const ze_image_region_t* pDstRegion, uint32_t srcRowPitch, uint32_t srcSlicePitch,
    ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  return AppendImageMemoryCopy(hCommandList, hDstImage, pDstRegion, const_cast<void*>(srcptr),
                               srcRowPitch, srcSlicePitch, false, hSignalEvent, numWaitEvents,
                               phWaitEvents);
}

// Adds no command, but a closed or executing list is still refused as in any other append.
ze_result_t CommandListAppendMemoryPrefetch(ze_command_list_handle_t hCommandList, const void*,
                                            size_t) {
  CommandList* list = nullptr;
  return Recordable(hCommandList, &list);  // host memory is always resident
}

ze_result_t CommandListAppendMemAdvise(ze_command_list_handle_t hCommandList, ze_device_handle_t,
                                       const void*, size_t, ze_memory_advice_t) {
  CommandList* list = nullptr;
  return Recordable(hCommandList, &list);
}

ze_result_t CommandListAppendSignalEvent(ze_command_list_handle_t hCommandList,
                                         ze_event_handle_t hEvent) {
  // AppendBarrierLike accepts a null signal event as "none", so without this check the command
  // would signal nothing and report success.
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return AppendBarrierLike(hCommandList, CommandType::kSignalEvent, hEvent, 0, nullptr);
}

ze_result_t CommandListAppendWaitOnEvents(ze_command_list_handle_t hCommandList, uint32_t numEvents,
                                          ze_event_handle_t* phEvents) {
  // A barrier with no signal event. With 0 events it is recorded as a command that does nothing.
  return AppendBarrierLike(hCommandList, CommandType::kBarrier, nullptr, numEvents, phEvents);
}

ze_result_t CommandListAppendEventReset(ze_command_list_handle_t hCommandList,
                                        ze_event_handle_t hEvent) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  Command* command = list->NextCommand();
  command->type = CommandType::kResetEvent;
  // Kept apart from `signal`, which is set to null below: RunCommand would otherwise signal the
  // event right after resetting it.
  command->reset = FromHandle<Event>(hEvent);
  return Submit(list, command, nullptr, 0, nullptr);
}

// Takes a snapshot of the kernel: entry, argument bytes and group size are copied into the record.
// Setting other arguments on the kernel afterwards does not change a launch already appended.
ze_result_t CommandListAppendLaunchKernel(ze_command_list_handle_t hCommandList,
                                          ze_kernel_handle_t hKernel,
                                          const ze_group_count_t* pLaunchFuncArgs,
                                          ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
                                          ze_event_handle_t* phWaitEvents) {
  CommandList* list = nullptr;
  if (ze_result_t r = Recordable(hCommandList, &list); r != ZE_RESULT_SUCCESS) return r;
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pLaunchFuncArgs == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const Kernel* kernel = FromHandle<Kernel>(hKernel);
  // A kernel would read whatever an argument never set happens to hold.
  for (bool set : kernel->arg_set) {
    if (!set) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  Command* command = list->NextCommand();
  command->type = CommandType::kLaunch;
  command->entry = kernel->info->entry;
  command->arg_bytes = kernel->arg_bytes;
  command->arg_pointers.resize(kernel->arg_offsets.size());
  for (size_t i = 0; i < kernel->arg_offsets.size(); ++i) {
    // The pointers go into the record's own copy of the bytes, so that copy must be in place first
    // and must not be resized afterwards.
    command->arg_pointers[i] = command->arg_bytes.data() + kernel->arg_offsets[i];
  }
  // Taken after the resize above, which may have moved the array.
  command->launch.args = command->arg_pointers.data();
  command->launch.group_count[0] = pLaunchFuncArgs->groupCountX;
  command->launch.group_count[1] = pLaunchFuncArgs->groupCountY;
  command->launch.group_count[2] = pLaunchFuncArgs->groupCountZ;
  for (int d = 0; d < 3; ++d) command->launch.group_size[d] = kernel->group_size[d];
  uint64_t groups = 0;
  // X times Y cannot overflow, since two 32-bit counts fit in 64 bits; only the step with Z can.
  // Counts of 2^22 in all three directions would give 2^66 groups and are refused.
  if (__builtin_mul_overflow(uint64_t{pLaunchFuncArgs->groupCountX} * pLaunchFuncArgs->groupCountY,
                             uint64_t{pLaunchFuncArgs->groupCountZ}, &groups)) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  command->groups = groups;
  return Submit(list, command, hSignalEvent, numWaitEvents, phWaitEvents);
}

}  // namespace varkon::ze_cpu
