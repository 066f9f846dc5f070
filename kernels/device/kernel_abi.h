// The binary interface between the CPU Level Zero driver and its native kernel modules.
//
// A native module is an x86-64 ELF shared object that exports one function,
// varkon_kernel_module_info, returning the table of its kernels. The driver calls a kernel's
// entry once per batch of work-groups; each argument arrives as a pointer to the bytes that
// were captured when the launch was appended (for buffers a pointer to the device address, for
// images and samplers a pointer to the driver's description of the object).
#pragma once

#include <stdint.h>

namespace varkon::kernel_abi {

inline constexpr uint32_t kModuleMagic = 0x6b6e7276;  // "vrnk"
inline constexpr uint32_t kAbiVersion = 1;
inline constexpr const char* kModuleInfoSymbol = "varkon_kernel_module_info";
inline constexpr uint32_t kMaxKernels = 256;

enum ArgKind : uint32_t { kArgValue = 0, kArgBuffer = 1, kArgImage = 2, kArgSampler = 3 };

struct ArgInfo {
  uint32_t size;
  uint32_t kind;  // ArgKind
};

// Channel types and sampler modes carry the Level Zero enumeration values.
enum ChannelType : uint32_t { kUint = 0, kSint = 1, kUnorm = 2, kSnorm = 3, kFloat = 4 };
enum AddressMode : uint32_t {
  kAddressNone = 0,
  kRepeat = 1,
  kClamp = 2,
  kClampToBorder = 3,
  kMirror = 4
};
enum FilterMode : uint32_t { kNearest = 0, kLinear = 1 };

// What an image argument points to. Pixels are stored channel after channel, no padding inside
// a row beyond row_pitch. A whole NV12 surface has one byte of luma per pixel at data and the
// interleaved U,V pairs of the half-size chroma plane at data + uv_offset (same row pitch).
struct ImageView {
  uint8_t* data;
  uint64_t row_pitch;
  uint64_t slice_pitch;
  uint64_t uv_offset;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint32_t channels;       // 1, 2 or 4; 1 for NV12
  uint32_t channel_bytes;  // 1, 2 or 4
  uint32_t channel_type;   // ChannelType
  uint32_t nv12;           // 1 for a whole NV12 surface
  uint32_t reserved;
};

struct SamplerState {
  uint32_t address_mode;  // AddressMode
  uint32_t filter_mode;   // FilterMode
  uint32_t normalized;    // 1: coordinates in [0, 1]
};

struct Launch {
  const void* const* args;
  uint32_t group_count[3];
  uint32_t group_size[3];
};

// Runs the work-groups whose linear indices (x fastest) lie in [first_group, end_group).
using KernelEntry = void (*)(const Launch* launch, uint64_t first_group, uint64_t end_group);

struct KernelInfo {
  const char* name;
  KernelEntry entry;
  uint32_t num_args;
  const ArgInfo* args;
};

struct ModuleInfo {
  uint32_t magic;
  uint32_t abi_version;
  uint32_t num_kernels;
  const KernelInfo* kernels;
};

using ModuleInfoFunction = const ModuleInfo* (*)();

// A module may also carry builds of itself for newer processors, exported through a second
// function: the driver loads the best one the processor runs instead of the module itself,
// which stays the baseline x86-64 build. The builds are made from the same sources.
inline constexpr const char* kModuleVariantsSymbol = "varkon_kernel_module_variants";

enum IsaLevel : uint32_t {
  kIsaX86_64 = 1,
  kIsaX86_64V3 = 3,  // AVX2, FMA, F16C, BMI1/2, LZCNT, MOVBE
};

struct ModuleVariant {
  uint32_t isa_level;  // IsaLevel
  uint32_t reserved;
  const uint8_t* bytes;  // a native module, as zeModuleCreate takes it
  uint64_t size;
};

struct ModuleVariants {
  uint32_t count;
  const ModuleVariant* variants;
};

using ModuleVariantsFunction = const ModuleVariants* (*)();

}  // namespace varkon::kernel_abi
