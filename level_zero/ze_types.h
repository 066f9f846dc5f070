// Level Zero 1.5 basics: result codes, handle types, version, flag and boolean types.
#pragma once

#include <cstddef>
#include <cstdint>

// Supplies the shared vocabulary of the Level Zero tables: a packed version number, array sizes,
// one result enum, pointer handles and 32-bit flag words. Nothing here runs; the table headers
// build their function signatures from these types, passing in a version, handles and flags and
// getting a result code back. The types cross a binary boundary to the driver, so their widths and
// numeric values are part of the contract. Major fills the upper 16 bits and minor the lower, so
// versions compare as plain integers: 1.5 is 0x00010005.
#define ZE_MAKE_VERSION(major, minor) (((major) << 16) | ((minor)&0x0000ffff))
// The shift alone drops the minor half, so 0x00010005 gives 1; ZE_MINOR_VERSION has to mask
// instead, because the major bits lie above it, and gives 5.
#define ZE_MAJOR_VERSION(version) ((version) >> 16)
#define ZE_MINOR_VERSION(version) ((version)&0x0000ffff)

#define ZE_MAX_DRIVER_UUID_SIZE 16
#define ZE_MAX_DEVICE_UUID_SIZE 16
#define ZE_MAX_DEVICE_NAME 256
#define ZE_MAX_EXTENSION_NAME 256
// Sets the length of both IPC structs below, so a change alters their size and breaks exchange
// with a driver built for 64 bytes.
#define ZE_MAX_IPC_HANDLE_SIZE 64
#define ZE_MAX_KERNEL_UUID_SIZE 16
#define ZE_MAX_MODULE_UUID_SIZE 16
#define ZE_MAX_NATIVE_KERNEL_UUID_SIZE 16
#define ZE_SUBGROUPSIZE_COUNT 8
#define ZE_MAX_FABRIC_EDGE_MODEL_EXP_SIZE 256

extern "C" {

// One byte wide and not a C++ bool: a wider value keeps just its low 8 bits, so storing a mask
// result of 0x100 yields 0, which reads as false.
typedef uint8_t ze_bool_t;

typedef enum _ze_result_t {
  ZE_RESULT_SUCCESS = 0,
  // Non-zero but not an error: work is still pending, so a bare comparison with ZE_RESULT_SUCCESS
  // mixes a poll to repeat with real failures.
  ZE_RESULT_NOT_READY = 1,
  // The error codes leave the top bit clear and are positive as signed integers, so a test for a
  // negative result would never catch them.
  ZE_RESULT_ERROR_DEVICE_LOST = 0x70000001,
  ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY = 0x70000002,
  ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY = 0x70000003,
  ZE_RESULT_ERROR_MODULE_BUILD_FAILURE = 0x70000004,
  ZE_RESULT_ERROR_MODULE_LINK_FAILURE = 0x70000005,
  ZE_RESULT_ERROR_DEVICE_REQUIRES_RESET = 0x70000006,
  ZE_RESULT_ERROR_DEVICE_IN_LOW_POWER_STATE = 0x70000007,
  ZE_RESULT_ERROR_INSUFFICIENT_PERMISSIONS = 0x70010000,
  ZE_RESULT_ERROR_NOT_AVAILABLE = 0x70010001,
  ZE_RESULT_ERROR_DEPENDENCY_UNAVAILABLE = 0x70020000,
  ZE_RESULT_ERROR_UNINITIALIZED = 0x78000001,
  ZE_RESULT_ERROR_UNSUPPORTED_VERSION = 0x78000002,
  ZE_RESULT_ERROR_UNSUPPORTED_FEATURE = 0x78000003,
  ZE_RESULT_ERROR_INVALID_ARGUMENT = 0x78000004,
  ZE_RESULT_ERROR_INVALID_NULL_HANDLE = 0x78000005,
  ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE = 0x78000006,
  ZE_RESULT_ERROR_INVALID_NULL_POINTER = 0x78000007,
  ZE_RESULT_ERROR_INVALID_SIZE = 0x78000008,
  ZE_RESULT_ERROR_UNSUPPORTED_SIZE = 0x78000009,
  ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT = 0x7800000a,
  ZE_RESULT_ERROR_INVALID_SYNCHRONIZATION_OBJECT = 0x7800000b,
  ZE_RESULT_ERROR_INVALID_ENUMERATION = 0x7800000c,
  ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION = 0x7800000d,
  ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT = 0x7800000e,
  ZE_RESULT_ERROR_INVALID_NATIVE_BINARY = 0x7800000f,
  ZE_RESULT_ERROR_INVALID_GLOBAL_NAME = 0x78000010,
  ZE_RESULT_ERROR_INVALID_KERNEL_NAME = 0x78000011,
  ZE_RESULT_ERROR_INVALID_FUNCTION_NAME = 0x78000012,
  ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION = 0x78000013,
  ZE_RESULT_ERROR_INVALID_GLOBAL_WIDTH_DIMENSION = 0x78000014,
  ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX = 0x78000015,
  ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE = 0x78000016,
  ZE_RESULT_ERROR_INVALID_KERNEL_ATTRIBUTE_VALUE = 0x78000017,
  ZE_RESULT_ERROR_INVALID_MODULE_UNLINKED = 0x78000018,
  ZE_RESULT_ERROR_INVALID_COMMAND_LIST_TYPE = 0x78000019,
  ZE_RESULT_ERROR_OVERLAPPING_REGIONS = 0x7800001a,
  ZE_RESULT_WARNING_ACTION_REQUIRED = 0x7800001b,
  ZE_RESULT_ERROR_UNKNOWN = 0x7ffffffe,
  // Never a real result; the large value makes the enum need at least 32 bits, which keeps its
  // width stable across compilers.
  ZE_RESULT_FORCE_UINT32 = 0x7fffffff
} ze_result_t;

typedef enum _ze_api_version_t {
  ZE_API_VERSION_1_0 = ZE_MAKE_VERSION(1, 0),
  ZE_API_VERSION_1_1 = ZE_MAKE_VERSION(1, 1),
  ZE_API_VERSION_1_2 = ZE_MAKE_VERSION(1, 2),
  ZE_API_VERSION_1_3 = ZE_MAKE_VERSION(1, 3),
  ZE_API_VERSION_1_4 = ZE_MAKE_VERSION(1, 4),
  ZE_API_VERSION_1_5 = ZE_MAKE_VERSION(1, 5),
  // Has the same value as ZE_API_VERSION_1_5, so one switch cannot hold both labels. Move it
  // whenever a newer version becomes the current one.
  ZE_API_VERSION_CURRENT = ZE_MAKE_VERSION(1, 5),
  ZE_API_VERSION_FORCE_UINT32 = 0x7fffffff
} ze_api_version_t;

// Opaque handles: each type is a distinct pointer so that they never mix silently.
typedef struct _ze_driver_handle_t* ze_driver_handle_t;
typedef struct _ze_device_handle_t* ze_device_handle_t;
typedef struct _ze_context_handle_t* ze_context_handle_t;
typedef struct _ze_command_queue_handle_t* ze_command_queue_handle_t;
typedef struct _ze_command_list_handle_t* ze_command_list_handle_t;
typedef struct _ze_fence_handle_t* ze_fence_handle_t;
typedef struct _ze_event_pool_handle_t* ze_event_pool_handle_t;
typedef struct _ze_event_handle_t* ze_event_handle_t;
typedef struct _ze_image_handle_t* ze_image_handle_t;
typedef struct _ze_module_handle_t* ze_module_handle_t;
typedef struct _ze_module_build_log_handle_t* ze_module_build_log_handle_t;
typedef struct _ze_kernel_handle_t* ze_kernel_handle_t;
typedef struct _ze_sampler_handle_t* ze_sampler_handle_t;
typedef struct _ze_physical_mem_handle_t* ze_physical_mem_handle_t;
typedef struct _ze_fabric_vertex_handle_t* ze_fabric_vertex_handle_t;
typedef struct _ze_fabric_edge_handle_t* ze_fabric_edge_handle_t;

// Bit sets of the API are plain 32-bit words; the *_flag_t enums name their bits.
typedef uint32_t ze_init_flags_t;
// Unlike the handles, these aliases are one and the same integer type, so passing fence flags
// where event pool flags belong compiles without a warning.
typedef uint32_t ze_device_property_flags_t;
typedef uint32_t ze_context_flags_t;
typedef uint32_t ze_command_queue_flags_t;
typedef uint32_t ze_command_queue_group_property_flags_t;
typedef uint32_t ze_command_list_flags_t;
typedef uint32_t ze_image_flags_t;
typedef uint32_t ze_image_sampler_filter_flags_t;
typedef uint32_t ze_fence_flags_t;
typedef uint32_t ze_event_pool_flags_t;
typedef uint32_t ze_event_scope_flags_t;
typedef uint32_t ze_module_property_flags_t;
typedef uint32_t ze_kernel_flags_t;
typedef uint32_t ze_kernel_indirect_access_flags_t;
typedef uint32_t ze_cache_config_flags_t;
typedef uint32_t ze_device_mem_alloc_flags_t;
typedef uint32_t ze_host_mem_alloc_flags_t;
typedef uint32_t ze_external_memory_type_flags_t;
typedef uint32_t ze_ipc_memory_flags_t;
typedef uint32_t ze_memory_access_cap_flags_t;
typedef uint32_t ze_device_memory_property_flags_t;
typedef uint32_t ze_device_module_flags_t;
typedef uint32_t ze_device_fp_flags_t;
typedef uint32_t ze_physical_mem_flags_t;

typedef enum _ze_init_flag_t {
  ZE_INIT_FLAG_GPU_ONLY = 1u << 0,
  ZE_INIT_FLAG_VPU_ONLY = 1u << 1,
  ZE_INIT_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_init_flag_t;

// The struct around the array allows copying by assignment and passing by value. The bytes are
// opaque, so copy all 64 and do not treat them as a zero-terminated string.
typedef struct _ze_ipc_mem_handle_t {
  char data[ZE_MAX_IPC_HANDLE_SIZE];
} ze_ipc_mem_handle_t;

typedef struct _ze_ipc_event_pool_handle_t {
  char data[ZE_MAX_IPC_HANDLE_SIZE];
} ze_ipc_event_pool_handle_t;

}  // extern "C"
