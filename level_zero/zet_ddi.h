// Tools dispatch table of Level Zero 1.5 ("zet"): 13 sub-tables, 40 slots in published order.
//
// The system calls none of these; the loader fills the table and routes it for the layers.
#pragma once

#include "level_zero/ze_structs.h"

extern "C" {

// Tools functions take the core objects.
typedef ze_driver_handle_t zet_driver_handle_t;
// These are plain aliases, so a core handle passes to a tools function without a cast. The
// compiler sees one type under both names, which means overloads or template specializations
// cannot tell the two apart.
typedef ze_device_handle_t zet_device_handle_t;
typedef ze_context_handle_t zet_context_handle_t;
typedef ze_command_list_handle_t zet_command_list_handle_t;
typedef ze_module_handle_t zet_module_handle_t;
typedef ze_kernel_handle_t zet_kernel_handle_t;

// A hardware thread, passed by value to the debug functions.
typedef struct _ze_device_thread_t {
  // Four 32-bit words with no padding make 16 bytes. Because the struct is passed by value, its
  // size and field order belong to the calling convention of every debug function that takes a
  // thread. Adding, removing or reordering a field changes how arguments reach the driver, even
  // though the table keeps its size.
  uint32_t slice;
  uint32_t subslice;
  uint32_t eu;
  uint32_t thread;
} ze_device_thread_t;

// Opaque handles of this table.
typedef struct _zet_metric_group_handle_t* zet_metric_group_handle_t;
// Each handle points to its own struct tag that is never defined here. Passing a streamer where a
// query is expected therefore fails to compile, and nothing can dereference a handle by accident.
typedef struct _zet_metric_streamer_handle_t* zet_metric_streamer_handle_t;
typedef struct _zet_metric_query_handle_t* zet_metric_query_handle_t;
typedef struct _zet_metric_handle_t* zet_metric_handle_t;
typedef struct _zet_metric_query_pool_handle_t* zet_metric_query_pool_handle_t;
typedef struct _zet_tracer_exp_handle_t* zet_tracer_exp_handle_t;
typedef struct _zet_debug_session_handle_t* zet_debug_session_handle_t;

// Enumerations and bit sets that pass by value or through a pointer: 32-bit words.
typedef uint32_t zet_metric_group_calculation_type_t;
// Both names stand for the same uint32_t, so the compiler accepts one in place of the other, and
// any 32-bit value can pass through unchanged, including one this header has no name for.
typedef uint32_t zet_module_debug_info_format_t;

// Structures that only pass through the loader; nothing in the system reads their fields.
typedef struct _zet_device_debug_properties_t zet_device_debug_properties_t;
// An incomplete type can be pointed to but not created, copied or measured with sizeof. Code that
// needs to look inside one of these has to define the struct under the same tag first.
typedef struct _zet_profile_properties_t zet_profile_properties_t;
typedef struct _zet_metric_group_properties_t zet_metric_group_properties_t;
typedef struct _zet_typed_value_t zet_typed_value_t;
typedef struct _zet_metric_properties_t zet_metric_properties_t;
typedef struct _zet_metric_streamer_desc_t zet_metric_streamer_desc_t;
typedef struct _zet_metric_query_pool_desc_t zet_metric_query_pool_desc_t;
typedef struct _zet_tracer_exp_desc_t zet_tracer_exp_desc_t;
typedef struct _zet_core_callbacks_t zet_core_callbacks_t;
typedef struct _zet_debug_config_t zet_debug_config_t;
typedef struct _zet_debug_event_t zet_debug_event_t;
typedef struct _zet_debug_memory_space_desc_t zet_debug_memory_space_desc_t;
typedef struct _zet_debug_regset_properties_t zet_debug_regset_properties_t;

// clang-format off
// Device sub-table (1 slots), filled by zetGetDeviceProcAddrTable.
typedef ze_result_t (*zet_pfnDeviceGetDebugProperties_t)(zet_device_handle_t hDevice, zet_device_debug_properties_t* pDebugProperties);

// A sub-table holds function pointers and nothing else, in a fixed order. A slot is found by its
// position, not its name, so a new entry in the middle would shift all those after it.
typedef struct _zet_device_dditable_t {
  zet_pfnDeviceGetDebugProperties_t pfnGetDebugProperties;
} zet_device_dditable_t;

// The version travels beside the pointer because the sub-table has no size or version field of its
// own. The caller owns the storage and the callee writes into it, so both sides must agree on the
// layout before the call.
typedef ze_result_t (*zet_pfnGetDeviceProcAddrTable_t)(ze_api_version_t version, zet_device_dditable_t* pDdiTable);

// Context sub-table (1 slots), filled by zetGetContextProcAddrTable.
typedef ze_result_t (*zet_pfnContextActivateMetricGroups_t)(zet_context_handle_t hContext, zet_device_handle_t hDevice, uint32_t count, zet_metric_group_handle_t* phMetricGroups);

// The only slot takes a count with an array of metric groups, so one call names the whole set for
// a device within a context.
typedef struct _zet_context_dditable_t {
  zet_pfnContextActivateMetricGroups_t pfnActivateMetricGroups;
} zet_context_dditable_t;

typedef ze_result_t (*zet_pfnGetContextProcAddrTable_t)(ze_api_version_t version, zet_context_dditable_t* pDdiTable);

// CommandList sub-table (4 slots), filled by zetGetCommandListProcAddrTable.
typedef ze_result_t (*zet_pfnCommandListAppendMetricStreamerMarker_t)(zet_command_list_handle_t hCommandList, zet_metric_streamer_handle_t hMetricStreamer, uint32_t value);
typedef ze_result_t (*zet_pfnCommandListAppendMetricQueryBegin_t)(zet_command_list_handle_t hCommandList, zet_metric_query_handle_t hMetricQuery);
// The end of a query carries the event parameters, while the begin takes only the list and the
// query. numWaitEvents gives the length of phWaitEvents, and hSignalEvent is a single handle
// outside that count.
typedef ze_result_t (*zet_pfnCommandListAppendMetricQueryEnd_t)(zet_command_list_handle_t hCommandList, zet_metric_query_handle_t hMetricQuery, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*zet_pfnCommandListAppendMetricMemoryBarrier_t)(zet_command_list_handle_t hCommandList);

// These four slots follow Device and Context, one slot each, so they take positions 2 to 5 of the
// whole table, counting from 0.
typedef struct _zet_command_list_dditable_t {
  zet_pfnCommandListAppendMetricStreamerMarker_t pfnAppendMetricStreamerMarker;
  zet_pfnCommandListAppendMetricQueryBegin_t pfnAppendMetricQueryBegin;
  zet_pfnCommandListAppendMetricQueryEnd_t pfnAppendMetricQueryEnd;
  zet_pfnCommandListAppendMetricMemoryBarrier_t pfnAppendMetricMemoryBarrier;
} zet_command_list_dditable_t;

typedef ze_result_t (*zet_pfnGetCommandListProcAddrTable_t)(ze_api_version_t version, zet_command_list_dditable_t* pDdiTable);

// Module sub-table (1 slots), filled by zetGetModuleProcAddrTable.
typedef ze_result_t (*zet_pfnModuleGetDebugInfo_t)(zet_module_handle_t hModule, zet_module_debug_info_format_t format, size_t* pSize, uint8_t* pDebugInfo);

// pSize is a pointer because the size goes both ways, by the usual Level Zero convention: a first
// call with zero asks for the size, and a second passes a buffer of that size. A layer that
// forwards the call must hand on the same pointer, or the caller never sees the answer.
typedef struct _zet_module_dditable_t {
  zet_pfnModuleGetDebugInfo_t pfnGetDebugInfo;
} zet_module_dditable_t;

typedef ze_result_t (*zet_pfnGetModuleProcAddrTable_t)(ze_api_version_t version, zet_module_dditable_t* pDdiTable);

// Kernel sub-table (1 slots), filled by zetGetKernelProcAddrTable.
typedef ze_result_t (*zet_pfnKernelGetProfileInfo_t)(zet_kernel_handle_t hKernel, zet_profile_properties_t* pProfileProperties);

typedef struct _zet_kernel_dditable_t {
  zet_pfnKernelGetProfileInfo_t pfnGetProfileInfo;
} zet_kernel_dditable_t;

typedef ze_result_t (*zet_pfnGetKernelProcAddrTable_t)(ze_api_version_t version, zet_kernel_dditable_t* pDdiTable);

// MetricGroup sub-table (3 slots), filled by zetGetMetricGroupProcAddrTable.
typedef ze_result_t (*zet_pfnMetricGroupGet_t)(zet_device_handle_t hDevice, uint32_t* pCount, zet_metric_group_handle_t* phMetricGroups);
typedef ze_result_t (*zet_pfnMetricGroupGetProperties_t)(zet_metric_group_handle_t hMetricGroup, zet_metric_group_properties_t* pProperties);
typedef ze_result_t (*zet_pfnMetricGroupCalculateMetricValues_t)(zet_metric_group_handle_t hMetricGroup, zet_metric_group_calculation_type_t type, size_t rawDataSize, const uint8_t* pRawData, uint32_t* pMetricValueCount, zet_typed_value_t* pMetricValues);

// Get lists the groups of a device, and the handles it yields are the input of the other two
// slots. CalculateMetricValues turns raw bytes into typed values: rawDataSize counts bytes, while
// pMetricValueCount counts elements of pMetricValues.
typedef struct _zet_metric_group_dditable_t {
  zet_pfnMetricGroupGet_t pfnGet;
  zet_pfnMetricGroupGetProperties_t pfnGetProperties;
  zet_pfnMetricGroupCalculateMetricValues_t pfnCalculateMetricValues;
} zet_metric_group_dditable_t;

typedef ze_result_t (*zet_pfnGetMetricGroupProcAddrTable_t)(ze_api_version_t version, zet_metric_group_dditable_t* pDdiTable);

// MetricGroupExp sub-table (1 slots), filled by zetGetMetricGroupExpProcAddrTable.
typedef ze_result_t (*zet_pfnMetricGroupCalculateMultipleMetricValuesExp_t)(zet_metric_group_handle_t hMetricGroup, zet_metric_group_calculation_type_t type, size_t rawDataSize, const uint8_t* pRawData, uint32_t* pSetCount, uint32_t* pTotalMetricValueCount, uint32_t* pMetricCounts, zet_typed_value_t* pMetricValues);

// Results for several sets come back in one flat array, with pMetricCounts giving the length of
// each set. With two sets of 3 and 5 values, the set count is 2, the total is 8, and the second
// set starts at index 3 of pMetricValues.
typedef struct _zet_metric_group_exp_dditable_t {
  zet_pfnMetricGroupCalculateMultipleMetricValuesExp_t pfnCalculateMultipleMetricValuesExp;
} zet_metric_group_exp_dditable_t;

typedef ze_result_t (*zet_pfnGetMetricGroupExpProcAddrTable_t)(ze_api_version_t version, zet_metric_group_exp_dditable_t* pDdiTable);

// Metric sub-table (2 slots), filled by zetGetMetricProcAddrTable.
typedef ze_result_t (*zet_pfnMetricGet_t)(zet_metric_group_handle_t hMetricGroup, uint32_t* pCount, zet_metric_handle_t* phMetrics);
typedef ze_result_t (*zet_pfnMetricGetProperties_t)(zet_metric_handle_t hMetric, zet_metric_properties_t* pProperties);

// Get starts from a metric group, not a device, so a caller first needs a group handle from the
// MetricGroup sub-table.
typedef struct _zet_metric_dditable_t {
  zet_pfnMetricGet_t pfnGet;
  zet_pfnMetricGetProperties_t pfnGetProperties;
} zet_metric_dditable_t;

typedef ze_result_t (*zet_pfnGetMetricProcAddrTable_t)(ze_api_version_t version, zet_metric_dditable_t* pDdiTable);

// MetricStreamer sub-table (3 slots), filled by zetGetMetricStreamerProcAddrTable.
typedef ze_result_t (*zet_pfnMetricStreamerOpen_t)(zet_context_handle_t hContext, zet_device_handle_t hDevice, zet_metric_group_handle_t hMetricGroup, zet_metric_streamer_desc_t* desc, ze_event_handle_t hNotificationEvent, zet_metric_streamer_handle_t* phMetricStreamer);
typedef ze_result_t (*zet_pfnMetricStreamerClose_t)(zet_metric_streamer_handle_t hMetricStreamer);
// Two different units limit a read: maxReportCount is in reports, and pRawDataSize is in bytes and
// passed by pointer so that the callee can change it.
typedef ze_result_t (*zet_pfnMetricStreamerReadData_t)(zet_metric_streamer_handle_t hMetricStreamer, uint32_t maxReportCount, size_t* pRawDataSize, uint8_t* pRawData);

typedef struct _zet_metric_streamer_dditable_t {
  // The descriptor arrives through a non-const pointer, unlike the one for a query pool, so a
  // caller should not assume it is unchanged after the call.
  zet_pfnMetricStreamerOpen_t pfnOpen;
  zet_pfnMetricStreamerClose_t pfnClose;
  zet_pfnMetricStreamerReadData_t pfnReadData;
} zet_metric_streamer_dditable_t;

typedef ze_result_t (*zet_pfnGetMetricStreamerProcAddrTable_t)(ze_api_version_t version, zet_metric_streamer_dditable_t* pDdiTable);

// MetricQueryPool sub-table (2 slots), filled by zetGetMetricQueryPoolProcAddrTable.
typedef ze_result_t (*zet_pfnMetricQueryPoolCreate_t)(zet_context_handle_t hContext, zet_device_handle_t hDevice, zet_metric_group_handle_t hMetricGroup, const zet_metric_query_pool_desc_t* desc, zet_metric_query_pool_handle_t* phMetricQueryPool);
typedef ze_result_t (*zet_pfnMetricQueryPoolDestroy_t)(zet_metric_query_pool_handle_t hMetricQueryPool);

// The pool is tied to a context, a device and a metric group when it is created. Queries take
// these from the pool, which is why creating a query needs just the pool and an index.
typedef struct _zet_metric_query_pool_dditable_t {
  zet_pfnMetricQueryPoolCreate_t pfnCreate;
  zet_pfnMetricQueryPoolDestroy_t pfnDestroy;
} zet_metric_query_pool_dditable_t;

typedef ze_result_t (*zet_pfnGetMetricQueryPoolProcAddrTable_t)(ze_api_version_t version, zet_metric_query_pool_dditable_t* pDdiTable);

// MetricQuery sub-table (4 slots), filled by zetGetMetricQueryProcAddrTable.
typedef ze_result_t (*zet_pfnMetricQueryCreate_t)(zet_metric_query_pool_handle_t hMetricQueryPool, uint32_t index, zet_metric_query_handle_t* phMetricQuery);
typedef ze_result_t (*zet_pfnMetricQueryDestroy_t)(zet_metric_query_handle_t hMetricQuery);
typedef ze_result_t (*zet_pfnMetricQueryReset_t)(zet_metric_query_handle_t hMetricQuery);
typedef ze_result_t (*zet_pfnMetricQueryGetData_t)(zet_metric_query_handle_t hMetricQuery, size_t* pRawDataSize, uint8_t* pRawData);

// A query is created from a pool handle and then used by its own handle alone. The same handle
// goes to the begin and end slots of the CommandList sub-table, and GetData later returns the raw
// bytes that the metric group slots calculate from.
typedef struct _zet_metric_query_dditable_t {
  zet_pfnMetricQueryCreate_t pfnCreate;
  zet_pfnMetricQueryDestroy_t pfnDestroy;
  zet_pfnMetricQueryReset_t pfnReset;
  zet_pfnMetricQueryGetData_t pfnGetData;
} zet_metric_query_dditable_t;

typedef ze_result_t (*zet_pfnGetMetricQueryProcAddrTable_t)(ze_api_version_t version, zet_metric_query_dditable_t* pDdiTable);

// TracerExp sub-table (5 slots), filled by zetGetTracerExpProcAddrTable.
typedef ze_result_t (*zet_pfnTracerCreate_t)(zet_context_handle_t hContext, const zet_tracer_exp_desc_t* desc, zet_tracer_exp_handle_t* phTracer);
typedef ze_result_t (*zet_pfnTracerDestroy_t)(zet_tracer_exp_handle_t hTracer);
typedef ze_result_t (*zet_pfnTracerSetPrologues_t)(zet_tracer_exp_handle_t hTracer, zet_core_callbacks_t* pCoreCbs);
// Prologues and epilogues share one callback struct type and one signature, so swapping the two
// slots would compile and run each callback at the wrong side of the call.
typedef ze_result_t (*zet_pfnTracerSetEpilogues_t)(zet_tracer_exp_handle_t hTracer, zet_core_callbacks_t* pCoreCbs);
typedef ze_result_t (*zet_pfnTracerSetEnabled_t)(zet_tracer_exp_handle_t hTracer, ze_bool_t enable);

// The function types here leave out the Exp that the sub-table name carries, whereas the
// MetricGroupExp slot keeps it. Search for the names without the suffix when looking for these
// slots.
typedef struct _zet_tracer_exp_dditable_t {
  zet_pfnTracerCreate_t pfnCreate;
  zet_pfnTracerDestroy_t pfnDestroy;
  zet_pfnTracerSetPrologues_t pfnSetPrologues;
  zet_pfnTracerSetEpilogues_t pfnSetEpilogues;
  zet_pfnTracerSetEnabled_t pfnSetEnabled;
} zet_tracer_exp_dditable_t;

typedef ze_result_t (*zet_pfnGetTracerExpProcAddrTable_t)(ze_api_version_t version, zet_tracer_exp_dditable_t* pDdiTable);

// Debug sub-table (12 slots), filled by zetGetDebugProcAddrTable.
typedef ze_result_t (*zet_pfnDebugAttach_t)(zet_device_handle_t hDevice, const zet_debug_config_t* config, zet_debug_session_handle_t* phDebug);
// Attach yields the session handle that the other debug slots need, apart from
// GetRegisterSetProperties, which takes a device. Detach consumes that handle, so it comes last.
typedef ze_result_t (*zet_pfnDebugDetach_t)(zet_debug_session_handle_t hDebug);
typedef ze_result_t (*zet_pfnDebugReadEvent_t)(zet_debug_session_handle_t hDebug, uint64_t timeout, zet_debug_event_t* event);
// ReadEvent fills an event that the caller owns, and this slot takes the same event back as const.
// The caller therefore has to keep the struct until it has acknowledged it.
typedef ze_result_t (*zet_pfnDebugAcknowledgeEvent_t)(zet_debug_session_handle_t hDebug, const zet_debug_event_t* event);
typedef ze_result_t (*zet_pfnDebugInterrupt_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread);
typedef ze_result_t (*zet_pfnDebugResume_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread);
typedef ze_result_t (*zet_pfnDebugReadMemory_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread, const zet_debug_memory_space_desc_t* desc, size_t size, void* buffer);
typedef ze_result_t (*zet_pfnDebugWriteMemory_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread, const zet_debug_memory_space_desc_t* desc, size_t size, const void* buffer);
typedef ze_result_t (*zet_pfnDebugGetRegisterSetProperties_t)(zet_device_handle_t hDevice, uint32_t* pCount, zet_debug_regset_properties_t* pRegisterSetProperties);
typedef ze_result_t (*zet_pfnDebugReadRegisters_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread, uint32_t type, uint32_t start, uint32_t count, void* pRegisterValues);
// The values pointer is not const although this is the write direction, while WriteMemory takes a
// const buffer. A wrapper stored in this slot must match the signature exactly, since function
// pointer types do not convert over a const difference.
typedef ze_result_t (*zet_pfnDebugWriteRegisters_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread, uint32_t type, uint32_t start, uint32_t count, void* pRegisterValues);
// Unlike GetRegisterSetProperties, this one asks through a session about one thread, so it can be
// called only once a session is attached.
typedef ze_result_t (*zet_pfnDebugGetThreadRegisterSetProperties_t)(zet_debug_session_handle_t hDebug, ze_device_thread_t thread, uint32_t* pCount, zet_debug_regset_properties_t* pRegisterSetProperties);

// The largest sub-table, with 12 slots at positions 28 to 39, or bytes 224 to 319 with 8-byte
// pointers.
typedef struct _zet_debug_dditable_t {
  zet_pfnDebugAttach_t pfnAttach;
  zet_pfnDebugDetach_t pfnDetach;
  zet_pfnDebugReadEvent_t pfnReadEvent;
  zet_pfnDebugAcknowledgeEvent_t pfnAcknowledgeEvent;
  zet_pfnDebugInterrupt_t pfnInterrupt;
  zet_pfnDebugResume_t pfnResume;
  zet_pfnDebugReadMemory_t pfnReadMemory;
  zet_pfnDebugWriteMemory_t pfnWriteMemory;
  zet_pfnDebugGetRegisterSetProperties_t pfnGetRegisterSetProperties;
  zet_pfnDebugReadRegisters_t pfnReadRegisters;
  zet_pfnDebugWriteRegisters_t pfnWriteRegisters;
  zet_pfnDebugGetThreadRegisterSetProperties_t pfnGetThreadRegisterSetProperties;
} zet_debug_dditable_t;

typedef ze_result_t (*zet_pfnGetDebugProcAddrTable_t)(ze_api_version_t version, zet_debug_dditable_t* pDdiTable);

// The whole table, sub-tables in their published order.
typedef struct _zet_dditable_t {
  // Sub-tables are embedded by value, not pointed to, so the whole table is one run of pointers
  // without padding. Device is position 0, CommandList starts at 2, MetricGroup at 8,
  // MetricStreamer at 14 and TracerExp at 23.
  zet_device_dditable_t Device;
  zet_context_dditable_t Context;
  zet_command_list_dditable_t CommandList;
  zet_module_dditable_t Module;
  zet_kernel_dditable_t Kernel;
  zet_metric_group_dditable_t MetricGroup;
  zet_metric_group_exp_dditable_t MetricGroupExp;
  zet_metric_dditable_t Metric;
  zet_metric_streamer_dditable_t MetricStreamer;
  zet_metric_query_pool_dditable_t MetricQueryPool;
  zet_metric_query_dditable_t MetricQuery;
  zet_tracer_exp_dditable_t TracerExp;
  // Being last, this sub-table can grow without moving the others, although the slot count
  // asserted below would have to grow with it.
  zet_debug_dditable_t Debug;
} zet_dditable_t;

// The sum is 1+1+4+1+1+3+1+2+3+2+4+5+12 = 40, which is 320 bytes with 8-byte pointers. The check
// covers the total alone: two slots that trade places keep the size, so their order has to be
// compared by hand when the table is edited.
static_assert(sizeof(zet_dditable_t) == 40 * sizeof(void*), "zet table must have 40 slots");
// clang-format on

}  // extern "C"
