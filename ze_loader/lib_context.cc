#include "ze_loader/lib_context.h"

#include <cstdlib>
#include <new>

#include "ze_loader/getters.h"
#include "ze_loader/loader.h"

namespace {

// Both live from load to exit; the loader's destructor releases every module at exit.
constinit LevelZeroLibContext g_context;
constinit LevelZeroLoader g_loader;

}  // namespace

LevelZeroLibContext* g_ze_lib_context = &g_context;
LevelZeroLoader* g_ze_loader = &g_loader;
ze_result_t g_ze_init_result = ZE_RESULT_SUCCESS;

void LevelZeroLibContext::ClearTables() {
  ze = {};
  zet = {};
  zes = {};
  zel = {};
}

ze_result_t LevelZeroLibContext::Init(ze_init_flags_t flags) noexcept {
  ze_result_t result = ZE_RESULT_SUCCESS;
  try {
    result = g_ze_loader->Init();
    if (result == ZE_RESULT_SUCCESS) result = FillAllTables(&ze, &zet, &zes, &zel);
    if (result == ZE_RESULT_SUCCESS) result = g_ze_loader->CheckDrivers(flags);
  } catch (const std::bad_alloc&) {
    result = ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
  } catch (...) {
    result = ZE_RESULT_ERROR_UNKNOWN;
  }
  if (result == ZE_RESULT_SUCCESS) {
    initialised = true;
  } else {
    // Slots may point into modules that the driver check has released.
    ClearTables();
  }
  return result;
}

extern "C" ze_result_t zeInit(ze_init_flags_t flags) {
  LevelZeroLibContext* context = g_ze_lib_context;
  // A second caller waits until the first has finished; a broken one-time word leaves
  // nothing sensible to do.
  BOOL pending = FALSE;
  if (!InitOnceBeginInitialize(&context->init_once, 0, &pending, nullptr)) std::abort();
  if (pending) {
    g_ze_init_result = context->Init(flags);
    if (!InitOnceComplete(&context->init_once, 0, nullptr)) std::abort();
  }
  if (g_ze_init_result != ZE_RESULT_SUCCESS) return g_ze_init_result;
  auto init = context->ze.Global.pfnInit;
  return init != nullptr ? init(flags) : EmptySlotResult();
}
