// LevelZeroLibContext: the process-wide dispatch tables behind the Level Zero entry points.
//
// States: uninitialised (every slot null, every entry point returns
// ZE_RESULT_ERROR_UNINITIALIZED); initialised (init result 0, flag set); failed (init result
// non-zero, every slot null again so nothing can call into a released module, and zeInit
// returns that result on every call, never retrying).
#pragma once

#include "level_zero/ze_ddi.h"
#include "level_zero/zel_ddi.h"
#include "level_zero/zes_ddi.h"
#include "level_zero/zet_ddi.h"
#include "platform/synch/init_once.h"

struct LevelZeroLibContext {
  // The sequence of Init runs once per context, whichever thread calls zeInit first.
  INIT_ONCE init_once = INIT_ONCE_STATIC_INIT;
  ze_dditable_t ze{};
  zet_dditable_t zet{};
  zes_dditable_t zes{};
  zel_tracer_dditable_t zel{};
  bool initialised = false;

  // The initialisation sequence: load, fill every table, check the drivers. Never throws.
  ze_result_t Init(ze_init_flags_t flags) noexcept;
  void ClearTables();
};

// The process-wide context and the result of its one initialisation (0 until then).
extern LevelZeroLibContext* g_ze_lib_context;
extern ze_result_t g_ze_init_result;

// What an entry point returns for an empty slot.
inline ze_result_t EmptySlotResult() {
  return g_ze_lib_context->initialised ? ZE_RESULT_ERROR_UNSUPPORTED_FEATURE
                                       : ZE_RESULT_ERROR_UNINITIALIZED;
}
