/*
 * Passes calls on to the loaded drivers and turns driver handles into layer objects and back. The
 * init and enumeration passes walk the loader's records and share each record's init status, so a
 * driver that fails one pass is left out of the later ones. Enumeration wraps each handle with a
 * pointer to its driver's tables; the kernel and module functions read that pointer back to find
 * the right slot. Lack of memory while wrapping or translating comes back as a result code.
 */
#include "ze_loader/intercept_handwritten.h"

#include <cstring>

#include "ze_loader/intercept.h"
#include "ze_loader/loader.h"

namespace intercept {
namespace {

// One init pass over the healthy drivers; a driver whose slot is empty is skipped, not failed.
template <typename Flags, typename GetInit>
ze_result_t InitAll(Flags flags, GetInit get_init) {
  if (g_ze_loader == nullptr || g_ze_loader->drivers.empty()) return ZE_RESULT_ERROR_UNINITIALIZED;
  bool any = false;
  for (auto& record : g_ze_loader->drivers) {
    if (record->init_status != ZE_RESULT_SUCCESS) continue;
    auto init = get_init(record->tables);
    if (init == nullptr) continue;
    // The result replaces the shared status: a driver that fails here is skipped by later init
    // passes of either kind and by both enumerations.
    record->init_status = init(flags);
    // One success is enough. If every slot was empty, this stays false and the caller gets
    // ZE_RESULT_ERROR_UNINITIALIZED.
    any = any || record->init_status == ZE_RESULT_SUCCESS;
  }
  return any ? ZE_RESULT_SUCCESS : ZE_RESULT_ERROR_UNINITIALIZED;
}

// Enumerates the handles of every healthy driver in record order, at most *count of them.
// It stops at the first failure, lack of memory included, and writes the count only on success.
template <typename H, typename GetSlot>
ze_result_t DriverGetAll(uint32_t* count, H* drivers, GetSlot get_slot) {
  if (count == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (g_ze_loader == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
  // Zero asks for the count alone, so no handle is written.
  const uint32_t requested = *count;
  uint32_t total = 0;
  for (auto& record : g_ze_loader->drivers) {
    if (record->init_status != ZE_RESULT_SUCCESS) continue;
    // Checked before the driver is called: once the list is full, later drivers are not even asked
    // for their count.
    if (requested != 0 && total == requested) break;
    auto get = get_slot(record->tables);
    if (get == nullptr) continue;
    uint32_t n = 0;
    ze_result_t result = get(&n, nullptr);
    if (result != ZE_RESULT_SUCCESS) return result;
    if (drivers != nullptr && requested != 0) {
      // Keeps the driver inside the caller's array. With 3 requested and two drivers of 2 handles
      // each, the first fills entries 0 and 1, and the second gets n = 3 - 2 = 1 and fills entry
      // 2.
      if (total + n > requested) n = requested - total;
      result = get(&n, drivers + total);
      if (result != ZE_RESULT_SUCCESS) return result;
      for (uint32_t i = 0; i < n; ++i) {
        try {
          drivers[total + i] = Wrap(drivers[total + i], &record->tables);
        } catch (const std::bad_alloc&) {
          // Entries from i on still hold raw driver handles, which ObjectOf would misread as layer
          // objects. Entries before i are already wrapped and stay.
          for (uint32_t k = i; k < n; ++k) drivers[total + k] = nullptr;
          return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
        }
      }
    }
    total += n;
  }
  *count = total;
  return ZE_RESULT_SUCCESS;
}

// The module functions route by the first module of their list.
ze_result_t TablesOfFirstModule(uint32_t count, ze_module_handle_t* modules, DriverTables** tables) {
  // The order decides the error: a null list with count 0 gives the null pointer error, not the
  // size error.
  if (modules == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (count == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (modules[0] == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  *tables = ObjectOf(modules[0])->tables;
  return ZE_RESULT_SUCCESS;
}

// Translating lists and wrapping outputs can allocate. An exception leaving a noexcept function
// would end the process, so it becomes a result code here.
template <typename Pfn, typename... A>
ze_result_t ForwardNoThrow(Pfn pfn, DriverTables* tables, A... args) noexcept {
  if (pfn == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
  try {
    return Forwarder<Pfn, std::index_sequence_for<A...>>::template Call<After::kNothing>(pfn, tables,
                                                                                        args...);
  } catch (const std::bad_alloc&) {
    return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
  } catch (...) {
    return ZE_RESULT_ERROR_UNKNOWN;
  }
}

}  // namespace

ze_result_t ZeInit(ze_init_flags_t flags) noexcept {
  return InitAll(flags, [](DriverTables& t) { return t.core.Global.pfnInit; });
}

// A driver with no sysman init slot keeps its status and stays available to the core functions.
ze_result_t ZesInit(zes_init_flags_t flags) noexcept {
  return InitAll(flags, [](DriverTables& t) { return t.sysman.Global.pfnInit; });
}

ze_result_t ZeDriverGet(uint32_t* count, ze_driver_handle_t* drivers) noexcept {
  return DriverGetAll(count, drivers, [](DriverTables& t) { return t.core.Driver.pfnGet; });
}

ze_result_t ZesDriverGet(uint32_t* count, zes_driver_handle_t* drivers) noexcept {
  return DriverGetAll(count, drivers, [](DriverTables& t) { return t.sysman.Driver.pfnGet; });
}

ze_result_t ZeKernelSetArgumentValue(ze_kernel_handle_t kernel, uint32_t index, size_t size,
                                     const void* value) noexcept {
  if (kernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  LoaderObject* object = ObjectOf(kernel);
  auto pfn = object->tables->core.Kernel.pfnSetArgumentValue;
  if (pfn == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
  auto driver_kernel = static_cast<ze_kernel_handle_t>(object->driver_handle);
  // Only an argument of exactly a handle's size can be an image or sampler; nothing beyond
  // `size` bytes is read. The translated handle lives on this frame for the whole call.
  void* translated = nullptr;
  if (value != nullptr && size == sizeof(void*)) {
    void* candidate = nullptr;
    // Copied bytewise because the caller's pointer need not be aligned for a handle.
    std::memcpy(&candidate, value, sizeof(candidate));
    try {
      // The maps lead from layer handle to driver handle. A value found in neither is plain data
      // and goes on through the caller's own pointer.
      if (ImageHandleMap().Find(candidate, &translated) ||
          SamplerHandleMap().Find(candidate, &translated)) {
        return pfn(driver_kernel, index, size, &translated);
      }
    } catch (...) {
      return ZE_RESULT_ERROR_UNKNOWN;
    }
  }
  return pfn(driver_kernel, index, size, value);
}

ze_result_t ZeModuleDynamicLink(uint32_t count, ze_module_handle_t* modules,
                                ze_module_build_log_handle_t* link_log) noexcept {
  DriverTables* tables = nullptr;
  const ze_result_t result = TablesOfFirstModule(count, modules, &tables);
  if (result != ZE_RESULT_SUCCESS) return result;
  return ForwardNoThrow(tables->core.Module.pfnDynamicLink, tables, count, modules, link_log);
}

ze_result_t ZeModuleInspectLinkageExt(ze_linkage_inspection_ext_desc_t* desc, uint32_t count,
                                      ze_module_handle_t* modules,
                                      ze_module_build_log_handle_t* log) noexcept {
  DriverTables* tables = nullptr;
  const ze_result_t result = TablesOfFirstModule(count, modules, &tables);
  if (result != ZE_RESULT_SUCCESS) return result;
  return ForwardNoThrow(tables->core.Module.pfnInspectLinkageExt, tables, desc, count, modules, log);
}

}  // namespace intercept
