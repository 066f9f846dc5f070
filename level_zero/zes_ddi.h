// System-management dispatch table of Level Zero 1.5 ("zes"): 19 sub-tables, 125 slots in
// published order.
//
// The system calls none of these; the loader fills the table and routes it for the layers.
#pragma once

#include "level_zero/ze_structs.h"

extern "C" {

// Opaque handles of this table.
typedef struct _zes_device_handle_t* zes_device_handle_t;
// Each handle points to its own undefined struct, so giving a fan handle to an LED slot fails to
// compile. The structs are never completed here, which means a handle can be stored, compared and
// passed on but not looked into.
typedef struct _zes_diag_handle_t* zes_diag_handle_t;
typedef struct _zes_engine_handle_t* zes_engine_handle_t;
typedef struct _zes_fabric_port_handle_t* zes_fabric_port_handle_t;
typedef struct _zes_fan_handle_t* zes_fan_handle_t;
typedef struct _zes_firmware_handle_t* zes_firmware_handle_t;
typedef struct _zes_freq_handle_t* zes_freq_handle_t;
typedef struct _zes_led_handle_t* zes_led_handle_t;
typedef struct _zes_mem_handle_t* zes_mem_handle_t;
typedef struct _zes_perf_handle_t* zes_perf_handle_t;
typedef struct _zes_pwr_handle_t* zes_pwr_handle_t;
typedef struct _zes_psu_handle_t* zes_psu_handle_t;
typedef struct _zes_ras_handle_t* zes_ras_handle_t;
typedef struct _zes_sched_handle_t* zes_sched_handle_t;
typedef struct _zes_standby_handle_t* zes_standby_handle_t;
typedef struct _zes_temp_handle_t* zes_temp_handle_t;
// A different type from ze_driver_handle_t, even though both name a driver. Going from one to the
// other takes an explicit cast, and the compiler cannot check that the cast makes sense.
typedef struct _zes_driver_handle_t* zes_driver_handle_t;
// Obtained from pfnEnumOverclockDomains of the Device sub-table; the Overclock slots take this
// handle and not the device handle.
typedef struct _zes_overclock_handle_t* zes_overclock_handle_t;

// Enumerations and bit sets that pass by value or through a pointer: 32-bit words.
typedef uint32_t zes_event_type_flags_t;
// The width matters more than the name: slots such as pfnGetCurrentMode and pfnOcGetMode write one
// of these words through a pointer. A narrower type here would let a driver that writes 4 bytes
// overrun the caller's variable.
typedef uint32_t zes_fan_speed_units_t;
typedef uint32_t zes_init_flags_t;
typedef uint32_t zes_oc_mode_t;
// This and zes_overclock_domain_t are both uint32_t, so a control passed where a domain is
// expected compiles silently. Check the parameter name at each call, since the type gives no help.
typedef uint32_t zes_overclock_control_t;
typedef uint32_t zes_overclock_domain_t;
typedef uint32_t zes_overclock_mode_t;
typedef uint32_t zes_pending_action_t;
typedef uint32_t zes_sched_mode_t;
typedef uint32_t zes_standby_promo_mode_t;
typedef uint32_t zes_vf_array_type_t;
typedef uint32_t zes_vf_type_t;

// Structures that only pass through the loader; nothing in the system reads their fields.
typedef struct _zes_device_properties_t zes_device_properties_t;
// Declared but not defined, so code that includes just this header can forward a pointer but
// cannot take sizeof, create an object or copy one. A layer that needs the fields must bring in
// the full definition, and its layout has to match the driver's.
typedef struct _zes_device_state_t zes_device_state_t;
typedef struct _zes_process_state_t zes_process_state_t;
typedef struct _zes_pci_properties_t zes_pci_properties_t;
typedef struct _zes_pci_state_t zes_pci_state_t;
typedef struct _zes_pci_bar_properties_t zes_pci_bar_properties_t;
typedef struct _zes_pci_stats_t zes_pci_stats_t;
typedef struct _zes_device_ecc_properties_t zes_device_ecc_properties_t;
typedef struct _zes_device_ecc_desc_t zes_device_ecc_desc_t;
typedef struct _zes_overclock_properties_t zes_overclock_properties_t;
typedef struct _zes_vf_property_t zes_vf_property_t;
typedef struct _zes_control_property_t zes_control_property_t;
typedef struct _zes_control_state_t zes_control_state_t;
typedef struct _zes_sched_properties_t zes_sched_properties_t;
typedef struct _zes_sched_timeout_properties_t zes_sched_timeout_properties_t;
typedef struct _zes_sched_timeslice_properties_t zes_sched_timeslice_properties_t;
typedef struct _zes_perf_properties_t zes_perf_properties_t;
typedef struct _zes_power_properties_t zes_power_properties_t;
typedef struct _zes_power_energy_counter_t zes_power_energy_counter_t;
typedef struct _zes_power_sustained_limit_t zes_power_sustained_limit_t;
typedef struct _zes_power_burst_limit_t zes_power_burst_limit_t;
typedef struct _zes_power_peak_limit_t zes_power_peak_limit_t;
typedef struct _zes_energy_threshold_t zes_energy_threshold_t;
// Travels with a count in pfnGetLimitsExt and pfnSetLimitsExt, so the pointer there means an
// array. With the type incomplete, the elements cannot be indexed here; pass the pointer and count
// on together.
typedef struct _zes_power_limit_ext_desc_t zes_power_limit_ext_desc_t;
typedef struct _zes_freq_properties_t zes_freq_properties_t;
typedef struct _zes_freq_range_t zes_freq_range_t;
typedef struct _zes_freq_state_t zes_freq_state_t;
typedef struct _zes_freq_throttle_time_t zes_freq_throttle_time_t;
typedef struct _zes_oc_capabilities_t zes_oc_capabilities_t;
typedef struct _zes_engine_properties_t zes_engine_properties_t;
typedef struct _zes_engine_stats_t zes_engine_stats_t;
typedef struct _zes_standby_properties_t zes_standby_properties_t;
typedef struct _zes_firmware_properties_t zes_firmware_properties_t;
typedef struct _zes_mem_properties_t zes_mem_properties_t;
typedef struct _zes_mem_state_t zes_mem_state_t;
typedef struct _zes_mem_bandwidth_t zes_mem_bandwidth_t;
typedef struct _zes_fabric_port_properties_t zes_fabric_port_properties_t;
typedef struct _zes_fabric_link_type_t zes_fabric_link_type_t;
typedef struct _zes_fabric_port_config_t zes_fabric_port_config_t;
typedef struct _zes_fabric_port_state_t zes_fabric_port_state_t;
typedef struct _zes_fabric_port_throughput_t zes_fabric_port_throughput_t;
typedef struct _zes_fabric_port_error_counters_t zes_fabric_port_error_counters_t;
typedef struct _zes_temp_properties_t zes_temp_properties_t;
typedef struct _zes_temp_config_t zes_temp_config_t;
typedef struct _zes_psu_properties_t zes_psu_properties_t;
typedef struct _zes_psu_state_t zes_psu_state_t;
typedef struct _zes_fan_properties_t zes_fan_properties_t;
typedef struct _zes_fan_config_t zes_fan_config_t;
typedef struct _zes_fan_speed_t zes_fan_speed_t;
typedef struct _zes_fan_speed_table_t zes_fan_speed_table_t;
typedef struct _zes_led_properties_t zes_led_properties_t;
typedef struct _zes_led_state_t zes_led_state_t;
typedef struct _zes_led_color_t zes_led_color_t;
typedef struct _zes_ras_properties_t zes_ras_properties_t;
typedef struct _zes_ras_config_t zes_ras_config_t;
typedef struct _zes_ras_state_t zes_ras_state_t;
typedef struct _zes_diag_properties_t zes_diag_properties_t;
typedef struct _zes_diag_test_t zes_diag_test_t;
typedef struct _zes_diag_result_t zes_diag_result_t;

// clang-format off
// Global sub-table (1 slots), filled by zesGetGlobalProcAddrTable.
typedef ze_result_t (*zes_pfnInit_t)(zes_init_flags_t flags);

// A struct even for a single slot, so that it has a getter and a place in the whole table just
// like the larger groups.
typedef struct _zes_global_dditable_t {
  zes_pfnInit_t pfnInit;
} zes_global_dditable_t;

// Getter shape repeated for each group: the caller owns the table and passes its address, and the
// callee writes the slots. The version tells the callee which layout the caller was built with, so
// a number newer than these structs could invite writes past their end.
typedef ze_result_t (*zes_pfnGetGlobalProcAddrTable_t)(ze_api_version_t version, zes_global_dditable_t* pDdiTable);

// Device sub-table (36 slots), filled by zesGetDeviceProcAddrTable.
typedef ze_result_t (*zes_pfnDeviceGetProperties_t)(zes_device_handle_t hDevice, zes_device_properties_t* pProperties);
typedef ze_result_t (*zes_pfnDeviceGetState_t)(zes_device_handle_t hDevice, zes_device_state_t* pState);
// A non-zero force asks for the reset even while processes are using the device.
// pfnProcessesGetState can list those processes beforehand, though the list may be out of date by
// the time the reset runs.
typedef ze_result_t (*zes_pfnDeviceReset_t)(zes_device_handle_t hDevice, ze_bool_t force);
// pCount is read and written. By Level Zero convention a call with *pCount at 0 reports how many
// entries exist, say 3; a second call with 3 and an array of three receives them. The number can
// change between the two calls, so use the count returned by the second one.
typedef ze_result_t (*zes_pfnDeviceProcessesGetState_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_process_state_t* pProcesses);
typedef ze_result_t (*zes_pfnDevicePciGetProperties_t)(zes_device_handle_t hDevice, zes_pci_properties_t* pProperties);
typedef ze_result_t (*zes_pfnDevicePciGetState_t)(zes_device_handle_t hDevice, zes_pci_state_t* pState);
typedef ze_result_t (*zes_pfnDevicePciGetBars_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_pci_bar_properties_t* pProperties);
typedef ze_result_t (*zes_pfnDevicePciGetStats_t)(zes_device_handle_t hDevice, zes_pci_stats_t* pStats);
// First of the calls that turn a device into component handles, using the same two-step count as
// pfnProcessesGetState. What differs among them is the handle type, which decides the sub-table
// that accepts the results: these handles go to Diagnostics.
typedef ze_result_t (*zes_pfnDeviceEnumDiagnosticTestSuites_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_diag_handle_t* phDiagnostics);
typedef ze_result_t (*zes_pfnDeviceEnumEngineGroups_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_engine_handle_t* phEngine);
// Only selects which events matter and delivers nothing itself. The events arrive later through
// pfnEventListen or pfnEventListenEx of the Driver sub-table, so register before listening.
// Several kinds combine with a bitwise OR into the one word.
typedef ze_result_t (*zes_pfnDeviceEventRegister_t)(zes_device_handle_t hDevice, zes_event_type_flags_t events);
typedef ze_result_t (*zes_pfnDeviceEnumFabricPorts_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_fabric_port_handle_t* phPort);
typedef ze_result_t (*zes_pfnDeviceEnumFans_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_fan_handle_t* phFan);
typedef ze_result_t (*zes_pfnDeviceEnumFirmwares_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_firmware_handle_t* phFirmware);
typedef ze_result_t (*zes_pfnDeviceEnumFrequencyDomains_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_freq_handle_t* phFrequency);
typedef ze_result_t (*zes_pfnDeviceEnumLeds_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_led_handle_t* phLed);
typedef ze_result_t (*zes_pfnDeviceEnumMemoryModules_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_mem_handle_t* phMemory);
typedef ze_result_t (*zes_pfnDeviceEnumPerformanceFactorDomains_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_perf_handle_t* phPerf);
typedef ze_result_t (*zes_pfnDeviceEnumPowerDomains_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_pwr_handle_t* phPower);
// Has no pCount, unlike pfnEnumPowerDomains just before it: phPower points to room for one handle,
// not to an array. The handle is used with the Power sub-table like those from the enumeration.
typedef ze_result_t (*zes_pfnDeviceGetCardPowerDomain_t)(zes_device_handle_t hDevice, zes_pwr_handle_t* phPower);
typedef ze_result_t (*zes_pfnDeviceEnumPsus_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_psu_handle_t* phPsu);
typedef ze_result_t (*zes_pfnDeviceEnumRasErrorSets_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_ras_handle_t* phRas);
typedef ze_result_t (*zes_pfnDeviceEnumSchedulers_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_sched_handle_t* phScheduler);
typedef ze_result_t (*zes_pfnDeviceEnumStandbyDomains_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_standby_handle_t* phStandby);
typedef ze_result_t (*zes_pfnDeviceEnumTemperatureSensors_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_temp_handle_t* phTemperature);
// Two answers come back: the result code says whether the query worked, and *pAvailable holds the
// reply. Success with *pAvailable at 0 means that the device has no ECC, so read the flag only
// after checking the code.
typedef ze_result_t (*zes_pfnDeviceEccAvailable_t)(zes_device_handle_t hDevice, ze_bool_t* pAvailable);
typedef ze_result_t (*zes_pfnDeviceEccConfigurable_t)(zes_device_handle_t hDevice, ze_bool_t* pConfigurable);
typedef ze_result_t (*zes_pfnDeviceGetEccState_t)(zes_device_handle_t hDevice, zes_device_ecc_properties_t* pState);
// The const argument is the request and pState receives the outcome. Look at pState after a
// success, because an accepted change may still wait for a reset before it takes effect.
typedef ze_result_t (*zes_pfnDeviceSetEccState_t)(zes_device_handle_t hDevice, const zes_device_ecc_desc_t* newState, zes_device_ecc_properties_t* pState);
// The one slot of this group that starts from a driver handle; the others take a device handle. It
// supplies the devices that those other slots need, so it comes first in use although it stands
// late in the table.
typedef ze_result_t (*zes_pfnDeviceGet_t)(zes_driver_handle_t hDriver, uint32_t* pCount, zes_device_handle_t* phDevices);
typedef ze_result_t (*zes_pfnDeviceSetOverclockWaiver_t)(zes_device_handle_t hDevice);
// Returns one 32-bit word with a bit per domain, not a list, which is why there is no count.
// pfnEnumOverclockDomains is the call that returns handles.
typedef ze_result_t (*zes_pfnDeviceGetOverclockDomains_t)(zes_device_handle_t hDevice, uint32_t* pOverclockDomains);
// Takes a single domain and returns the controls it offers as bits in one word. Input and output
// are both 32-bit, but the output is a pointer, so exchanging the two arguments does not compile.
typedef ze_result_t (*zes_pfnDeviceGetOverclockControls_t)(zes_device_handle_t hDevice, zes_overclock_domain_t domainType, uint32_t* pAvailableControls);
typedef ze_result_t (*zes_pfnDeviceResetOverclockSettings_t)(zes_device_handle_t hDevice, ze_bool_t onShippedState);
// Fills five separate outputs in one call. Three of them are ze_bool_t pointers of the same type,
// so mixing up the waiver, overclock and pending-reset arguments compiles and merely swaps their
// meanings.
typedef ze_result_t (*zes_pfnDeviceReadOverclockState_t)(zes_device_handle_t hDevice, zes_overclock_mode_t* pOverclockMode, ze_bool_t* pWaiverSetting, ze_bool_t* pOverclockState, zes_pending_action_t* pPendingAction, ze_bool_t* pPendingReset);
typedef ze_result_t (*zes_pfnDeviceEnumOverclockDomains_t)(zes_device_handle_t hDevice, uint32_t* pCount, zes_overclock_handle_t* phDomainHandle);

// A slot is found by its position, not its name: pfnGetProperties is index 0, pfnEventRegister
// index 10 and pfnEnumOverclockDomains index 35. Inserting a member in the middle would shift the
// later ones, and a call would then reach another function with the wrong arguments.
typedef struct _zes_device_dditable_t {
  zes_pfnDeviceGetProperties_t pfnGetProperties;
  zes_pfnDeviceGetState_t pfnGetState;
  zes_pfnDeviceReset_t pfnReset;
  zes_pfnDeviceProcessesGetState_t pfnProcessesGetState;
  zes_pfnDevicePciGetProperties_t pfnPciGetProperties;
  zes_pfnDevicePciGetState_t pfnPciGetState;
  zes_pfnDevicePciGetBars_t pfnPciGetBars;
  zes_pfnDevicePciGetStats_t pfnPciGetStats;
  zes_pfnDeviceEnumDiagnosticTestSuites_t pfnEnumDiagnosticTestSuites;
  zes_pfnDeviceEnumEngineGroups_t pfnEnumEngineGroups;
  zes_pfnDeviceEventRegister_t pfnEventRegister;
  zes_pfnDeviceEnumFabricPorts_t pfnEnumFabricPorts;
  zes_pfnDeviceEnumFans_t pfnEnumFans;
  zes_pfnDeviceEnumFirmwares_t pfnEnumFirmwares;
  zes_pfnDeviceEnumFrequencyDomains_t pfnEnumFrequencyDomains;
  zes_pfnDeviceEnumLeds_t pfnEnumLeds;
  zes_pfnDeviceEnumMemoryModules_t pfnEnumMemoryModules;
  zes_pfnDeviceEnumPerformanceFactorDomains_t pfnEnumPerformanceFactorDomains;
  zes_pfnDeviceEnumPowerDomains_t pfnEnumPowerDomains;
  zes_pfnDeviceGetCardPowerDomain_t pfnGetCardPowerDomain;
  zes_pfnDeviceEnumPsus_t pfnEnumPsus;
  zes_pfnDeviceEnumRasErrorSets_t pfnEnumRasErrorSets;
  zes_pfnDeviceEnumSchedulers_t pfnEnumSchedulers;
  zes_pfnDeviceEnumStandbyDomains_t pfnEnumStandbyDomains;
  zes_pfnDeviceEnumTemperatureSensors_t pfnEnumTemperatureSensors;
  zes_pfnDeviceEccAvailable_t pfnEccAvailable;
  zes_pfnDeviceEccConfigurable_t pfnEccConfigurable;
  zes_pfnDeviceGetEccState_t pfnGetEccState;
  zes_pfnDeviceSetEccState_t pfnSetEccState;
  // Keeps zero-based index 29 even though it is called before its neighbours. Moving it to the
  // front for readability would misplace the 29 slots ahead of it.
  zes_pfnDeviceGet_t pfnGet;
  zes_pfnDeviceSetOverclockWaiver_t pfnSetOverclockWaiver;
  zes_pfnDeviceGetOverclockDomains_t pfnGetOverclockDomains;
  zes_pfnDeviceGetOverclockControls_t pfnGetOverclockControls;
  zes_pfnDeviceResetOverclockSettings_t pfnResetOverclockSettings;
  zes_pfnDeviceReadOverclockState_t pfnReadOverclockState;
  zes_pfnDeviceEnumOverclockDomains_t pfnEnumOverclockDomains;
} zes_device_dditable_t;

// Fills the largest group, 36 pointers or 288 bytes on a 64-bit platform, so the table passed in
// must be the full struct of this layout.
typedef ze_result_t (*zes_pfnGetDeviceProcAddrTable_t)(ze_api_version_t version, zes_device_dditable_t* pDdiTable);

// Driver sub-table (3 slots), filled by zesGetDriverProcAddrTable.
typedef ze_result_t (*zes_pfnDriverEventListen_t)(zes_driver_handle_t hDriver, uint32_t timeout, uint32_t count, zes_device_handle_t* phDevices, uint32_t* pNumDeviceEvents, zes_event_type_flags_t* pEvents);
// Differs from pfnEventListen in the timeout, which is 64 bits wide here. In milliseconds, a
// 32-bit value ends at 4294967295, about 49.7 days. In both calls phDevices and pEvents are arrays
// of count entries, with pEvents[i] belonging to phDevices[i], while pNumDeviceEvents is a single
// number.
typedef ze_result_t (*zes_pfnDriverEventListenEx_t)(zes_driver_handle_t hDriver, uint64_t timeout, uint32_t count, zes_device_handle_t* phDevices, uint32_t* pNumDeviceEvents, zes_event_type_flags_t* pEvents);
// Needs no handle, so the chain of calls starts here: drivers from this slot, devices from the
// Device group's pfnGet, then components from its enumeration slots.
typedef ze_result_t (*zes_pfnDriverGet_t)(uint32_t* pCount, zes_driver_handle_t* phDrivers);

// Takes indexes 37 to 39 of the whole table, after the 1 global and 36 device slots.
typedef struct _zes_driver_dditable_t {
  zes_pfnDriverEventListen_t pfnEventListen;
  zes_pfnDriverEventListenEx_t pfnEventListenEx;
  zes_pfnDriverGet_t pfnGet;
} zes_driver_dditable_t;

typedef ze_result_t (*zes_pfnGetDriverProcAddrTable_t)(ze_api_version_t version, zes_driver_dditable_t* pDdiTable);

// Overclock sub-table (9 slots), filled by zesGetOverclockProcAddrTable.
typedef ze_result_t (*zes_pfnOverclockGetDomainProperties_t)(zes_overclock_handle_t hDomainHandle, zes_overclock_properties_t* pDomainProperties);
typedef ze_result_t (*zes_pfnOverclockGetDomainVFProperties_t)(zes_overclock_handle_t hDomainHandle, zes_vf_property_t* pVFProperties);
// The domain comes from the handle and the control is chosen by number, so one handle serves
// several controls. Query the properties first to learn what pfnSetControlUserValue can accept for
// that control.
typedef ze_result_t (*zes_pfnOverclockGetDomainControlProperties_t)(zes_overclock_handle_t hDomainHandle, zes_overclock_control_t DomainControl, zes_control_property_t* pControlProperties);
typedef ze_result_t (*zes_pfnOverclockGetControlCurrentValue_t)(zes_overclock_handle_t hDomainHandle, zes_overclock_control_t DomainControl, double* pValue);
// Has exactly the signature of pfnGetControlCurrentValue, so exchanging the two slots would
// compile and pass the size check. The difference shows after a set that has not yet taken effect:
// this one reports the waiting value, the other the value in force.
typedef ze_result_t (*zes_pfnOverclockGetControlPendingValue_t)(zes_overclock_handle_t hDomainHandle, zes_overclock_control_t DomainControl, double* pValue);
// pValue is a double passed by value, not a pointer, so the caller's variable is never written.
// What comes back is *pPendingAction, which tells what is still required before the new value
// applies.
typedef ze_result_t (*zes_pfnOverclockSetControlUserValue_t)(zes_overclock_handle_t hDomainHandle, zes_overclock_control_t DomainControl, double pValue, zes_pending_action_t* pPendingAction);
typedef ze_result_t (*zes_pfnOverclockGetControlState_t)(zes_overclock_handle_t hDomainHandle, zes_overclock_control_t DomainControl, zes_control_state_t* pControlState, zes_pending_action_t* pPendingAction);
typedef ze_result_t (*zes_pfnOverclockGetVFPointValues_t)(zes_overclock_handle_t hDomainHandle, zes_vf_type_t VFType, zes_vf_array_type_t VFArrayType, uint32_t PointIndex, uint32_t* PointValue);
// Not a mirror of pfnGetVFPointValues: it has no array type argument and takes PointValue by
// value. VFType, PointIndex and PointValue are all 32-bit integers, so the compiler does not
// notice a wrong order.
typedef ze_result_t (*zes_pfnOverclockSetVFPointValues_t)(zes_overclock_handle_t hDomainHandle, zes_vf_type_t VFType, uint32_t PointIndex, uint32_t PointValue);

// Its members take zes_overclock_handle_t throughout. The older-style overclock calls on a
// frequency handle are the pfnOc slots of the Frequency group, and the two sets cannot share a
// handle.
typedef struct _zes_overclock_dditable_t {
  zes_pfnOverclockGetDomainProperties_t pfnGetDomainProperties;
  zes_pfnOverclockGetDomainVFProperties_t pfnGetDomainVFProperties;
  zes_pfnOverclockGetDomainControlProperties_t pfnGetDomainControlProperties;
  zes_pfnOverclockGetControlCurrentValue_t pfnGetControlCurrentValue;
  zes_pfnOverclockGetControlPendingValue_t pfnGetControlPendingValue;
  zes_pfnOverclockSetControlUserValue_t pfnSetControlUserValue;
  zes_pfnOverclockGetControlState_t pfnGetControlState;
  zes_pfnOverclockGetVFPointValues_t pfnGetVFPointValues;
  zes_pfnOverclockSetVFPointValues_t pfnSetVFPointValues;
} zes_overclock_dditable_t;

typedef ze_result_t (*zes_pfnGetOverclockProcAddrTable_t)(ze_api_version_t version, zes_overclock_dditable_t* pDdiTable);

// Scheduler sub-table (8 slots), filled by zesGetSchedulerProcAddrTable.
typedef ze_result_t (*zes_pfnSchedulerGetProperties_t)(zes_sched_handle_t hScheduler, zes_sched_properties_t* pProperties);
typedef ze_result_t (*zes_pfnSchedulerGetCurrentMode_t)(zes_sched_handle_t hScheduler, zes_sched_mode_t* pMode);
// getDefaults picks what is read into pConfig: zero asks for the settings in use, non-zero for the
// default ones. Reading the defaults changes nothing; to restore them, pass the result to
// pfnSetTimeoutMode.
typedef ze_result_t (*zes_pfnSchedulerGetTimeoutModeProperties_t)(zes_sched_handle_t hScheduler, ze_bool_t getDefaults, zes_sched_timeout_properties_t* pConfig);
typedef ze_result_t (*zes_pfnSchedulerGetTimesliceModeProperties_t)(zes_sched_handle_t hScheduler, ze_bool_t getDefaults, zes_sched_timeslice_properties_t* pConfig);
// pProperties is the input although it lacks const. *pNeedReload is a separate output: success
// with a non-zero flag means that the mode was accepted but the driver must be reloaded before it
// applies.
typedef ze_result_t (*zes_pfnSchedulerSetTimeoutMode_t)(zes_sched_handle_t hScheduler, zes_sched_timeout_properties_t* pProperties, ze_bool_t* pNeedReload);
typedef ze_result_t (*zes_pfnSchedulerSetTimesliceMode_t)(zes_sched_handle_t hScheduler, zes_sched_timeslice_properties_t* pProperties, ze_bool_t* pNeedReload);
typedef ze_result_t (*zes_pfnSchedulerSetExclusiveMode_t)(zes_sched_handle_t hScheduler, ze_bool_t* pNeedReload);
// Shares its signature with pfnSetExclusiveMode, so a mix-up between the two compiles and puts the
// scheduler in the wrong mode. Neither takes settings, unlike the timeout and timeslice setters.
typedef ze_result_t (*zes_pfnSchedulerSetComputeUnitDebugMode_t)(zes_sched_handle_t hScheduler, ze_bool_t* pNeedReload);

// Reading the mode is one call but setting it takes four, one per mode, because the modes need
// different settings. Choosing a mode therefore means choosing a slot, not passing a
// zes_sched_mode_t.
typedef struct _zes_scheduler_dditable_t {
  zes_pfnSchedulerGetProperties_t pfnGetProperties;
  zes_pfnSchedulerGetCurrentMode_t pfnGetCurrentMode;
  zes_pfnSchedulerGetTimeoutModeProperties_t pfnGetTimeoutModeProperties;
  zes_pfnSchedulerGetTimesliceModeProperties_t pfnGetTimesliceModeProperties;
  zes_pfnSchedulerSetTimeoutMode_t pfnSetTimeoutMode;
  zes_pfnSchedulerSetTimesliceMode_t pfnSetTimesliceMode;
  zes_pfnSchedulerSetExclusiveMode_t pfnSetExclusiveMode;
  zes_pfnSchedulerSetComputeUnitDebugMode_t pfnSetComputeUnitDebugMode;
} zes_scheduler_dditable_t;

typedef ze_result_t (*zes_pfnGetSchedulerProcAddrTable_t)(ze_api_version_t version, zes_scheduler_dditable_t* pDdiTable);

// PerformanceFactor sub-table (3 slots), filled by zesGetPerformanceFactorProcAddrTable.
typedef ze_result_t (*zes_pfnPerformanceFactorGetProperties_t)(zes_perf_handle_t hPerf, zes_perf_properties_t* pProperties);
typedef ze_result_t (*zes_pfnPerformanceFactorGetConfig_t)(zes_perf_handle_t hPerf, double* pFactor);
// The factor goes in by value, and the signature has no output for what was applied. A caller that
// needs the effective number has to read it back with pfnGetConfig.
typedef ze_result_t (*zes_pfnPerformanceFactorSetConfig_t)(zes_perf_handle_t hPerf, double factor);

typedef struct _zes_performance_factor_dditable_t {
  zes_pfnPerformanceFactorGetProperties_t pfnGetProperties;
  zes_pfnPerformanceFactorGetConfig_t pfnGetConfig;
  zes_pfnPerformanceFactorSetConfig_t pfnSetConfig;
} zes_performance_factor_dditable_t;

typedef ze_result_t (*zes_pfnGetPerformanceFactorProcAddrTable_t)(ze_api_version_t version, zes_performance_factor_dditable_t* pDdiTable);

// Power sub-table (8 slots), filled by zesGetPowerProcAddrTable.
typedef ze_result_t (*zes_pfnPowerGetProperties_t)(zes_pwr_handle_t hPower, zes_power_properties_t* pProperties);
// Supplies a running energy counter, not a power reading. Average power comes from two samples:
// the difference in energy divided by the difference in time.
typedef ze_result_t (*zes_pfnPowerGetEnergyCounter_t)(zes_pwr_handle_t hPower, zes_power_energy_counter_t* pEnergy);
// Fetches three kinds of limit in one call, each through a pointer to its own type, so the
// compiler catches a wrong order.
typedef ze_result_t (*zes_pfnPowerGetLimits_t)(zes_pwr_handle_t hPower, zes_power_sustained_limit_t* pSustained, zes_power_burst_limit_t* pBurst, zes_power_peak_limit_t* pPeak);
typedef ze_result_t (*zes_pfnPowerSetLimits_t)(zes_pwr_handle_t hPower, const zes_power_sustained_limit_t* pSustained, const zes_power_burst_limit_t* pBurst, const zes_power_peak_limit_t* pPeak);
typedef ze_result_t (*zes_pfnPowerGetEnergyThreshold_t)(zes_pwr_handle_t hPower, zes_energy_threshold_t* pThreshold);
// Not symmetrical with the getter: pfnGetEnergyThreshold fills a struct, while this takes just the
// number as a double.
typedef ze_result_t (*zes_pfnPowerSetEnergyThreshold_t)(zes_pwr_handle_t hPower, double threshold);
typedef ze_result_t (*zes_pfnPowerGetLimitsExt_t)(zes_pwr_handle_t hPower, uint32_t* pCount, zes_power_limit_ext_desc_t* pSustained);
// Its signature is identical to that of pfnGetLimitsExt, though here the array is input. pCount
// stays a pointer even for setting, so the caller needs a variable for it. Swapping these two
// slots would turn a read into a write without any compile error.
typedef ze_result_t (*zes_pfnPowerSetLimitsExt_t)(zes_pwr_handle_t hPower, uint32_t* pCount, zes_power_limit_ext_desc_t* pSustained);

// Holds the three-limit calls and the extended list calls side by side, so both ways of handling
// limits work on the same zes_pwr_handle_t.
typedef struct _zes_power_dditable_t {
  zes_pfnPowerGetProperties_t pfnGetProperties;
  zes_pfnPowerGetEnergyCounter_t pfnGetEnergyCounter;
  zes_pfnPowerGetLimits_t pfnGetLimits;
  zes_pfnPowerSetLimits_t pfnSetLimits;
  zes_pfnPowerGetEnergyThreshold_t pfnGetEnergyThreshold;
  zes_pfnPowerSetEnergyThreshold_t pfnSetEnergyThreshold;
  zes_pfnPowerGetLimitsExt_t pfnGetLimitsExt;
  zes_pfnPowerSetLimitsExt_t pfnSetLimitsExt;
} zes_power_dditable_t;

typedef ze_result_t (*zes_pfnGetPowerProcAddrTable_t)(ze_api_version_t version, zes_power_dditable_t* pDdiTable);

// Frequency sub-table (17 slots), filled by zesGetFrequencyProcAddrTable.
typedef ze_result_t (*zes_pfnFrequencyGetProperties_t)(zes_freq_handle_t hFrequency, zes_freq_properties_t* pProperties);
// phFrequency receives an array of doubles, not handles. It follows the two-step count: ask with
// *pCount at 0, allocate that many doubles, then call again.
typedef ze_result_t (*zes_pfnFrequencyGetAvailableClocks_t)(zes_freq_handle_t hFrequency, uint32_t* pCount, double* phFrequency);
typedef ze_result_t (*zes_pfnFrequencyGetRange_t)(zes_freq_handle_t hFrequency, zes_freq_range_t* pLimits);
// Takes both ends of the range in one struct, so they change together. To move just one end, read
// the range with pfnGetRange, edit that field and pass the struct back.
typedef ze_result_t (*zes_pfnFrequencySetRange_t)(zes_freq_handle_t hFrequency, const zes_freq_range_t* pLimits);
typedef ze_result_t (*zes_pfnFrequencyGetState_t)(zes_freq_handle_t hFrequency, zes_freq_state_t* pState);
typedef ze_result_t (*zes_pfnFrequencyGetThrottleTime_t)(zes_freq_handle_t hFrequency, zes_freq_throttle_time_t* pThrottleTime);
typedef ze_result_t (*zes_pfnFrequencyOcGetCapabilities_t)(zes_freq_handle_t hFrequency, zes_oc_capabilities_t* pOcCapabilities);
typedef ze_result_t (*zes_pfnFrequencyOcGetFrequencyTarget_t)(zes_freq_handle_t hFrequency, double* pCurrentOcFrequency);
typedef ze_result_t (*zes_pfnFrequencyOcSetFrequencyTarget_t)(zes_freq_handle_t hFrequency, double CurrentOcFrequency);
typedef ze_result_t (*zes_pfnFrequencyOcGetVoltageTarget_t)(zes_freq_handle_t hFrequency, double* pCurrentVoltageTarget, double* pCurrentVoltageOffset);
// Two doubles by value, target first and offset second. Reversing them compiles, so the order must
// be checked by eye; pfnOcGetVoltageTarget returns them in the same order.
typedef ze_result_t (*zes_pfnFrequencyOcSetVoltageTarget_t)(zes_freq_handle_t hFrequency, double CurrentVoltageTarget, double CurrentVoltageOffset);
typedef ze_result_t (*zes_pfnFrequencyOcSetMode_t)(zes_freq_handle_t hFrequency, zes_oc_mode_t CurrentOcMode);
typedef ze_result_t (*zes_pfnFrequencyOcGetMode_t)(zes_freq_handle_t hFrequency, zes_oc_mode_t* pCurrentOcMode);
typedef ze_result_t (*zes_pfnFrequencyOcGetIccMax_t)(zes_freq_handle_t hFrequency, double* pOcIccMax);
typedef ze_result_t (*zes_pfnFrequencyOcSetIccMax_t)(zes_freq_handle_t hFrequency, double ocIccMax);
typedef ze_result_t (*zes_pfnFrequencyOcGetTjMax_t)(zes_freq_handle_t hFrequency, double* pOcTjMax);
typedef ze_result_t (*zes_pfnFrequencyOcSetTjMax_t)(zes_freq_handle_t hFrequency, double ocTjMax);

// Occupies indexes 68 to 84 of the whole table. Slots from pfnOcGetCapabilities onward deal with
// overclocking, and those before it with normal clock limits and state.
typedef struct _zes_frequency_dditable_t {
  zes_pfnFrequencyGetProperties_t pfnGetProperties;
  zes_pfnFrequencyGetAvailableClocks_t pfnGetAvailableClocks;
  zes_pfnFrequencyGetRange_t pfnGetRange;
  zes_pfnFrequencySetRange_t pfnSetRange;
  zes_pfnFrequencyGetState_t pfnGetState;
  zes_pfnFrequencyGetThrottleTime_t pfnGetThrottleTime;
  zes_pfnFrequencyOcGetCapabilities_t pfnOcGetCapabilities;
  zes_pfnFrequencyOcGetFrequencyTarget_t pfnOcGetFrequencyTarget;
  zes_pfnFrequencyOcSetFrequencyTarget_t pfnOcSetFrequencyTarget;
  zes_pfnFrequencyOcGetVoltageTarget_t pfnOcGetVoltageTarget;
  zes_pfnFrequencyOcSetVoltageTarget_t pfnOcSetVoltageTarget;
  // The setter precedes the getter here, the reverse of the other get and set pairs in this group.
  // Keep it so: rearranging them for symmetry would send a read to the set function while the size
  // check still passed.
  zes_pfnFrequencyOcSetMode_t pfnOcSetMode;
  zes_pfnFrequencyOcGetMode_t pfnOcGetMode;
  zes_pfnFrequencyOcGetIccMax_t pfnOcGetIccMax;
  zes_pfnFrequencyOcSetIccMax_t pfnOcSetIccMax;
  zes_pfnFrequencyOcGetTjMax_t pfnOcGetTjMax;
  zes_pfnFrequencyOcSetTjMax_t pfnOcSetTjMax;
} zes_frequency_dditable_t;

typedef ze_result_t (*zes_pfnGetFrequencyProcAddrTable_t)(ze_api_version_t version, zes_frequency_dditable_t* pDdiTable);

// Engine sub-table (2 slots), filled by zesGetEngineProcAddrTable.
typedef ze_result_t (*zes_pfnEngineGetProperties_t)(zes_engine_handle_t hEngine, zes_engine_properties_t* pProperties);
// Busy time is reported as accumulating counters, so one reading says little. Take two and divide
// the change in active time by the change in timestamp: 30 over 120 gives 25 percent.
typedef ze_result_t (*zes_pfnEngineGetActivity_t)(zes_engine_handle_t hEngine, zes_engine_stats_t* pStats);

typedef struct _zes_engine_dditable_t {
  zes_pfnEngineGetProperties_t pfnGetProperties;
  zes_pfnEngineGetActivity_t pfnGetActivity;
} zes_engine_dditable_t;

typedef ze_result_t (*zes_pfnGetEngineProcAddrTable_t)(ze_api_version_t version, zes_engine_dditable_t* pDdiTable);

// Standby sub-table (3 slots), filled by zesGetStandbyProcAddrTable.
typedef ze_result_t (*zes_pfnStandbyGetProperties_t)(zes_standby_handle_t hStandby, zes_standby_properties_t* pProperties);
typedef ze_result_t (*zes_pfnStandbyGetMode_t)(zes_standby_handle_t hStandby, zes_standby_promo_mode_t* pMode);
// Takes the mode by value where pfnGetMode needs a pointer, so the pair cannot be confused at a
// call.
typedef ze_result_t (*zes_pfnStandbySetMode_t)(zes_standby_handle_t hStandby, zes_standby_promo_mode_t mode);

typedef struct _zes_standby_dditable_t {
  zes_pfnStandbyGetProperties_t pfnGetProperties;
  zes_pfnStandbyGetMode_t pfnGetMode;
  zes_pfnStandbySetMode_t pfnSetMode;
} zes_standby_dditable_t;

typedef ze_result_t (*zes_pfnGetStandbyProcAddrTable_t)(ze_api_version_t version, zes_standby_dditable_t* pDdiTable);

// Firmware sub-table (2 slots), filled by zesGetFirmwareProcAddrTable.
typedef ze_result_t (*zes_pfnFirmwareGetProperties_t)(zes_firmware_handle_t hFirmware, zes_firmware_properties_t* pProperties);
// The length is 32-bit, so a size_t from a file is cut to its low half: 0x100000010 would arrive
// as 16. Check the range before calling. pImage is not const, so a read-only buffer needs a cast.
typedef ze_result_t (*zes_pfnFirmwareFlash_t)(zes_firmware_handle_t hFirmware, void* pImage, uint32_t size);

// Indexes 90 and 91 of the whole table. Swapping these two would turn a property query into a
// flash call, and the size check would not notice.
typedef struct _zes_firmware_dditable_t {
  zes_pfnFirmwareGetProperties_t pfnGetProperties;
  zes_pfnFirmwareFlash_t pfnFlash;
} zes_firmware_dditable_t;

typedef ze_result_t (*zes_pfnGetFirmwareProcAddrTable_t)(ze_api_version_t version, zes_firmware_dditable_t* pDdiTable);

// Memory sub-table (3 slots), filled by zesGetMemoryProcAddrTable.
typedef ze_result_t (*zes_pfnMemoryGetProperties_t)(zes_mem_handle_t hMemory, zes_mem_properties_t* pProperties);
typedef ze_result_t (*zes_pfnMemoryGetState_t)(zes_mem_handle_t hMemory, zes_mem_state_t* pState);
// Bandwidth comes from counters, as engine activity does, so a rate needs two samples and the time
// between them; pfnGetState describes the present moment instead.
typedef ze_result_t (*zes_pfnMemoryGetBandwidth_t)(zes_mem_handle_t hMemory, zes_mem_bandwidth_t* pBandwidth);

typedef struct _zes_memory_dditable_t {
  zes_pfnMemoryGetProperties_t pfnGetProperties;
  zes_pfnMemoryGetState_t pfnGetState;
  zes_pfnMemoryGetBandwidth_t pfnGetBandwidth;
} zes_memory_dditable_t;

typedef ze_result_t (*zes_pfnGetMemoryProcAddrTable_t)(ze_api_version_t version, zes_memory_dditable_t* pDdiTable);

// FabricPort sub-table (7 slots), filled by zesGetFabricPortProcAddrTable.
typedef ze_result_t (*zes_pfnFabricPortGetProperties_t)(zes_fabric_port_handle_t hPort, zes_fabric_port_properties_t* pProperties);
typedef ze_result_t (*zes_pfnFabricPortGetLinkType_t)(zes_fabric_port_handle_t hPort, zes_fabric_link_type_t* pLinkType);
typedef ze_result_t (*zes_pfnFabricPortGetConfig_t)(zes_fabric_port_handle_t hPort, zes_fabric_port_config_t* pConfig);
// The const pointer marks the configuration as input, in contrast to pfnGetConfig, which fills the
// same struct type. Reading, editing and writing back preserves the fields the caller does not
// mean to change.
typedef ze_result_t (*zes_pfnFabricPortSetConfig_t)(zes_fabric_port_handle_t hPort, const zes_fabric_port_config_t* pConfig);
typedef ze_result_t (*zes_pfnFabricPortGetState_t)(zes_fabric_port_handle_t hPort, zes_fabric_port_state_t* pState);
typedef ze_result_t (*zes_pfnFabricPortGetThroughput_t)(zes_fabric_port_handle_t hPort, zes_fabric_port_throughput_t* pThroughput);
typedef ze_result_t (*zes_pfnFabricPortGetFabricErrorCounters_t)(zes_fabric_port_handle_t hPort, zes_fabric_port_error_counters_t* pErrors);

// Spans indexes 95 to 101. Its handles come from pfnEnumFabricPorts and have a type of their own,
// unrelated to the fabric vertex and edge handles of the core API.
typedef struct _zes_fabric_port_dditable_t {
  zes_pfnFabricPortGetProperties_t pfnGetProperties;
  zes_pfnFabricPortGetLinkType_t pfnGetLinkType;
  zes_pfnFabricPortGetConfig_t pfnGetConfig;
  zes_pfnFabricPortSetConfig_t pfnSetConfig;
  zes_pfnFabricPortGetState_t pfnGetState;
  zes_pfnFabricPortGetThroughput_t pfnGetThroughput;
  zes_pfnFabricPortGetFabricErrorCounters_t pfnGetFabricErrorCounters;
} zes_fabric_port_dditable_t;

typedef ze_result_t (*zes_pfnGetFabricPortProcAddrTable_t)(ze_api_version_t version, zes_fabric_port_dditable_t* pDdiTable);

// Temperature sub-table (4 slots), filled by zesGetTemperatureProcAddrTable.
typedef ze_result_t (*zes_pfnTemperatureGetProperties_t)(zes_temp_handle_t hTemperature, zes_temp_properties_t* pProperties);
typedef ze_result_t (*zes_pfnTemperatureGetConfig_t)(zes_temp_handle_t hTemperature, zes_temp_config_t* pConfig);
typedef ze_result_t (*zes_pfnTemperatureSetConfig_t)(zes_temp_handle_t hTemperature, const zes_temp_config_t* pConfig);
// Writes a bare double, whereas most groups report state through a struct. The value is meaningful
// only if the call returned success.
typedef ze_result_t (*zes_pfnTemperatureGetState_t)(zes_temp_handle_t hTemperature, double* pTemperature);

// Indexes 102 to 105. The configuration slots concern the sensor's thresholds and events, while
// the reading itself comes from pfnGetState.
typedef struct _zes_temperature_dditable_t {
  zes_pfnTemperatureGetProperties_t pfnGetProperties;
  zes_pfnTemperatureGetConfig_t pfnGetConfig;
  zes_pfnTemperatureSetConfig_t pfnSetConfig;
  zes_pfnTemperatureGetState_t pfnGetState;
} zes_temperature_dditable_t;

typedef ze_result_t (*zes_pfnGetTemperatureProcAddrTable_t)(ze_api_version_t version, zes_temperature_dditable_t* pDdiTable);

// Psu sub-table (2 slots), filled by zesGetPsuProcAddrTable.
typedef ze_result_t (*zes_pfnPsuGetProperties_t)(zes_psu_handle_t hPsu, zes_psu_properties_t* pProperties);
// Takes no units or flags; the caller's struct receives the whole state at once.
typedef ze_result_t (*zes_pfnPsuGetState_t)(zes_psu_handle_t hPsu, zes_psu_state_t* pState);

typedef struct _zes_psu_dditable_t {
  zes_pfnPsuGetProperties_t pfnGetProperties;
  zes_pfnPsuGetState_t pfnGetState;
} zes_psu_dditable_t;

typedef ze_result_t (*zes_pfnGetPsuProcAddrTable_t)(ze_api_version_t version, zes_psu_dditable_t* pDdiTable);

// Fan sub-table (6 slots), filled by zesGetFanProcAddrTable.
typedef ze_result_t (*zes_pfnFanGetProperties_t)(zes_fan_handle_t hFan, zes_fan_properties_t* pProperties);
typedef ze_result_t (*zes_pfnFanGetConfig_t)(zes_fan_handle_t hFan, zes_fan_config_t* pConfig);
// Needs nothing but the handle, since it returns the fan to its default control. It is the way
// back after pfnSetFixedSpeedMode or pfnSetSpeedTableMode.
typedef ze_result_t (*zes_pfnFanSetDefaultMode_t)(zes_fan_handle_t hFan);
typedef ze_result_t (*zes_pfnFanSetFixedSpeedMode_t)(zes_fan_handle_t hFan, const zes_fan_speed_t* speed);
// Passes a table of temperature and speed pairs, so the fan follows the temperature;
// pfnSetFixedSpeedMode instead holds one speed. Each of the three mode setters replaces the mode
// chosen before.
typedef ze_result_t (*zes_pfnFanSetSpeedTableMode_t)(zes_fan_handle_t hFan, const zes_fan_speed_table_t* speedTable);
// The caller chooses the units, so the same fan can give a different number for each choice. The
// result is signed because -1 stands for a speed that cannot be measured; test for it before doing
// arithmetic.
typedef ze_result_t (*zes_pfnFanGetState_t)(zes_fan_handle_t hFan, zes_fan_speed_units_t units, int32_t* pSpeed);

typedef struct _zes_fan_dditable_t {
  zes_pfnFanGetProperties_t pfnGetProperties;
  zes_pfnFanGetConfig_t pfnGetConfig;
  zes_pfnFanSetDefaultMode_t pfnSetDefaultMode;
  zes_pfnFanSetFixedSpeedMode_t pfnSetFixedSpeedMode;
  zes_pfnFanSetSpeedTableMode_t pfnSetSpeedTableMode;
  zes_pfnFanGetState_t pfnGetState;
} zes_fan_dditable_t;

typedef ze_result_t (*zes_pfnGetFanProcAddrTable_t)(ze_api_version_t version, zes_fan_dditable_t* pDdiTable);

// Led sub-table (4 slots), filled by zesGetLedProcAddrTable.
typedef ze_result_t (*zes_pfnLedGetProperties_t)(zes_led_handle_t hLed, zes_led_properties_t* pProperties);
typedef ze_result_t (*zes_pfnLedGetState_t)(zes_led_handle_t hLed, zes_led_state_t* pState);
// Switches the light with a plain flag, whereas pfnGetState returns a struct. Colour is set
// separately through pfnSetColor.
typedef ze_result_t (*zes_pfnLedSetState_t)(zes_led_handle_t hLed, ze_bool_t enable);
typedef ze_result_t (*zes_pfnLedSetColor_t)(zes_led_handle_t hLed, const zes_led_color_t* pColor);

typedef struct _zes_led_dditable_t {
  zes_pfnLedGetProperties_t pfnGetProperties;
  zes_pfnLedGetState_t pfnGetState;
  zes_pfnLedSetState_t pfnSetState;
  zes_pfnLedSetColor_t pfnSetColor;
} zes_led_dditable_t;

typedef ze_result_t (*zes_pfnGetLedProcAddrTable_t)(ze_api_version_t version, zes_led_dditable_t* pDdiTable);

// Ras sub-table (4 slots), filled by zesGetRasProcAddrTable.
typedef ze_result_t (*zes_pfnRasGetProperties_t)(zes_ras_handle_t hRas, zes_ras_properties_t* pProperties);
typedef ze_result_t (*zes_pfnRasGetConfig_t)(zes_ras_handle_t hRas, zes_ras_config_t* pConfig);
typedef ze_result_t (*zes_pfnRasSetConfig_t)(zes_ras_handle_t hRas, const zes_ras_config_t* pConfig);
// A read with clear non-zero also resets the counters. If one tool reads 5 errors and clears, the
// next reader starts again from 0, so monitors sharing a device should pass 0 unless one of them
// owns the reset.
typedef ze_result_t (*zes_pfnRasGetState_t)(zes_ras_handle_t hRas, ze_bool_t clear, zes_ras_state_t* pState);

// Indexes 118 to 121. Each handle from pfnEnumRasErrorSets stands for one set of errors, so a full
// picture of a device needs a call per handle.
typedef struct _zes_ras_dditable_t {
  zes_pfnRasGetProperties_t pfnGetProperties;
  zes_pfnRasGetConfig_t pfnGetConfig;
  zes_pfnRasSetConfig_t pfnSetConfig;
  zes_pfnRasGetState_t pfnGetState;
} zes_ras_dditable_t;

typedef ze_result_t (*zes_pfnGetRasProcAddrTable_t)(ze_api_version_t version, zes_ras_dditable_t* pDdiTable);

// Diagnostics sub-table (3 slots), filled by zesGetDiagnosticsProcAddrTable.
typedef ze_result_t (*zes_pfnDiagnosticsGetProperties_t)(zes_diag_handle_t hDiagnostics, zes_diag_properties_t* pProperties);
typedef ze_result_t (*zes_pfnDiagnosticsGetTests_t)(zes_diag_handle_t hDiagnostics, uint32_t* pCount, zes_diag_test_t* pTests);
// Both ends of the range are included, so 2 and 5 run four tests, and one result covers them
// together. To find which test failed, run them singly with equal start and end. The indexes come
// from the entries that pfnGetTests returns.
typedef ze_result_t (*zes_pfnDiagnosticsRunTests_t)(zes_diag_handle_t hDiagnostics, uint32_t startIndex, uint32_t endIndex, zes_diag_result_t* pResult);

// The last group, at indexes 122 to 124, so a slot added here moves no other group but still
// changes the total.
typedef struct _zes_diagnostics_dditable_t {
  zes_pfnDiagnosticsGetProperties_t pfnGetProperties;
  zes_pfnDiagnosticsGetTests_t pfnGetTests;
  zes_pfnDiagnosticsRunTests_t pfnRunTests;
} zes_diagnostics_dditable_t;

typedef ze_result_t (*zes_pfnGetDiagnosticsProcAddrTable_t)(ze_api_version_t version, zes_diagnostics_dditable_t* pDdiTable);

// The whole table, sub-tables in their published order.
typedef struct _zes_dditable_t {
  // Embedded by value, as are the other groups, so the whole is one unbroken run of pointers
  // without indirection. This one holds index 0.
  zes_global_dditable_t Global;
  // Starts at index 1, byte 8 with 8-byte pointers. Being the largest group, it pushes Driver to
  // index 37, byte 296.
  zes_device_dditable_t Device;
  zes_driver_dditable_t Driver;
  zes_overclock_dditable_t Overclock;
  zes_scheduler_dditable_t Scheduler;
  zes_performance_factor_dditable_t PerformanceFactor;
  zes_power_dditable_t Power;
  // Starts at index 68, the sum of the slots before it: 1 + 36 + 3 + 9 + 8 + 3 + 8. Adding a slot
  // to an earlier group moves this and everything after it.
  zes_frequency_dditable_t Frequency;
  zes_engine_dditable_t Engine;
  zes_standby_dditable_t Standby;
  zes_firmware_dditable_t Firmware;
  zes_memory_dditable_t Memory;
  zes_fabric_port_dditable_t FabricPort;
  zes_temperature_dditable_t Temperature;
  zes_psu_dditable_t Psu;
  zes_fan_dditable_t Fan;
  zes_led_dditable_t Led;
  zes_ras_dditable_t Ras;
  // Starts at index 122, and its three slots bring the total to 125.
  zes_diagnostics_dditable_t Diagnostics;
} zes_dditable_t;

// With 8-byte pointers the table is 1000 bytes. The check sees only the sum, so a slot lost in one
// group and gained in another still passes, as does any reordering. When changing a group, compare
// its members one by one as well.
static_assert(sizeof(zes_dditable_t) == 125 * sizeof(void*), "zes table must have 125 slots");
// clang-format on

}  // extern "C"
