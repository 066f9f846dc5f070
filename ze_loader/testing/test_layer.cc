// A validation or tracing layer for the loader tests: each getter replaces every slot it is
// given by a wrapper that records the call and calls on to the function below it.
#include <cstring>
#include <type_traits>

#include "level_zero/zel_ddi.h"
#include "ze_loader/driver_tables.h"
#include "ze_loader/testing/test_module_control.h"

// Each getter hands the table it receives to Wrap, which puts a LayerWrap function into its slots,
// while Below keeps the functions that were there. A later call is counted and logged, then goes
// on to the saved function with the same arguments. Built with VARKON_TEST_TRACING, the module
// offers core getters and a tracer table; otherwise it offers core, tools and system-management
// getters.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TestModuleControl MakeControl() {
  TestModuleControl control{};
  control.tag = VARKON_TEST_TAG;
  std::strncpy(control.failing_getter, VARKON_TEST_FAILING_GETTER, sizeof(control.failing_getter) - 1);
  return control;
}

TestModuleControl g_control = MakeControl();

void Note() {
  TestOrderLog* order = g_control.order;
  if (order == nullptr || order->count >= kTestOrderCapacity) return;
  std::strncpy(order->entries[order->count++], g_control.tag, 15);
}

// One set of saved tables per loaded module, which LayerWrap reads at the time of each call.
DriverTables& Below() {
  static DriverTables below;
  return below;
}

// The member access yields a reference to the slot, so reference and qualifiers are stripped to
// get the plain pointer type that the LayerWrap specialisation matches.
template <auto Table, auto Sub, auto Slot>
using SlotType = std::remove_cvref_t<decltype(((std::declval<DriverTables&>().*Table).*Sub).*Slot)>;

template <int kId, auto Table, auto Sub, auto Slot, typename Pfn = SlotType<Table, Sub, Slot>>
struct LayerWrap;
template <int kId, auto Table, auto Sub, auto Slot, typename... A>
struct LayerWrap<kId, Table, Sub, Slot, ze_result_t (*)(A...)> {
  static ze_result_t Call(A... args) {
    // Counted and logged before calling on, which puts an outer layer's entry ahead of those of
    // the modules below it.
    ++g_control.slot_calls[kId];
    Note();
    // The three member pointers are applied in turn to pick one slot, for example core, then
    // Device, then pfnGetProperties.
    auto below = ((Below().*Table).*Sub).*Slot;
    return below != nullptr ? below(args...) : ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  }
};

// Unused by the layers; the shared table header also serves the driver.
template <int kId, typename Pfn>
struct Stub {
  static constexpr std::nullptr_t Call = nullptr;
};

#include "ze_loader/testing/test_tables.inc"

// The table arrives holding the functions to be wrapped. A null table or the failing getter's name
// returns early and leaves it as it was.
template <typename T>
ze_result_t Wrap(const char* name, T* table) {
  ++g_control.getter_calls;
  if (table == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (std::strcmp(name, g_control.failing_getter) == 0) return ZE_RESULT_ERROR_UNKNOWN;
  WrapSlots(table);
  return ZE_RESULT_SUCCESS;
}

#ifdef VARKON_TEST_TRACING
// Only its address counts: the tests check that the tracer slots are non-null and do not call
// them.
ze_result_t TracerStub() { return ZE_RESULT_SUCCESS; }
#endif

}  // namespace

EXPORT TestModuleControl* varkon_test_control() { return &g_control; }

#define VARKON_GETTER_core(name, type) \
  EXPORT ze_result_t name(ze_api_version_t, type* t) { return Wrap(#name, t); }
#ifdef VARKON_TEST_TRACING
// Expanding to nothing leaves the tracing module without exports for tools and system-management
// tables.
#define VARKON_GETTER_tools(name, type)
#define VARKON_GETTER_sysman(name, type)
#else
#define VARKON_GETTER_tools VARKON_GETTER_core
#define VARKON_GETTER_sysman VARKON_GETTER_core
#endif
// The list's first column is pasted onto the macro name and so picks the variant for that kind of
// table.
#define VARKON_DEFINE_GETTER(table, name, type) VARKON_GETTER_##table(name, type)
VARKON_TEST_GETTERS(VARKON_DEFINE_GETTER)

#ifdef VARKON_TEST_TRACING
EXPORT ze_result_t zelGetTracerApiProcAddrTable(ze_api_version_t, zel_tracer_dditable_t* t) {
  // This getter does not go through Wrap, so it leaves getter_calls alone and is not part of the
  // 24 that the loader test expects.
  if (t == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  t->pfnCreate = reinterpret_cast<zel_pfnTracerCreate_t>(reinterpret_cast<void (*)()>(&TracerStub));
  t->pfnDestroy = reinterpret_cast<zel_pfnTracerDestroy_t>(reinterpret_cast<void (*)()>(&TracerStub));
  t->pfnSetPrologues = reinterpret_cast<zel_pfnTracerSetPrologues_t>(reinterpret_cast<void (*)()>(&TracerStub));
  t->pfnSetEpilogues = reinterpret_cast<zel_pfnTracerSetEpilogues_t>(reinterpret_cast<void (*)()>(&TracerStub));
  t->pfnSetEnabled = reinterpret_cast<zel_pfnTracerSetEnabled_t>(reinterpret_cast<void (*)()>(&TracerStub));
  return ZE_RESULT_SUCCESS;
}
#endif
