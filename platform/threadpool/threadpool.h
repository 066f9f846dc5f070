// Windows thread-pool calls: private pools, callback environments, cleanup groups and
// work objects, run on real threads.
#pragma once

#include "platform/base/windows_types.h"

struct TP_POOL;
struct TP_CLEANUP_GROUP;
struct TP_WORK;
struct TP_CALLBACK_INSTANCE;
using PTP_POOL = TP_POOL*;
using PTP_CLEANUP_GROUP = TP_CLEANUP_GROUP*;
using PTP_WORK = TP_WORK*;
using PTP_CALLBACK_INSTANCE = TP_CALLBACK_INSTANCE*;

using PTP_WORK_CALLBACK = void(CALLBACK*)(PTP_CALLBACK_INSTANCE instance, PVOID context,
                                          PTP_WORK work);
// Called for each member whose pending callbacks a cleanup-group close cancels.
using PTP_CLEANUP_GROUP_CANCEL_CALLBACK = void(CALLBACK*)(PVOID object_context,
                                                          PVOID cleanup_context);
using PTP_SIMPLE_CALLBACK = void(CALLBACK*)(PTP_CALLBACK_INSTANCE instance, PVOID context);

enum TP_CALLBACK_PRIORITY : int32_t {
  TP_CALLBACK_PRIORITY_HIGH = 0,
  TP_CALLBACK_PRIORITY_NORMAL = 1,
  TP_CALLBACK_PRIORITY_LOW = 2,
  TP_CALLBACK_PRIORITY_INVALID = 3,
  TP_CALLBACK_PRIORITY_COUNT = TP_CALLBACK_PRIORITY_INVALID,
};

// The version-3 callback environment. Only Pool, CleanupGroup, CleanupGroupCancelCallback
// and CallbackPriority are read; the others are kept for layout and must stay empty.
struct TP_CALLBACK_ENVIRON_V3 {
  DWORD Version;
  PTP_POOL Pool;
  PTP_CLEANUP_GROUP CleanupGroup;
  PTP_CLEANUP_GROUP_CANCEL_CALLBACK CleanupGroupCancelCallback;
  PVOID RaceDll;
  PVOID ActivationContext;
  PTP_SIMPLE_CALLBACK FinalizationCallback;
  union {
    DWORD Flags;
  } u;
  TP_CALLBACK_PRIORITY CallbackPriority;
  DWORD Size;
};
using TP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON_V3;
using PTP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON*;

// Version 3, normal priority, everything else empty.
void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment);
void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment);
void SetThreadpoolCallbackPool(PTP_CALLBACK_ENVIRON environment, PTP_POOL pool);
void SetThreadpoolCallbackCleanupGroup(PTP_CALLBACK_ENVIRON environment, PTP_CLEANUP_GROUP group,
                                       PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancel_callback);
void SetThreadpoolCallbackPriority(PTP_CALLBACK_ENVIRON environment, TP_CALLBACK_PRIORITY priority);

// A private pool: threads are started on demand, never fewer than the minimum once it is
// set, never more than the maximum (default 512).
PTP_POOL CreateThreadpool(PVOID reserved);
// A maximum below the minimum lowers the minimum; a maximum of 0 counts as 1.
void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum);
// Starts threads up to the minimum at once; a minimum above the maximum raises it.
BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum);
// Callbacks already queued still run. From any thread but the pool's own, returns once
// those have run and the pool's threads have ended.
void CloseThreadpool(PTP_POOL pool);

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup();
// Cancels the members' queued callbacks when asked (else lets them run), waits for the
// running ones and releases every member. A callback that closes its own group is not
// waited for.
void CloseThreadpoolCleanupGroupMembers(PTP_CLEANUP_GROUP group, BOOL cancel_pending_callbacks,
                                        PVOID cleanup_context);
void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group);

// Only private pools exist here: nullptr when the environment names no pool.
PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context,
                              PTP_CALLBACK_ENVIRON environment);
// Each submission queues one more callback, also while earlier ones are queued or running.
void SubmitThreadpoolWork(PTP_WORK work);
// Queued callbacks still run; the object is freed after the last one.
void CloseThreadpoolWork(PTP_WORK work);
// Waits for the object's queued (unless cancelled) and running callbacks, except one
// running on the calling thread.
void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancel_pending_callbacks);

// Marks the callback as long-running. TRUE when another thread is idle for the queued
// callbacks or can still be started.
BOOL CallbackMayRunLong(PTP_CALLBACK_INSTANCE instance);
