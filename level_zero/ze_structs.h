// Level Zero 1.5 structures and enumerations that the system and its CPU driver read or write.
//
// Structures that only pass through unread are declared without a body at the end.
#pragma once

#include "level_zero/ze_types.h"

extern "C" {

// The tag a structure carries in its first field. In the structures here that have one, pNext
// follows it directly, so code walking a chain can read those two fields before it knows what the
// node is. The numbers are part of the binary interface with drivers and applications, so an entry
// must keep its value.
typedef enum _ze_structure_type_t {
  ZE_STRUCTURE_TYPE_DRIVER_PROPERTIES = 0x1,
  ZE_STRUCTURE_TYPE_DRIVER_IPC_PROPERTIES = 0x2,
  ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES = 0x3,
  ZE_STRUCTURE_TYPE_DEVICE_COMPUTE_PROPERTIES = 0x4,
  ZE_STRUCTURE_TYPE_DEVICE_MODULE_PROPERTIES = 0x5,
  ZE_STRUCTURE_TYPE_COMMAND_QUEUE_GROUP_PROPERTIES = 0x6,
  ZE_STRUCTURE_TYPE_DEVICE_MEMORY_PROPERTIES = 0x7,
  ZE_STRUCTURE_TYPE_DEVICE_MEMORY_ACCESS_PROPERTIES = 0x8,
  ZE_STRUCTURE_TYPE_DEVICE_CACHE_PROPERTIES = 0x9,
  ZE_STRUCTURE_TYPE_DEVICE_IMAGE_PROPERTIES = 0xa,
  ZE_STRUCTURE_TYPE_DEVICE_P2P_PROPERTIES = 0xb,
  ZE_STRUCTURE_TYPE_DEVICE_EXTERNAL_MEMORY_PROPERTIES = 0xc,
  ZE_STRUCTURE_TYPE_CONTEXT_DESC = 0xd,
  ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC = 0xe,
  ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC = 0xf,
  ZE_STRUCTURE_TYPE_EVENT_POOL_DESC = 0x10,
  ZE_STRUCTURE_TYPE_EVENT_DESC = 0x11,
  ZE_STRUCTURE_TYPE_FENCE_DESC = 0x12,
  ZE_STRUCTURE_TYPE_IMAGE_DESC = 0x13,
  ZE_STRUCTURE_TYPE_IMAGE_PROPERTIES = 0x14,
  ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC = 0x15,
  ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC = 0x16,
  ZE_STRUCTURE_TYPE_MEMORY_ALLOCATION_PROPERTIES = 0x17,
  ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_EXPORT_DESC = 0x18,
  ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_FD = 0x19,
  ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_EXPORT_FD = 0x1a,
  ZE_STRUCTURE_TYPE_MODULE_DESC = 0x1b,
  ZE_STRUCTURE_TYPE_MODULE_PROPERTIES = 0x1c,
  ZE_STRUCTURE_TYPE_KERNEL_DESC = 0x1d,
  ZE_STRUCTURE_TYPE_KERNEL_PROPERTIES = 0x1e,
  ZE_STRUCTURE_TYPE_SAMPLER_DESC = 0x1f,
  ZE_STRUCTURE_TYPE_PHYSICAL_MEM_DESC = 0x20,
  ZE_STRUCTURE_TYPE_KERNEL_PREFERRED_GROUP_SIZE_PROPERTIES = 0x21,
  ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32 = 0x22,
  ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_EXPORT_WIN32 = 0x23,
  // Extension tags sit in ranges of their own, 0x0001xxxx for EXT and 0x0002xxxx for EXP, while
  // the core tags count up from 1. The gaps are therefore normal and must not be closed by
  // renumbering.
  ZE_STRUCTURE_TYPE_LINKAGE_INSPECTION_EXT_DESC = 0x00010007,
  ZE_STRUCTURE_TYPE_PCI_EXT_PROPERTIES = 0x00010008,
  ZE_STRUCTURE_TYPE_MEMORY_FREE_EXT_DESC = 0x0001000a,
  ZE_STRUCTURE_TYPE_IMAGE_ALLOCATION_EXT_PROPERTIES = 0x0001000c,
  ZE_STRUCTURE_TYPE_SCHEDULING_HINT_EXP_DESC = 0x00020004,
  ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC = 0x00020005,
  ZE_STRUCTURE_TYPE_IMAGE_MEMORY_EXP_PROPERTIES = 0x00020007,
  ZE_STRUCTURE_TYPE_POWER_SAVING_HINT_EXP_DESC = 0x00020008,
  // Makes the enumeration need at least 31 value bits. The project's own tag 0x4b560001 is below
  // this limit, so casting it to the enumeration in a constant expression is valid; a tag above
  // 0x7fffffff would not be.
  ZE_STRUCTURE_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_structure_type_t;

// Drivers ------------------------------------------------------------------------------------

typedef struct _ze_driver_uuid_t {
  // Raw bytes with no terminator: compare the whole array, not as a string.
  uint8_t id[ZE_MAX_DRIVER_UUID_SIZE];
} ze_driver_uuid_t;

// A structure the driver fills in. The caller sets stype and pNext before the call; pNext is not
// const because chained nodes are written too, whereas the input descriptors below take a const
// chain.
typedef struct _ze_driver_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  ze_driver_uuid_t uuid;
  uint32_t driverVersion;
} ze_driver_properties_t;

// Has no stype or pNext, so it cannot be chained or extended; extensions are returned as a plain
// array of these.
typedef struct _ze_driver_extension_properties_t {
  char name[ZE_MAX_EXTENSION_NAME];
  // Major version in the upper 16 bits and minor in the lower: 0x00010000 is 1.0.
  uint32_t version;
} ze_driver_extension_properties_t;

// Devices ------------------------------------------------------------------------------------

typedef enum _ze_device_type_t {
  // Counting starts at 1, so a zeroed type field matches no kind of device.
  ZE_DEVICE_TYPE_GPU = 1,
  ZE_DEVICE_TYPE_CPU = 2,
  ZE_DEVICE_TYPE_FPGA = 3,
  ZE_DEVICE_TYPE_MCA = 4,
  ZE_DEVICE_TYPE_VPU = 5,
  ZE_DEVICE_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_device_type_t;

typedef enum _ze_device_property_flag_t {
  // Single bits to be combined: an integrated device with on-demand paging reports 1 | 8 = 9. A
  // combination is not itself an enumerator, which is why structures hold the separate plural
  // type, ze_device_property_flags_t.
  ZE_DEVICE_PROPERTY_FLAG_INTEGRATED = 1u << 0,
  ZE_DEVICE_PROPERTY_FLAG_SUBDEVICE = 1u << 1,
  ZE_DEVICE_PROPERTY_FLAG_ECC = 1u << 2,
  ZE_DEVICE_PROPERTY_FLAG_ONDEMANDPAGING = 1u << 3,
  // Only there to fix the width of the enumeration. It has all the lower bits set, so it must not
  // be used as a flag or mask.
  ZE_DEVICE_PROPERTY_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_device_property_flag_t;

typedef struct _ze_device_uuid_t {
  uint8_t id[ZE_MAX_DEVICE_UUID_SIZE];
} ze_device_uuid_t;

typedef struct _ze_device_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  ze_device_type_t type;
  uint32_t vendorId;
  uint32_t deviceId;
  ze_device_property_flags_t flags;
  uint32_t subdeviceId;
  uint32_t coreClockRate;
  uint64_t maxMemAllocSize;
  uint32_t maxHardwareContexts;
  uint32_t maxCommandQueuePriority;
  // The hardware thread count is the product of this field and the three unit counts below: 7
  // threads x 8 EUs x 4 subslices x 2 slices = 448. physicalEUSimdWidth is a vector width and does
  // not belong in that product.
  uint32_t numThreadsPerEU;
  uint32_t physicalEUSimdWidth;
  uint32_t numEUsPerSubslice;
  uint32_t numSubslicesPerSlice;
  uint32_t numSlices;
  // Nanoseconds per tick under the tag ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES, so 1000 ticks at a
  // resolution of 80 last 80000 ns.
  uint64_t timerResolution;
  uint32_t timestampValidBits;
  // Kernel timestamps wrap at this many bits, so a difference must be masked to it. With 32 bits,
  // a start of 0xfffffff0 and an end of 0x10 give 0x20 ticks, not a huge number.
  uint32_t kernelTimestampValidBits;
  ze_device_uuid_t uuid;
  char name[ZE_MAX_DEVICE_NAME];
} ze_device_properties_t;

typedef struct _ze_device_compute_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  // Limits the product of the three group sizes, on top of the limit for each axis. With 1024 here
  // and 1024 for X and Y, a group of 1024 x 2 fits each axis but is still too large.
  uint32_t maxTotalGroupSize;
  uint32_t maxGroupSizeX;
  uint32_t maxGroupSizeY;
  uint32_t maxGroupSizeZ;
  uint32_t maxGroupCountX;
  uint32_t maxGroupCountY;
  uint32_t maxGroupCountZ;
  uint32_t maxSharedLocalMemory;
  // Number of leading entries of subGroupSizes that hold a value; the rest of the fixed array must
  // not be read as sizes.
  uint32_t numSubGroupSizes;
  uint32_t subGroupSizes[ZE_SUBGROUPSIZE_COUNT];
} ze_device_compute_properties_t;

typedef struct _ze_native_kernel_uuid_t {
  uint8_t id[ZE_MAX_NATIVE_KERNEL_UUID_SIZE];
} ze_native_kernel_uuid_t;

typedef struct _ze_device_module_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  // Packed like other versions, major above minor: 0x00010002 is SPIR-V 1.2. Zero means that the
  // device takes no SPIR-V.
  uint32_t spirvVersionSupported;
  ze_device_module_flags_t flags;
  ze_device_fp_flags_t fp16flags;
  ze_device_fp_flags_t fp32flags;
  ze_device_fp_flags_t fp64flags;
  uint32_t maxArgumentsSize;
  uint32_t printfBufferSize;
  ze_native_kernel_uuid_t nativeKernelSupported;
} ze_device_module_properties_t;

typedef enum _ze_command_queue_group_property_flag_t {
  ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE = 1u << 0,
  ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COPY = 1u << 1,
  ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COOPERATIVE_KERNELS = 1u << 2,
  ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_METRICS = 1u << 3,
  ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_command_queue_group_property_flag_t;

// Groups are returned as an array, and a group's position in it is the ordinal that queue and
// command list descriptors use. Reordering the array would change which group those descriptors
// select.
typedef struct _ze_command_queue_group_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  ze_command_queue_group_property_flags_t flags;
  // A size_t after a 32-bit field: on 64-bit targets four bytes of padding come before it.
  // Changing its type would move numQueues.
  size_t maxMemoryFillPatternSize;
  // Upper bound, exclusive, for the index in ze_command_queue_desc_t.
  uint32_t numQueues;
} ze_command_queue_group_properties_t;

// One entry for each memory of the device; its position in the returned array is the ordinal of
// ze_device_mem_alloc_desc_t.
typedef struct _ze_device_memory_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  ze_device_memory_property_flags_t flags;
  uint32_t maxClockRate;
  uint32_t maxBusWidth;
  uint64_t totalSize;
  char name[ZE_MAX_DEVICE_NAME];
} ze_device_memory_properties_t;

typedef struct _ze_device_image_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  uint32_t maxImageDims1D;
  // Applies to width and height alike, in pixels.
  uint32_t maxImageDims2D;
  uint32_t maxImageDims3D;
  uint64_t maxImageBufferSize;
  uint32_t maxImageArraySlices;
  uint32_t maxSamplers;
  uint32_t maxReadImageArgs;
  uint32_t maxWriteImageArgs;
} ze_device_image_properties_t;

// Contexts -----------------------------------------------------------------------------------

typedef struct _ze_context_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_context_flags_t flags;
} ze_context_desc_t;

typedef enum _ze_power_saving_hint_type_t {
  ZE_POWER_SAVING_HINT_TYPE_MIN = 0,
  ZE_POWER_SAVING_HINT_TYPE_MAX = 100,
  ZE_POWER_SAVING_HINT_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_power_saving_hint_type_t;

// Chained to a ze_context_desc_t; the hint runs from 0 (no saving) to 100.
typedef struct _ze_context_power_saving_hint_exp_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  // A plain integer rather than the enumeration above, which names only the two ends, so that
  // values in between can be given.
  uint32_t hint;
} ze_context_power_saving_hint_exp_desc_t;

// Command queues and lists -------------------------------------------------------------------

typedef enum _ze_command_queue_mode_t {
  // Leaves the choice between the two modes below to the driver. Code that relies on execution
  // having finished when the submit call returns must ask for SYNCHRONOUS.
  ZE_COMMAND_QUEUE_MODE_DEFAULT = 0,
  ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS = 1,
  ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS = 2,
  ZE_COMMAND_QUEUE_MODE_FORCE_UINT32 = 0x7fffffff
} ze_command_queue_mode_t;

typedef enum _ze_command_queue_priority_t {
  // NORMAL is 0 while LOW is 1 and HIGH is 2, so the numbers do not follow the urgency; test for
  // equality instead of comparing order. The doubled PRIORITY in the names below is how the API
  // spells them.
  ZE_COMMAND_QUEUE_PRIORITY_NORMAL = 0,
  ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_LOW = 1,
  ZE_COMMAND_QUEUE_PRIORITY_PRIORITY_HIGH = 2,
  ZE_COMMAND_QUEUE_PRIORITY_FORCE_UINT32 = 0x7fffffff
} ze_command_queue_priority_t;

typedef enum _ze_command_queue_flag_t {
  ZE_COMMAND_QUEUE_FLAG_EXPLICIT_ONLY = 1u << 0,
  ZE_COMMAND_QUEUE_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_command_queue_flag_t;

// With everything after pNext zeroed, this selects the first queue of the first group, in default
// mode at normal priority.
typedef struct _ze_command_queue_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint32_t ordinal;
  uint32_t index;
  ze_command_queue_flags_t flags;
  ze_command_queue_mode_t mode;
  ze_command_queue_priority_t priority;
} ze_command_queue_desc_t;

typedef enum _ze_command_list_flag_t {
  ZE_COMMAND_LIST_FLAG_RELAXED_ORDERING = 1u << 0,
  ZE_COMMAND_LIST_FLAG_MAXIMIZE_THROUGHPUT = 1u << 1,
  // Bit 2 here, but the queue flag of the same name is bit 0. Passing queue flags on to a list
  // unchanged would turn EXPLICIT_ONLY into RELAXED_ORDERING.
  ZE_COMMAND_LIST_FLAG_EXPLICIT_ONLY = 1u << 2,
  ZE_COMMAND_LIST_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_command_list_flag_t;

typedef struct _ze_command_list_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  // Must name the same group as the ordinal of the queue that will execute the list.
  uint32_t commandQueueGroupOrdinal;
  ze_command_list_flags_t flags;
} ze_command_list_desc_t;

// Region of a memory copy: originX and width count bytes, originY and height count rows. A block
// of 100 x 50 pixels of 4 bytes has width 400 and height 50. The image region below has the same
// fields but counts pixels, so the two are not interchangeable.
typedef struct _ze_copy_region_t {
  uint32_t originX;
  uint32_t originY;
  uint32_t originZ;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
} ze_copy_region_t;

// Counts groups, not work items: 1000 items in groups of 64 need 16 groups, which run 1024 items.
// Indirect launches read this structure from memory, so its three 32-bit fields must stay in this
// order.
typedef struct _ze_group_count_t {
  uint32_t groupCountX;
  uint32_t groupCountY;
  uint32_t groupCountZ;
} ze_group_count_t;

typedef enum _ze_fence_flag_t {
  // Creates the fence already signalled, so that a first wait on it returns without any
  // submission.
  ZE_FENCE_FLAG_SIGNALED = 1u << 0,
  ZE_FENCE_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_fence_flag_t;

typedef struct _ze_fence_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_fence_flags_t flags;
} ze_fence_desc_t;

// Images and samplers ------------------------------------------------------------------------

typedef enum _ze_image_flag_t {
  ZE_IMAGE_FLAG_KERNEL_WRITE = 1u << 0,
  ZE_IMAGE_FLAG_BIAS_UNCACHED = 1u << 1,
  ZE_IMAGE_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_image_flag_t;

typedef enum _ze_image_type_t {
  ZE_IMAGE_TYPE_1D = 0,
  ZE_IMAGE_TYPE_1DARRAY = 1,
  ZE_IMAGE_TYPE_2D = 2,
  ZE_IMAGE_TYPE_2DARRAY = 3,
  ZE_IMAGE_TYPE_3D = 4,
  ZE_IMAGE_TYPE_BUFFER = 5,
  ZE_IMAGE_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_image_type_t;

// The names give the bits of each channel, and the values are mere indices. Pixel size has to be
// looked up by case: 8_8_8_8 (value 4) takes 4 bytes, 16_16_16_16 (value 6) takes 8.
typedef enum _ze_image_format_layout_t {
  ZE_IMAGE_FORMAT_LAYOUT_8 = 0,
  ZE_IMAGE_FORMAT_LAYOUT_16 = 1,
  ZE_IMAGE_FORMAT_LAYOUT_32 = 2,
  ZE_IMAGE_FORMAT_LAYOUT_8_8 = 3,
  ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8 = 4,
  ZE_IMAGE_FORMAT_LAYOUT_16_16 = 5,
  ZE_IMAGE_FORMAT_LAYOUT_16_16_16_16 = 6,
  ZE_IMAGE_FORMAT_LAYOUT_32_32 = 7,
  ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32 = 8,
  ZE_IMAGE_FORMAT_LAYOUT_10_10_10_2 = 9,
  ZE_IMAGE_FORMAT_LAYOUT_11_11_10 = 10,
  ZE_IMAGE_FORMAT_LAYOUT_5_6_5 = 11,
  ZE_IMAGE_FORMAT_LAYOUT_5_5_5_1 = 12,
  ZE_IMAGE_FORMAT_LAYOUT_4_4_4_4 = 13,
  ZE_IMAGE_FORMAT_LAYOUT_Y8 = 14,
  // A full luma plane followed by rows of interleaved chroma at half the height. A tightly packed
  // 1920 x 1080 frame has 2073600 luma bytes and 1036800 chroma bytes. With a rowPitch of 2048 and
  // a uvOffset of 0 in the import layout, chroma starts at 2048 x 1080 = 2211840.
  ZE_IMAGE_FORMAT_LAYOUT_NV12 = 15,
  ZE_IMAGE_FORMAT_LAYOUT_YUYV = 16,
  ZE_IMAGE_FORMAT_LAYOUT_VYUY = 17,
  ZE_IMAGE_FORMAT_LAYOUT_YVYU = 18,
  ZE_IMAGE_FORMAT_LAYOUT_UYVY = 19,
  ZE_IMAGE_FORMAT_LAYOUT_AYUV = 20,
  // Planes arranged as in NV12, but with 16 bits for each sample, of which the upper 10 carry the
  // value; a row takes twice the bytes of NV12.
  ZE_IMAGE_FORMAT_LAYOUT_P010 = 21,
  ZE_IMAGE_FORMAT_LAYOUT_Y410 = 22,
  ZE_IMAGE_FORMAT_LAYOUT_P012 = 23,
  ZE_IMAGE_FORMAT_LAYOUT_Y16 = 24,
  ZE_IMAGE_FORMAT_LAYOUT_P016 = 25,
  ZE_IMAGE_FORMAT_LAYOUT_Y216 = 26,
  ZE_IMAGE_FORMAT_LAYOUT_P216 = 27,
  ZE_IMAGE_FORMAT_LAYOUT_FORCE_UINT32 = 0x7fffffff
} ze_image_format_layout_t;

typedef enum _ze_image_format_type_t {
  ZE_IMAGE_FORMAT_TYPE_UINT = 0,
  ZE_IMAGE_FORMAT_TYPE_SINT = 1,
  // Integers read as fractions of their largest value: a byte of 255 becomes 1.0. UINT would
  // deliver 255 itself.
  ZE_IMAGE_FORMAT_TYPE_UNORM = 2,
  ZE_IMAGE_FORMAT_TYPE_SNORM = 3,
  ZE_IMAGE_FORMAT_TYPE_FLOAT = 4,
  ZE_IMAGE_FORMAT_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_image_format_type_t;

typedef enum _ze_image_format_swizzle_t {
  ZE_IMAGE_FORMAT_SWIZZLE_R = 0,
  ZE_IMAGE_FORMAT_SWIZZLE_G = 1,
  ZE_IMAGE_FORMAT_SWIZZLE_B = 2,
  ZE_IMAGE_FORMAT_SWIZZLE_A = 3,
  ZE_IMAGE_FORMAT_SWIZZLE_0 = 4,
  ZE_IMAGE_FORMAT_SWIZZLE_1 = 5,
  ZE_IMAGE_FORMAT_SWIZZLE_X = 6,
  ZE_IMAGE_FORMAT_SWIZZLE_FORCE_UINT32 = 0x7fffffff
} ze_image_format_swizzle_t;

// Layout and type describe the stored bits, x to w which component each channel takes; BGRA pixels
// use B, G, R, A. As R is 0, a zeroed format selects R for all four channels, so the swizzles must
// be set explicitly.
typedef struct _ze_image_format_t {
  ze_image_format_layout_t layout;
  ze_image_format_type_t type;
  ze_image_format_swizzle_t x;
  ze_image_format_swizzle_t y;
  ze_image_format_swizzle_t z;
  ze_image_format_swizzle_t w;
} ze_image_format_t;

typedef struct _ze_image_desc_t {
  ze_structure_type_t stype;
  // Head of the input chain: a Win32 import and the project's import layout are attached here,
  // each found by its stype.
  const void* pNext;
  ze_image_flags_t flags;
  ze_image_type_t type;
  ze_image_format_t format;
  // 64 bits wide, unlike height and depth. Narrowing it to 32 bits in a size calculation can cut
  // off a value or overflow the product of pitch and rows.
  uint64_t width;
  uint32_t height;
  uint32_t depth;
  // Counts only for the two array image types.
  uint32_t arraylevels;
  uint32_t miplevels;
} ze_image_desc_t;

typedef struct _ze_image_region_t {
  uint32_t originX;
  uint32_t originY;
  uint32_t originZ;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
} ze_image_region_t;

// Chained to the ze_image_desc_t of zeImageViewCreateExp: the view shows one plane.
typedef struct _ze_image_view_planar_exp_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  // Counts from 0: for NV12, 0 is luma and 1 is chroma. The chroma plane of a 1920 x 1080 frame is
  // 960 x 540 pixels of two 8-bit channels.
  uint32_t planeIndex;
} ze_image_view_planar_exp_desc_t;

// The driver writes the three sizes, although pNext is const as in a descriptor. Row y of slice z
// starts at z x slicePitch + y x rowPitch; rowPitch may exceed the bytes of the visible pixels.
typedef struct _ze_image_memory_properties_exp_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint64_t size;
  uint64_t rowPitch;
  uint64_t slicePitch;
} ze_image_memory_properties_exp_t;

typedef enum _ze_sampler_address_mode_t {
  ZE_SAMPLER_ADDRESS_MODE_NONE = 0,
  ZE_SAMPLER_ADDRESS_MODE_REPEAT = 1,
  ZE_SAMPLER_ADDRESS_MODE_CLAMP = 2,
  ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER = 3,
  ZE_SAMPLER_ADDRESS_MODE_MIRROR = 4,
  ZE_SAMPLER_ADDRESS_MODE_FORCE_UINT32 = 0x7fffffff
} ze_sampler_address_mode_t;

typedef enum _ze_sampler_filter_mode_t {
  ZE_SAMPLER_FILTER_MODE_NEAREST = 0,
  ZE_SAMPLER_FILTER_MODE_LINEAR = 1,
  ZE_SAMPLER_FILTER_MODE_FORCE_UINT32 = 0x7fffffff
} ze_sampler_filter_mode_t;

typedef struct _ze_sampler_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_sampler_address_mode_t addressMode;
  ze_sampler_filter_mode_t filterMode;
  // Decides the unit of the coordinates: when true, 0 to 1 spans the image, so 0.5 in a 1920 wide
  // image is position 960; when false, the position is given in pixels.
  ze_bool_t isNormalized;
} ze_sampler_desc_t;

// Events -------------------------------------------------------------------------------------

typedef enum _ze_event_pool_flag_t {
  ZE_EVENT_POOL_FLAG_HOST_VISIBLE = 1u << 0,
  ZE_EVENT_POOL_FLAG_IPC = 1u << 1,
  // Set on the pool, not on a single event, so events that are to deliver
  // ze_kernel_timestamp_result_t need a pool created with this bit.
  ZE_EVENT_POOL_FLAG_KERNEL_TIMESTAMP = 1u << 2,
  ZE_EVENT_POOL_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_event_pool_flag_t;

typedef struct _ze_event_pool_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_event_pool_flags_t flags;
  // Number of event slots; the index in ze_event_desc_t must be below it.
  uint32_t count;
} ze_event_pool_desc_t;

typedef enum _ze_event_scope_flag_t {
  ZE_EVENT_SCOPE_FLAG_SUBDEVICE = 1u << 0,
  ZE_EVENT_SCOPE_FLAG_DEVICE = 1u << 1,
  ZE_EVENT_SCOPE_FLAG_HOST = 1u << 2,
  ZE_EVENT_SCOPE_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_event_scope_flag_t;

typedef struct _ze_event_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint32_t index;
  // Scope made coherent when the event is signalled, while wait applies on the waiting side. A
  // host that reads results after the event needs the HOST bit here.
  ze_event_scope_flags_t signal;
  ze_event_scope_flags_t wait;
} ze_event_desc_t;

// Raw device ticks, not nanoseconds: subtract, mask to kernelTimestampValidBits, then multiply by
// timerResolution.
typedef struct _ze_kernel_timestamp_data_t {
  uint64_t kernelStart;
  uint64_t kernelEnd;
} ze_kernel_timestamp_data_t;

// Global ticks run on regardless of what the device executes; context ticks count only while the
// kernel's context is active, so the two differences can differ.
typedef struct _ze_kernel_timestamp_result_t {
  ze_kernel_timestamp_data_t global;
  ze_kernel_timestamp_data_t context;
} ze_kernel_timestamp_result_t;

// Modules and kernels ------------------------------------------------------------------------

typedef enum _ze_module_format_t {
  ZE_MODULE_FORMAT_IL_SPIRV = 0,
  ZE_MODULE_FORMAT_NATIVE = 1,
  ZE_MODULE_FORMAT_FORCE_UINT32 = 0x7fffffff
} ze_module_format_t;

// Two parallel arrays of numConstants entries: pConstantValues[i] points to the value for the id
// pConstantIds[i]. The value's size is not given here; it follows from the constant's type in the
// module.
typedef struct _ze_module_constants_t {
  uint32_t numConstants;
  const uint32_t* pConstantIds;
  const void** pConstantValues;
} ze_module_constants_t;

typedef struct _ze_module_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_module_format_t format;
  // Length of pInputModule in bytes. The input is binary and may contain zero bytes, so the length
  // cannot be found by searching for a terminator.
  size_t inputSize;
  const uint8_t* pInputModule;
  const char* pBuildFlags;
  const ze_module_constants_t* pConstants;
} ze_module_desc_t;

typedef struct _ze_module_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  ze_module_property_flags_t flags;
} ze_module_properties_t;

typedef enum _ze_kernel_flag_t {
  ZE_KERNEL_FLAG_FORCE_RESIDENCY = 1u << 0,
  ZE_KERNEL_FLAG_EXPLICIT_RESIDENCY = 1u << 1,
  ZE_KERNEL_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_kernel_flag_t;

typedef struct _ze_kernel_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_kernel_flags_t flags;
  const char* pKernelName;
} ze_kernel_desc_t;

// Two separate identifiers, sized by the kernel and the module constant; both must match for two
// kernels to be the same.
typedef struct _ze_kernel_uuid_t {
  uint8_t kid[ZE_MAX_KERNEL_UUID_SIZE];
  uint8_t mid[ZE_MAX_MODULE_UUID_SIZE];
} ze_kernel_uuid_t;

typedef struct _ze_kernel_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  uint32_t numKernelArgs;
  // The three required sizes are zero when the kernel's source fixes none; treat zero as no
  // requirement, not as a size to divide by.
  uint32_t requiredGroupSizeX;
  uint32_t requiredGroupSizeY;
  uint32_t requiredGroupSizeZ;
  uint32_t requiredNumSubGroups;
  uint32_t requiredSubgroupSize;
  uint32_t maxSubgroupSize;
  uint32_t maxNumSubgroups;
  uint32_t localMemSize;
  uint32_t privateMemSize;
  uint32_t spillMemSize;
  ze_kernel_uuid_t uuid;
} ze_kernel_properties_t;

// Memory -------------------------------------------------------------------------------------

typedef enum _ze_device_mem_alloc_flag_t {
  ZE_DEVICE_MEM_ALLOC_FLAG_BIAS_CACHED = 1u << 0,
  ZE_DEVICE_MEM_ALLOC_FLAG_BIAS_UNCACHED = 1u << 1,
  // Bit 2 here but bit 3 among the host flags, where bit 2 means write-combined. The two flag sets
  // must be translated one by one, not copied.
  ZE_DEVICE_MEM_ALLOC_FLAG_BIAS_INITIAL_PLACEMENT = 1u << 2,
  ZE_DEVICE_MEM_ALLOC_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_device_mem_alloc_flag_t;

typedef struct _ze_device_mem_alloc_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_device_mem_alloc_flags_t flags;
  uint32_t ordinal;
} ze_device_mem_alloc_desc_t;

typedef enum _ze_host_mem_alloc_flag_t {
  ZE_HOST_MEM_ALLOC_FLAG_BIAS_CACHED = 1u << 0,
  ZE_HOST_MEM_ALLOC_FLAG_BIAS_UNCACHED = 1u << 1,
  ZE_HOST_MEM_ALLOC_FLAG_BIAS_WRITE_COMBINED = 1u << 2,
  ZE_HOST_MEM_ALLOC_FLAG_BIAS_INITIAL_PLACEMENT = 1u << 3,
  ZE_HOST_MEM_ALLOC_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_host_mem_alloc_flag_t;

typedef struct _ze_host_mem_alloc_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_host_mem_alloc_flags_t flags;
} ze_host_mem_alloc_desc_t;

// Says what kind of object the imported handle refers to. The values are bits because the same
// type also reports sets of supported kinds; an import names the one that fits its handle.
typedef enum _ze_external_memory_type_flag_t {
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_FD = 1u << 0,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_DMA_BUF = 1u << 1,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32 = 1u << 2,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32_KMT = 1u << 3,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_D3D11_TEXTURE = 1u << 4,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_D3D11_TEXTURE_KMT = 1u << 5,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_D3D12_HEAP = 1u << 6,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_D3D12_RESOURCE = 1u << 7,
  ZE_EXTERNAL_MEMORY_TYPE_FLAG_FORCE_UINT32 = 0x7fffffff
} ze_external_memory_type_flag_t;

// Chained to a device-memory or image descriptor: import memory shared under an NT handle
// (on Linux the handle carries a file descriptor).
typedef struct _ze_external_memory_import_win32_handle_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_external_memory_type_flags_t flags;
  // An opaque value, never an address to read through.
  void* handle;
  const void* name;
} ze_external_memory_import_win32_handle_t;

typedef enum _ze_memory_type_t {
  // Also the answer for a pointer the context did not allocate, such as one from malloc, so it is
  // an ordinary result and not an error.
  ZE_MEMORY_TYPE_UNKNOWN = 0,
  ZE_MEMORY_TYPE_HOST = 1,
  ZE_MEMORY_TYPE_DEVICE = 2,
  ZE_MEMORY_TYPE_SHARED = 3,
  ZE_MEMORY_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_memory_type_t;

typedef struct _ze_memory_allocation_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  ze_memory_type_t type;
  uint64_t id;
  uint64_t pageSize;
} ze_memory_allocation_properties_t;

// Consecutive numbers, not bits, so one call gives one piece of advice. The first six form pairs
// in which CLEAR is SET plus one; the two BIAS values have no clearing partner.
typedef enum _ze_memory_advice_t {
  ZE_MEMORY_ADVICE_SET_READ_MOSTLY = 0,
  ZE_MEMORY_ADVICE_CLEAR_READ_MOSTLY = 1,
  ZE_MEMORY_ADVICE_SET_PREFERRED_LOCATION = 2,
  ZE_MEMORY_ADVICE_CLEAR_PREFERRED_LOCATION = 3,
  ZE_MEMORY_ADVICE_SET_NON_ATOMIC_MOSTLY = 4,
  ZE_MEMORY_ADVICE_CLEAR_NON_ATOMIC_MOSTLY = 5,
  ZE_MEMORY_ADVICE_BIAS_CACHED = 6,
  ZE_MEMORY_ADVICE_BIAS_UNCACHED = 7,
  ZE_MEMORY_ADVICE_FORCE_UINT32 = 0x7fffffff
} ze_memory_advice_t;

typedef enum _ze_memory_access_attribute_t {
  // Also plain numbers: READONLY is 2 and does not contain READWRITE's 1, so compare for equality
  // rather than testing bits.
  ZE_MEMORY_ACCESS_ATTRIBUTE_NONE = 0,
  ZE_MEMORY_ACCESS_ATTRIBUTE_READWRITE = 1,
  ZE_MEMORY_ACCESS_ATTRIBUTE_READONLY = 2,
  ZE_MEMORY_ACCESS_ATTRIBUTE_FORCE_UINT32 = 0x7fffffff
} ze_memory_access_attribute_t;

typedef enum _ze_cache_ext_region_t {
  ZE_CACHE_EXT_REGION_ZE_CACHE_REGION_DEFAULT = 0,
  ZE_CACHE_EXT_REGION_ZE_CACHE_RESERVE_REGION = 1,
  ZE_CACHE_EXT_REGION_ZE_CACHE_NON_RESERVED_REGION = 2,
  ZE_CACHE_EXT_REGION_FORCE_UINT32 = 0x7fffffff
} ze_cache_ext_region_t;

// Structures that only pass through the loader; nothing in the system reads their fields.
typedef struct _ze_driver_ipc_properties_t ze_driver_ipc_properties_t;
// Like the others in this group, an incomplete type: pointers can be passed on, but sizeof, array
// indexing and field access do not compile. Even pNext cannot be reached through it, so a chain
// walker needs another view of the first two fields to step past such a node.
typedef struct _ze_device_memory_access_properties_t ze_device_memory_access_properties_t;
typedef struct _ze_device_cache_properties_t ze_device_cache_properties_t;
typedef struct _ze_device_external_memory_properties_t ze_device_external_memory_properties_t;
typedef struct _ze_device_p2p_properties_t ze_device_p2p_properties_t;
typedef struct _ze_pci_ext_properties_t ze_pci_ext_properties_t;
typedef struct _ze_image_properties_t ze_image_properties_t;
typedef struct _ze_image_allocation_ext_properties_t ze_image_allocation_ext_properties_t;
typedef struct _ze_linkage_inspection_ext_desc_t ze_linkage_inspection_ext_desc_t;
typedef struct _ze_scheduling_hint_exp_desc_t ze_scheduling_hint_exp_desc_t;
typedef struct _ze_physical_mem_desc_t ze_physical_mem_desc_t;
typedef struct _ze_memory_free_ext_desc_t ze_memory_free_ext_desc_t;
// Unlike the types above, the two fabric structures have no tag in ze_structure_type_t.
typedef struct _ze_fabric_vertex_exp_properties_t ze_fabric_vertex_exp_properties_t;
typedef struct _ze_fabric_edge_exp_properties_t ze_fabric_edge_exp_properties_t;

}  // extern "C"
