// A Level Zero driver for the loader tests: it serves every getter, answers every slot with a
// recording stub, and implements the calls the tests route. Every handle value it hands out
// is the same in every copy of the driver, so that two drivers' handles collide on purpose.
#include <cstring>
#include <mutex>

#include "level_zero/ze_ddi.h"
#include "level_zero/zes_ddi.h"
#include "level_zero/zet_ddi.h"
#include "ze_loader/driver_tables.h"
#include "ze_loader/testing/test_module_control.h"

// A table getter of this driver runs through Serve, which counts the request, refuses bad ones,
// fills the table with counting stubs and lets Implement overwrite the slots that need real
// behaviour. The real functions record their arguments in g_control and answer with fixed or
// counted handle values, and knobs in the same record make chosen calls fail. Tests reach that
// record through varkon_test_control. Build-time macros set the tag, the init result and the
// failing getter, so one source yields several different drivers.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#ifdef VARKON_TEST_FAILING_GETTER_OVERRIDE
#define VARKON_FAILING_GETTER VARKON_TEST_FAILING_GETTER_OVERRIDE
#else
#define VARKON_FAILING_GETTER VARKON_TEST_FAILING_GETTER
#endif
#ifdef VARKON_TEST_INIT_RESULT_OVERRIDE
// Only whether the override is defined matters; its value is not used.
#define VARKON_INIT_RESULT ZE_RESULT_ERROR_DEVICE_LOST
#else
#define VARKON_INIT_RESULT VARKON_TEST_INIT_RESULT
#endif

// Value-initialising first zeroes the counters, sets the remaining result knobs to
// ZE_RESULT_SUCCESS, which is 0, and leaves a terminator behind a getter name cut at 63
// characters.
TestModuleControl MakeControl() {
  TestModuleControl control{};
  control.tag = VARKON_TEST_TAG;
  control.init_result = VARKON_INIT_RESULT;
  std::strncpy(control.failing_getter, VARKON_FAILING_GETTER, sizeof(control.failing_getter) - 1);
  return control;
}

// Lives in the module's own data, so two drivers count separately, and a module that is fully
// unloaded and loaded again starts from zero.
TestModuleControl g_control = MakeControl();

// Adds the tag to the shared log if a test attached one, and drops further entries once 64 are in.
// strncpy pads to 15 characters and the sixteenth byte stays as the test zeroed it, so an entry
// reused after count is reset keeps nothing of an older tag.
void Note() {
  TestOrderLog* order = g_control.order;
  if (order == nullptr || order->count >= kTestOrderCapacity) return;
  std::strncpy(order->entries[order->count++], g_control.tag, 15);
}

template <int kId, typename Pfn>
struct Stub;
// Matching the slot's pointer type yields its parameter list, so one template fits slots of any
// arity, and kId gives each its own function and counter. A slot with another return type would
// match only the undefined primary template and fail to compile.
template <int kId, typename... A>
struct Stub<kId, ze_result_t (*)(A...)> {
  static ze_result_t Call(A...) {
    ++g_control.slot_calls[kId];
    Note();
    return ZE_RESULT_SUCCESS;
  }
};

// Unused by the driver; the shared table header also serves the layers.
DriverTables& Below() {
  static DriverTables below;
  return below;
}
template <int kId, auto Table, auto Sub, auto Slot>
struct LayerWrap {
  static constexpr std::nullptr_t Call = nullptr;
};

#include "ze_loader/testing/test_tables.inc"

// The values are opaque numbers dressed as handles; nothing in the driver dereferences them.
template <typename H>
H Handle(uintptr_t value) {
  return reinterpret_cast<H>(value);
}

// One counter serves all kinds of created object: the first gets 0x1000, the next 0x1001, whatever
// its type.
uintptr_t g_next_object = 0x1000;

template <typename H>
ze_result_t Create(H* out) {
  // A null out pointer is refused without using up a handle value.
  if (out == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *out = Handle<H>(g_next_object++);
  return ZE_RESULT_SUCCESS;
}

// The loader's zeInit calls this from every thread that calls it at once.
std::mutex g_init_mutex;

// Serves both the core and the system-management table, so init_calls sums the two. The call is
// counted before the knob's result is returned, so a failing init shows up too.
ze_result_t Init(ze_init_flags_t flags) {
  std::lock_guard lock(g_init_mutex);
  ++g_control.init_calls;
  g_control.last_init_flags = flags;
  Note();
  return g_control.init_result;
}

template <typename H>
ze_result_t DriverGet(uint32_t* count, H* drivers) {
  ++g_control.driver_get_calls;
  // *count is the caller's capacity here and must be read before it is overwritten with the total.
  // A call with null drivers or capacity 0 learns only the total, 1.
  if (drivers != nullptr && *count >= 1) drivers[0] = Handle<H>(0xD00);
  *count = 1;
  return ZE_RESULT_SUCCESS;
}

ze_result_t DeviceGet(ze_driver_handle_t driver, uint32_t* count, ze_device_handle_t* devices) {
  g_control.last_handle = driver;
  if (devices != nullptr && *count >= 1) devices[0] = Handle<ze_device_handle_t>(0x100);
  *count = 1;
  return ZE_RESULT_SUCCESS;
}

ze_result_t DeviceGetProperties(ze_device_handle_t device, ze_device_properties_t* properties) {
  g_control.last_handle = device;
  Note();
  if (properties != nullptr) properties->vendorId = 0x8086;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ContextCreate(ze_driver_handle_t driver, const ze_context_desc_t*,
                          ze_context_handle_t* out) {
  g_control.last_handle = driver;
  return Create(out);
}

ze_result_t ContextDestroy(ze_context_handle_t context) {
  g_control.last_handle = context;
  return ZE_RESULT_SUCCESS;
}

ze_result_t AppendBarrier(ze_command_list_handle_t list, ze_event_handle_t, uint32_t count,
                          ze_event_handle_t* waits) {
  g_control.last_handle = list;
  g_control.barrier_wait_count = count;
  g_control.barrier_wait_list_null = waits == nullptr;
  // An empty wait list may still come with a pointer, so the first element is read only when count
  // is above 0.
  g_control.barrier_first_wait = (waits != nullptr && count > 0) ? waits[0] : nullptr;
  return ZE_RESULT_SUCCESS;
}

ze_result_t CommandListCreate(ze_context_handle_t, ze_device_handle_t,
                              const ze_command_list_desc_t*, ze_command_list_handle_t* out) {
  return Create(out);
}

ze_result_t EventCreate(ze_event_pool_handle_t, const ze_event_desc_t*, ze_event_handle_t* out) {
  return Create(out);
}

ze_result_t EventPoolCreate(ze_context_handle_t, const ze_event_pool_desc_t*, uint32_t,
                            ze_device_handle_t*, ze_event_pool_handle_t* out) {
  return Create(out);
}

ze_result_t ImageCreate(ze_context_handle_t, ze_device_handle_t, const ze_image_desc_t*,
                        ze_image_handle_t* out) {
  return Create(out);
}

ze_result_t ImageDestroy(ze_image_handle_t image) {
  g_control.last_handle = image;
  return g_control.image_destroy_result;
}

ze_result_t SamplerCreate(ze_context_handle_t, ze_device_handle_t, const ze_sampler_desc_t*,
                          ze_sampler_handle_t* out) {
  return Create(out);
}

ze_result_t ModuleCreate(ze_context_handle_t, ze_device_handle_t, const ze_module_desc_t*,
                         ze_module_handle_t* module, ze_module_build_log_handle_t* log) {
  // The log is handed out before the failure knob is looked at, so a failed create still yields
  // one while *module stays untouched. 0x3100 here and 0x3200 in DynamicLink tell the two sources
  // apart.
  if (log != nullptr) *log = Handle<ze_module_build_log_handle_t>(0x3100);
  if (g_control.module_create_result != ZE_RESULT_SUCCESS) return g_control.module_create_result;
  return Create(module);
}

ze_result_t BuildLogDestroy(ze_module_build_log_handle_t log) {
  g_control.last_handle = log;
  return ZE_RESULT_SUCCESS;
}

ze_result_t DynamicLink(uint32_t count, ze_module_handle_t* modules,
                        ze_module_build_log_handle_t* log) {
  ++g_control.dynamic_link_calls;
  g_control.last_handle = count > 0 ? modules[0] : nullptr;
  if (log != nullptr) *log = Handle<ze_module_build_log_handle_t>(0x3200);
  return ZE_RESULT_SUCCESS;
}

ze_result_t KernelCreate(ze_module_handle_t, const ze_kernel_desc_t*, ze_kernel_handle_t* out) {
  return Create(out);
}

ze_result_t SetArgumentValue(ze_kernel_handle_t kernel, uint32_t, size_t size, const void* value) {
  g_control.last_handle = kernel;
  g_control.arg_size = size;
  g_control.arg_pointer = value;
  // Cleared first so that no bytes of an earlier argument remain. A 4-byte value leaves 12 zeros
  // behind it; of a 64-byte one the first 16 are kept while arg_size still says 64.
  std::memset(g_control.arg_bytes, 0, sizeof(g_control.arg_bytes));
  if (value != nullptr) std::memcpy(g_control.arg_bytes, value, size < 16 ? size : 16);
  return ZE_RESULT_SUCCESS;
}

ze_result_t MemGetAllocProperties(ze_context_handle_t, const void*,
                                  ze_memory_allocation_properties_t*, ze_device_handle_t* device) {
  if (device != nullptr) *device = nullptr;  // host memory belongs to no device
  return ZE_RESULT_SUCCESS;
}

// These overloads put real functions into selected slots. For an exact table type a plain function
// beats the template at the end of the group, which leaves the other tables with their stubs
// alone.
void Implement(ze_global_dditable_t* t) { t->pfnInit = Init; }
void Implement(ze_driver_dditable_t* t) { t->pfnGet = DriverGet<ze_driver_handle_t>; }
void Implement(ze_device_dditable_t* t) {
  t->pfnGet = DeviceGet;
  t->pfnGetProperties = DeviceGetProperties;
}
void Implement(ze_context_dditable_t* t) {
  t->pfnCreate = ContextCreate;
  t->pfnDestroy = ContextDestroy;
}
void Implement(ze_command_list_dditable_t* t) {
  t->pfnCreate = CommandListCreate;
  t->pfnAppendBarrier = AppendBarrier;
}
void Implement(ze_event_pool_dditable_t* t) { t->pfnCreate = EventPoolCreate; }
void Implement(ze_event_dditable_t* t) { t->pfnCreate = EventCreate; }
void Implement(ze_image_dditable_t* t) {
  t->pfnCreate = ImageCreate;
  t->pfnDestroy = ImageDestroy;
}
void Implement(ze_sampler_dditable_t* t) { t->pfnCreate = SamplerCreate; }
void Implement(ze_module_dditable_t* t) {
  t->pfnCreate = ModuleCreate;
  t->pfnDynamicLink = DynamicLink;
}
void Implement(ze_module_build_log_dditable_t* t) { t->pfnDestroy = BuildLogDestroy; }
void Implement(ze_kernel_dditable_t* t) {
  t->pfnCreate = KernelCreate;
  t->pfnSetArgumentValue = SetArgumentValue;
}
void Implement(ze_mem_dditable_t* t) { t->pfnGetAllocProperties = MemGetAllocProperties; }
void Implement(zes_global_dditable_t* t) { t->pfnInit = Init; }
void Implement(zes_driver_dditable_t* t) { t->pfnGet = DriverGet<zes_driver_handle_t>; }
// Does nothing for tables without an overload. Overloads have to stand above Serve: one added
// below it would not be found there, and this template would be chosen silently.
template <typename T>
void Implement(T*) {}

// Counts the request before any check, so refused ones count as well. Each refusal returns before
// the table is touched, leaving the caller's slots as they were.
template <typename T>
ze_result_t Serve(const char* name, ze_api_version_t version, T* table) {
  ++g_control.getter_calls;
  if (table == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (version > ZE_API_VERSION_1_5) return ZE_RESULT_ERROR_UNSUPPORTED_VERSION;
  if (std::strcmp(name, g_control.failing_getter) == 0) return ZE_RESULT_ERROR_UNKNOWN;
  // Stubs go in first and Implement then overwrites its few slots; in the other order the stubs
  // would replace the real functions.
  FillStubs(table);
  Implement(table);
  return ZE_RESULT_SUCCESS;
}

}  // namespace

EXPORT TestModuleControl* varkon_test_control() { return &g_control; }

// #name passes the exported name as text, which is what failing_getter is compared with. The table
// kind is ignored, as this driver exports every getter on the list.
#define VARKON_DEFINE_GETTER(table, name, type) \
  EXPORT ze_result_t name(ze_api_version_t version, type* t) { return Serve(#name, version, t); }
VARKON_TEST_GETTERS(VARKON_DEFINE_GETTER)
