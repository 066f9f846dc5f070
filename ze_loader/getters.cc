/*
 * Fills the Level Zero dispatch tables from the loaded drivers and optional layers. The ze, zet
 * and zes getters are instances of one template: it asks the healthy drivers to fill their own
 * records, gives the caller either the lone driver's slots or the intercept slots, then lets the
 * layers work on that copy. All share g_ze_loader, which must hold at least one driver beforehand;
 * a driver that fails a needed getter is marked there and left out of later calls. FillAllTables
 * runs the getters in a fixed order and stops at the first error.
 */
#include "ze_loader/getters.h"

#include "ze_loader/intercept.h"
#include "ze_loader/loader.h"
#include "ze_loader/proc_address.h"

namespace {

// Decides what a missing export or a failed call means for a sub-table. Say one healthy driver
// fails the getter and another serves it: under kRequired the call goes on and the first driver is
// dropped from later getters, while under kOptional both stay in use.
enum class Need {
  kRequired,             // some healthy driver must serve it; a failing driver is marked
  kRequiredUnlessAbsent, // as required, but a driver without the export counts as serving
  kOptional,             // the drivers' results are ignored
};

// Layers are applied in the order named, so the later one can wrap the earlier: with both loaded,
// a core call can meet tracing first, then validation, then the driver or intercept slot. The
// tools and system-management getters use kValidationOnly.
enum class Layers { kValidationThenTracing, kValidationOnly };

// Table picks core, tools or sysman in DriverTables, and Sub picks the sub-table within it. T is
// deduced from the caller's pointer and has to match the type Sub points to, or the getter call
// and the copies do not compile. That name is the export belonging to this sub-table is something
// the compiler cannot check.
template <auto Table, auto Sub, Need kNeed, Layers kLayers, typename T>
ze_result_t FillSubTable(const char* name, ze_api_version_t version, T* table) {
  using Getter = ze_result_t (*)(ze_api_version_t, T*);
  LevelZeroLoader* loader = g_ze_loader;
  // The loader is tested before the arguments, so without drivers even a null table gives the
  // uninitialized result. When any of these three tests returns, nothing has been written and no
  // driver has been called.
  if (loader == nullptr || loader->drivers.empty()) return ZE_RESULT_ERROR_UNINITIALIZED;
  if (table == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // A version holds the major number in its high half and the minor in its low half, so integer
  // order is version order. Against a loader at 1.3 (0x10003), a request for 1.5 (0x10005) is
  // refused while 1.2 goes on. Drivers and layers are then given the requested version, not the
  // loader's.
  if (static_cast<int32_t>(version) > static_cast<int32_t>(loader->api_version)) {
    return ZE_RESULT_ERROR_UNSUPPORTED_VERSION;
  }
  // One serving driver is enough for the sub-table; the loop still goes on, because each healthy
  // driver needs its own record filled.
  bool served = false;
  for (auto& record : loader->drivers) {
    // A driver marked by an earlier getter is passed over, so a failure in one sub-table takes it
    // out of all later ones. Nothing here sets the status back to success.
    if (record->init_status != ZE_RESULT_SUCCESS) continue;
    auto getter = ProcAddress<Getter>(record->module, name);
    // A missing export does not mark the driver, whatever kNeed is; it only fails to count as
    // serving. Under kRequiredUnlessAbsent it does count, and the driver's slots stay as they were
    // in its record.
    if (getter == nullptr) {
      if constexpr (kNeed == Need::kRequiredUnlessAbsent) served = true;
      continue;
    }
    // The driver writes into its own record, which keeps the pointers of several drivers apart.
    // The caller's table is not touched until all drivers have been asked.
    const ze_result_t result = getter(version, &((record->tables.*Table).*Sub));
    // For kOptional this block is compiled out, so a driver that returns an error keeps its status
    // and is still asked for the following sub-tables.
    if constexpr (kNeed != Need::kOptional) {
      if (result != ZE_RESULT_SUCCESS) {
        // The driver's own error code is kept only here. If no other driver serves the sub-table,
        // the caller sees ZE_RESULT_ERROR_UNINITIALIZED instead.
        record->init_status = result;
      } else {
        served = true;
      }
    }
  }
  // A lone driver that fails a required getter ends here, with the caller's table still unwritten.
  // If one of two drivers fails, the success of the other carries the call past this point.
  if (kNeed != Need::kOptional && !served) return ZE_RESULT_ERROR_UNINITIALIZED;
  // size() counts marked drivers too, so two drivers with one dropped still use the intercept
  // slots. The choice therefore does not flip between sub-tables when a driver fails halfway
  // through. With a single driver and no force_intercept, its slots are copied directly and calls
  // reach it without a step in between. front() is valid because an empty list has already
  // returned.
  if (loader->drivers.size() > 1 || loader->force_intercept) {
    *table = (InterceptTables().*Table).*Sub;
  } else {
    *table = (loader->drivers.front()->tables.*Table).*Sub;
  }
  ze_result_t result = ZE_RESULT_SUCCESS;
  // The layer is handed the filled table and works on it in place, so it can keep the pointers it
  // finds and put its own over them. This has to follow the copy above, which would otherwise
  // overwrite the layer's slots.
  if (loader->validation_layer != nullptr) {
    auto getter = ProcAddress<Getter>(loader->validation_layer, name);
    // Layers are held to a stricter rule than drivers: a missing export fails the call even for a
    // kOptional sub-table. The caller's table has been written by now, so from here on an error
    // does not mean it is unchanged.
    if (getter == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
    result = getter(version, table);
    if (result != ZE_RESULT_SUCCESS) return result;
  }
  // kLayers is fixed per getter, so for kValidationOnly this block never runs, even with a tracing
  // layer loaded. Coming second, the tracing layer finds the validation layer's pointers in the
  // table where that layer has put any.
  if (kLayers == Layers::kValidationThenTracing && loader->tracing_layer != nullptr) {
    auto getter = ProcAddress<Getter>(loader->tracing_layer, name);
    if (getter == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
    result = getter(version, table);
  }
  return result;
}

}  // namespace

// The tracer table has a single source, the tracing layer: no driver is asked or marked, and the
// validation layer is passed by. The loader must nevertheless hold a driver, and the version limit
// is the same as for the other tables.
ze_result_t zelGetTracerApiProcAddrTable(ze_api_version_t version, zel_tracer_dditable_t* table) {
  LevelZeroLoader* loader = g_ze_loader;
  if (loader == nullptr || loader->drivers.empty()) return ZE_RESULT_ERROR_UNINITIALIZED;
  if (table == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (static_cast<int32_t>(version) > static_cast<int32_t>(loader->api_version)) {
    return ZE_RESULT_ERROR_UNSUPPORTED_VERSION;
  }
  // Having no tracing layer counts as success, and *table stays exactly as the caller passed it. A
  // caller that wants to tell empty slots from filled ones has to clear the table first.
  if (loader->tracing_layer == nullptr) return ZE_RESULT_SUCCESS;
  auto getter = ProcAddress<zel_pfnGetTracerApiProcAddrTable_t>(loader->tracing_layer,
                                                                 "zelGetTracerApiProcAddrTable");
  if (getter == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
  return getter(version, table);
}

// The named table getters, one per sub-table. Generated from the table layouts.
// clang-format off
ze_result_t zeGetGlobalProcAddrTable(ze_api_version_t version, ze_global_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Global, Need::kRequired, Layers::kValidationThenTracing>("zeGetGlobalProcAddrTable", version, table);
}
ze_result_t zeGetDriverProcAddrTable(ze_api_version_t version, ze_driver_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Driver, Need::kRequired, Layers::kValidationThenTracing>("zeGetDriverProcAddrTable", version, table);
}
ze_result_t zeGetDeviceProcAddrTable(ze_api_version_t version, ze_device_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Device, Need::kRequired, Layers::kValidationThenTracing>("zeGetDeviceProcAddrTable", version, table);
}
ze_result_t zeGetDeviceExpProcAddrTable(ze_api_version_t version, ze_device_exp_dditable_t* table) {
  // A driver that lacks this export or fails it stays in use, and the call can still succeed.
  // Success therefore does not promise filled slots, and they have to be tested before use; the
  // same goes for the other kOptional getters.
  return FillSubTable<&DriverTables::core, &ze_dditable_t::DeviceExp, Need::kOptional, Layers::kValidationThenTracing>("zeGetDeviceExpProcAddrTable", version, table);
}
ze_result_t zeGetContextProcAddrTable(ze_api_version_t version, ze_context_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Context, Need::kRequired, Layers::kValidationThenTracing>("zeGetContextProcAddrTable", version, table);
}
ze_result_t zeGetCommandQueueProcAddrTable(ze_api_version_t version, ze_command_queue_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::CommandQueue, Need::kRequired, Layers::kValidationThenTracing>("zeGetCommandQueueProcAddrTable", version, table);
}
ze_result_t zeGetCommandListProcAddrTable(ze_api_version_t version, ze_command_list_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::CommandList, Need::kRequired, Layers::kValidationThenTracing>("zeGetCommandListProcAddrTable", version, table);
}
ze_result_t zeGetImageProcAddrTable(ze_api_version_t version, ze_image_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Image, Need::kRequired, Layers::kValidationThenTracing>("zeGetImageProcAddrTable", version, table);
}
ze_result_t zeGetImageExpProcAddrTable(ze_api_version_t version, ze_image_exp_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::ImageExp, Need::kOptional, Layers::kValidationThenTracing>("zeGetImageExpProcAddrTable", version, table);
}
ze_result_t zeGetFenceProcAddrTable(ze_api_version_t version, ze_fence_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Fence, Need::kRequired, Layers::kValidationThenTracing>("zeGetFenceProcAddrTable", version, table);
}
ze_result_t zeGetEventPoolProcAddrTable(ze_api_version_t version, ze_event_pool_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::EventPool, Need::kRequired, Layers::kValidationThenTracing>("zeGetEventPoolProcAddrTable", version, table);
}
ze_result_t zeGetEventProcAddrTable(ze_api_version_t version, ze_event_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Event, Need::kRequired, Layers::kValidationThenTracing>("zeGetEventProcAddrTable", version, table);
}
ze_result_t zeGetEventExpProcAddrTable(ze_api_version_t version, ze_event_exp_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::EventExp, Need::kOptional, Layers::kValidationThenTracing>("zeGetEventExpProcAddrTable", version, table);
}
ze_result_t zeGetModuleProcAddrTable(ze_api_version_t version, ze_module_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Module, Need::kRequired, Layers::kValidationThenTracing>("zeGetModuleProcAddrTable", version, table);
}
ze_result_t zeGetModuleBuildLogProcAddrTable(ze_api_version_t version, ze_module_build_log_dditable_t* table) {
  // Judged apart from Module: a driver that returns an error here is marked even if it has already
  // served zeGetModuleProcAddrTable.
  return FillSubTable<&DriverTables::core, &ze_dditable_t::ModuleBuildLog, Need::kRequired, Layers::kValidationThenTracing>("zeGetModuleBuildLogProcAddrTable", version, table);
}
ze_result_t zeGetKernelProcAddrTable(ze_api_version_t version, ze_kernel_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Kernel, Need::kRequired, Layers::kValidationThenTracing>("zeGetKernelProcAddrTable", version, table);
}
ze_result_t zeGetKernelExpProcAddrTable(ze_api_version_t version, ze_kernel_exp_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::KernelExp, Need::kOptional, Layers::kValidationThenTracing>("zeGetKernelExpProcAddrTable", version, table);
}
ze_result_t zeGetSamplerProcAddrTable(ze_api_version_t version, ze_sampler_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Sampler, Need::kRequired, Layers::kValidationThenTracing>("zeGetSamplerProcAddrTable", version, table);
}
ze_result_t zeGetPhysicalMemProcAddrTable(ze_api_version_t version, ze_physical_mem_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::PhysicalMem, Need::kRequired, Layers::kValidationThenTracing>("zeGetPhysicalMemProcAddrTable", version, table);
}
ze_result_t zeGetMemProcAddrTable(ze_api_version_t version, ze_mem_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::Mem, Need::kRequired, Layers::kValidationThenTracing>("zeGetMemProcAddrTable", version, table);
}
ze_result_t zeGetVirtualMemProcAddrTable(ze_api_version_t version, ze_virtual_mem_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::VirtualMem, Need::kRequired, Layers::kValidationThenTracing>("zeGetVirtualMemProcAddrTable", version, table);
}
ze_result_t zeGetFabricVertexExpProcAddrTable(ze_api_version_t version, ze_fabric_vertex_exp_dditable_t* table) {
  // Optional, like the edge table below, so a driver without fabric exports is not dropped for
  // lacking them.
  return FillSubTable<&DriverTables::core, &ze_dditable_t::FabricVertexExp, Need::kOptional, Layers::kValidationThenTracing>("zeGetFabricVertexExpProcAddrTable", version, table);
}
ze_result_t zeGetFabricEdgeExpProcAddrTable(ze_api_version_t version, ze_fabric_edge_exp_dditable_t* table) {
  return FillSubTable<&DriverTables::core, &ze_dditable_t::FabricEdgeExp, Need::kOptional, Layers::kValidationThenTracing>("zeGetFabricEdgeExpProcAddrTable", version, table);
}
ze_result_t zetGetDeviceProcAddrTable(ze_api_version_t version, zet_device_dditable_t* table) {
  // The root changes to DriverTables::tools here. zet_dditable_t::Device is a different sub-table
  // from ze_dditable_t::Device, so when a getter is added, the export name, the root and the
  // sub-table have to be changed together.
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::Device, Need::kRequired, Layers::kValidationOnly>("zetGetDeviceProcAddrTable", version, table);
}
ze_result_t zetGetContextProcAddrTable(ze_api_version_t version, zet_context_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::Context, Need::kRequired, Layers::kValidationOnly>("zetGetContextProcAddrTable", version, table);
}
ze_result_t zetGetCommandListProcAddrTable(ze_api_version_t version, zet_command_list_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::CommandList, Need::kRequired, Layers::kValidationOnly>("zetGetCommandListProcAddrTable", version, table);
}
ze_result_t zetGetModuleProcAddrTable(ze_api_version_t version, zet_module_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::Module, Need::kRequired, Layers::kValidationOnly>("zetGetModuleProcAddrTable", version, table);
}
ze_result_t zetGetKernelProcAddrTable(ze_api_version_t version, zet_kernel_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::Kernel, Need::kRequired, Layers::kValidationOnly>("zetGetKernelProcAddrTable", version, table);
}
ze_result_t zetGetMetricGroupProcAddrTable(ze_api_version_t version, zet_metric_group_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::MetricGroup, Need::kRequired, Layers::kValidationOnly>("zetGetMetricGroupProcAddrTable", version, table);
}
ze_result_t zetGetMetricGroupExpProcAddrTable(ze_api_version_t version, zet_metric_group_exp_dditable_t* table) {
  // The only optional sub-table under tools; an error from a driver here does not keep it from
  // being asked for the other metric tables.
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::MetricGroupExp, Need::kOptional, Layers::kValidationOnly>("zetGetMetricGroupExpProcAddrTable", version, table);
}
ze_result_t zetGetMetricProcAddrTable(ze_api_version_t version, zet_metric_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::Metric, Need::kRequired, Layers::kValidationOnly>("zetGetMetricProcAddrTable", version, table);
}
ze_result_t zetGetMetricStreamerProcAddrTable(ze_api_version_t version, zet_metric_streamer_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::MetricStreamer, Need::kRequired, Layers::kValidationOnly>("zetGetMetricStreamerProcAddrTable", version, table);
}
ze_result_t zetGetMetricQueryPoolProcAddrTable(ze_api_version_t version, zet_metric_query_pool_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::MetricQueryPool, Need::kRequired, Layers::kValidationOnly>("zetGetMetricQueryPoolProcAddrTable", version, table);
}
ze_result_t zetGetMetricQueryProcAddrTable(ze_api_version_t version, zet_metric_query_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::MetricQuery, Need::kRequired, Layers::kValidationOnly>("zetGetMetricQueryProcAddrTable", version, table);
}
ze_result_t zetGetTracerExpProcAddrTable(ze_api_version_t version, zet_tracer_exp_dditable_t* table) {
  // Required in spite of the Exp in its name, unlike the other Exp getters here. If no healthy
  // driver serves it, FillAllTables stops at this table.
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::TracerExp, Need::kRequired, Layers::kValidationOnly>("zetGetTracerExpProcAddrTable", version, table);
}
ze_result_t zetGetDebugProcAddrTable(ze_api_version_t version, zet_debug_dditable_t* table) {
  return FillSubTable<&DriverTables::tools, &zet_dditable_t::Debug, Need::kRequired, Layers::kValidationOnly>("zetGetDebugProcAddrTable", version, table);
}
ze_result_t zesGetGlobalProcAddrTable(ze_api_version_t version, zes_global_dditable_t* table) {
  // A healthy driver without this export counts as serving, so its absence alone does not fail the
  // call. A driver that has the export and returns an error is still marked, as under kRequired.
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Global, Need::kRequiredUnlessAbsent, Layers::kValidationOnly>("zesGetGlobalProcAddrTable", version, table);
}
ze_result_t zesGetDeviceProcAddrTable(ze_api_version_t version, zes_device_dditable_t* table) {
  // Strict again, in contrast to the Global table above: if no healthy driver exports this name,
  // the result is ZE_RESULT_ERROR_UNINITIALIZED.
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Device, Need::kRequired, Layers::kValidationOnly>("zesGetDeviceProcAddrTable", version, table);
}
ze_result_t zesGetDriverProcAddrTable(ze_api_version_t version, zes_driver_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Driver, Need::kRequired, Layers::kValidationOnly>("zesGetDriverProcAddrTable", version, table);
}
ze_result_t zesGetOverclockProcAddrTable(ze_api_version_t version, zes_overclock_dditable_t* table) {
  // Shares its rule with zesGetGlobalProcAddrTable and no other getter. With one driver that lacks
  // the export, the call succeeds and the caller gets that driver's Overclock slots as they stand
  // in its record.
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Overclock, Need::kRequiredUnlessAbsent, Layers::kValidationOnly>("zesGetOverclockProcAddrTable", version, table);
}
ze_result_t zesGetSchedulerProcAddrTable(ze_api_version_t version, zes_scheduler_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Scheduler, Need::kRequired, Layers::kValidationOnly>("zesGetSchedulerProcAddrTable", version, table);
}
ze_result_t zesGetPerformanceFactorProcAddrTable(ze_api_version_t version, zes_performance_factor_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::PerformanceFactor, Need::kRequired, Layers::kValidationOnly>("zesGetPerformanceFactorProcAddrTable", version, table);
}
ze_result_t zesGetPowerProcAddrTable(ze_api_version_t version, zes_power_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Power, Need::kRequired, Layers::kValidationOnly>("zesGetPowerProcAddrTable", version, table);
}
ze_result_t zesGetFrequencyProcAddrTable(ze_api_version_t version, zes_frequency_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Frequency, Need::kRequired, Layers::kValidationOnly>("zesGetFrequencyProcAddrTable", version, table);
}
ze_result_t zesGetEngineProcAddrTable(ze_api_version_t version, zes_engine_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Engine, Need::kRequired, Layers::kValidationOnly>("zesGetEngineProcAddrTable", version, table);
}
ze_result_t zesGetStandbyProcAddrTable(ze_api_version_t version, zes_standby_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Standby, Need::kRequired, Layers::kValidationOnly>("zesGetStandbyProcAddrTable", version, table);
}
ze_result_t zesGetFirmwareProcAddrTable(ze_api_version_t version, zes_firmware_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Firmware, Need::kRequired, Layers::kValidationOnly>("zesGetFirmwareProcAddrTable", version, table);
}
ze_result_t zesGetMemoryProcAddrTable(ze_api_version_t version, zes_memory_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Memory, Need::kRequired, Layers::kValidationOnly>("zesGetMemoryProcAddrTable", version, table);
}
ze_result_t zesGetFabricPortProcAddrTable(ze_api_version_t version, zes_fabric_port_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::FabricPort, Need::kRequired, Layers::kValidationOnly>("zesGetFabricPortProcAddrTable", version, table);
}
ze_result_t zesGetTemperatureProcAddrTable(ze_api_version_t version, zes_temperature_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Temperature, Need::kRequired, Layers::kValidationOnly>("zesGetTemperatureProcAddrTable", version, table);
}
ze_result_t zesGetPsuProcAddrTable(ze_api_version_t version, zes_psu_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Psu, Need::kRequired, Layers::kValidationOnly>("zesGetPsuProcAddrTable", version, table);
}
ze_result_t zesGetFanProcAddrTable(ze_api_version_t version, zes_fan_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Fan, Need::kRequired, Layers::kValidationOnly>("zesGetFanProcAddrTable", version, table);
}
ze_result_t zesGetLedProcAddrTable(ze_api_version_t version, zes_led_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Led, Need::kRequired, Layers::kValidationOnly>("zesGetLedProcAddrTable", version, table);
}
ze_result_t zesGetRasProcAddrTable(ze_api_version_t version, zes_ras_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Ras, Need::kRequired, Layers::kValidationOnly>("zesGetRasProcAddrTable", version, table);
}
ze_result_t zesGetDiagnosticsProcAddrTable(ze_api_version_t version, zes_diagnostics_dditable_t* table) {
  return FillSubTable<&DriverTables::sysman, &zes_dditable_t::Diagnostics, Need::kRequired, Layers::kValidationOnly>("zesGetDiagnosticsProcAddrTable", version, table);
}

// None of the four pointers may be null, since the addresses of their members are formed before a
// getter can test anything. On an error the sub-tables before the failing one are filled and the
// later ones untouched, so the set must not be used as a whole. Drivers marked during the run stay
// marked, and a second run asks only those still healthy.
ze_result_t FillAllTables(ze_dditable_t* ze, zet_dditable_t* zet, zes_dditable_t* zes, zel_tracer_dditable_t* zel) {
  ze_result_t result = ZE_RESULT_SUCCESS;
  // One version serves for all calls, so the sub-tables are requested with matching layouts. A
  // loader whose api_version is below 1.5 is refused at the very first call.
  constexpr ze_api_version_t v = ZE_API_VERSION_1_5;
  // The loader and version tests are the same in each getter, so once this call has passed them, a
  // later error comes from the drivers or the layers, provided the loader does not change
  // meanwhile.
  if ((result = zeGetGlobalProcAddrTable(v, &ze->Global)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetDriverProcAddrTable(v, &ze->Driver)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetDeviceProcAddrTable(v, &ze->Device)) != ZE_RESULT_SUCCESS) return result;
  // With the loader tests passed, an optional table can end the run only through a layer that
  // lacks the export or returns an error, never through a driver.
  if ((result = zeGetDeviceExpProcAddrTable(v, &ze->DeviceExp)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetContextProcAddrTable(v, &ze->Context)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetCommandQueueProcAddrTable(v, &ze->CommandQueue)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetCommandListProcAddrTable(v, &ze->CommandList)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetEventProcAddrTable(v, &ze->Event)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetEventExpProcAddrTable(v, &ze->EventExp)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetEventPoolProcAddrTable(v, &ze->EventPool)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetFenceProcAddrTable(v, &ze->Fence)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetImageProcAddrTable(v, &ze->Image)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetImageExpProcAddrTable(v, &ze->ImageExp)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetKernelProcAddrTable(v, &ze->Kernel)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetKernelExpProcAddrTable(v, &ze->KernelExp)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetMemProcAddrTable(v, &ze->Mem)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetModuleProcAddrTable(v, &ze->Module)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetModuleBuildLogProcAddrTable(v, &ze->ModuleBuildLog)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetPhysicalMemProcAddrTable(v, &ze->PhysicalMem)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetSamplerProcAddrTable(v, &ze->Sampler)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetVirtualMemProcAddrTable(v, &ze->VirtualMem)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetFabricEdgeExpProcAddrTable(v, &ze->FabricEdgeExp)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zeGetFabricVertexExpProcAddrTable(v, &ze->FabricVertexExp)) != ZE_RESULT_SUCCESS) return result;
  // Drivers marked during the core tables are no longer asked from here on. One that first fails
  // now has already filled core slots, and those remain in its record.
  if ((result = zetGetDeviceProcAddrTable(v, &zet->Device)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetContextProcAddrTable(v, &zet->Context)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetCommandListProcAddrTable(v, &zet->CommandList)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetKernelProcAddrTable(v, &zet->Kernel)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetModuleProcAddrTable(v, &zet->Module)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetDebugProcAddrTable(v, &zet->Debug)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetMetricProcAddrTable(v, &zet->Metric)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetMetricGroupProcAddrTable(v, &zet->MetricGroup)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetMetricGroupExpProcAddrTable(v, &zet->MetricGroupExp)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetMetricQueryProcAddrTable(v, &zet->MetricQuery)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetMetricQueryPoolProcAddrTable(v, &zet->MetricQueryPool)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetMetricStreamerProcAddrTable(v, &zet->MetricStreamer)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zetGetTracerExpProcAddrTable(v, &zet->TracerExp)) != ZE_RESULT_SUCCESS) return result;
  // The system-management tables weigh as much as the core ones: if no healthy driver serves a
  // required one, the whole run fails although core and tools are complete.
  if ((result = zesGetGlobalProcAddrTable(v, &zes->Global)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetDeviceProcAddrTable(v, &zes->Device)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetDriverProcAddrTable(v, &zes->Driver)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetDiagnosticsProcAddrTable(v, &zes->Diagnostics)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetEngineProcAddrTable(v, &zes->Engine)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetFabricPortProcAddrTable(v, &zes->FabricPort)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetFanProcAddrTable(v, &zes->Fan)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetFirmwareProcAddrTable(v, &zes->Firmware)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetFrequencyProcAddrTable(v, &zes->Frequency)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetLedProcAddrTable(v, &zes->Led)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetMemoryProcAddrTable(v, &zes->Memory)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetOverclockProcAddrTable(v, &zes->Overclock)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetPerformanceFactorProcAddrTable(v, &zes->PerformanceFactor)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetPowerProcAddrTable(v, &zes->Power)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetPsuProcAddrTable(v, &zes->Psu)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetRasProcAddrTable(v, &zes->Ras)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetSchedulerProcAddrTable(v, &zes->Scheduler)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetStandbyProcAddrTable(v, &zes->Standby)) != ZE_RESULT_SUCCESS) return result;
  if ((result = zesGetTemperatureProcAddrTable(v, &zes->Temperature)) != ZE_RESULT_SUCCESS) return result;
  // The run ends with this result. Without a tracing layer it is success, with zel left as it came
  // in.
  return zelGetTracerApiProcAddrTable(v, zel);
}
// clang-format on
