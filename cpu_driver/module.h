// Modules in the driver's native format, their build logs and their kernels.
//
// A native module is an x86-64 ELF shared object with a kernel table (kernels/device/
// kernel_abi.h). zeModuleCreate copies the bytes into an anonymous memory file and loads it from
// there with dlopen; nothing is written to disk. The file stays open until the module is
// destroyed: the dynamic loader knows objects by their path, and a descriptor number freed
// early would give the next module the same path and hand it back the object already loaded.
// A module carrying a build for a newer instruction set the processor runs (x86-64-v3) loads
// that build instead; the build log says which was loaded. Anything else fails to build, with
// the reason in the build log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/device/kernel_abi.h"
#include "level_zero/ze_ddi.h"

namespace varkon::ze_cpu {

struct Module {
  void* library = nullptr;
  // The memory file the library was loaded from; its number keeps the library's path unique.
  int fd = -1;
  const kernel_abi::ModuleInfo* info = nullptr;
  uint32_t isa_level = kernel_abi::kIsaX86_64;  // of the build that was loaded
  ~Module();
};

struct BuildLog {
  std::string text;
};

// A kernel's group size and argument values as last set; a launch copies them.
struct Kernel {
  const kernel_abi::KernelInfo* info;
  uint32_t group_size[3] = {1, 1, 1};
  std::vector<uint8_t> arg_bytes;
  std::vector<uint32_t> arg_offsets;
  std::vector<bool> arg_set;
};

ze_result_t ModuleCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                         const ze_module_desc_t* desc, ze_module_handle_t* phModule,
                         ze_module_build_log_handle_t* phBuildLog);
ze_result_t ModuleDestroy(ze_module_handle_t hModule);
ze_result_t ModuleGetKernelNames(ze_module_handle_t hModule, uint32_t* pCount, const char** pNames);
ze_result_t ModuleGetProperties(ze_module_handle_t hModule,
                                ze_module_properties_t* pModuleProperties);
ze_result_t ModuleBuildLogDestroy(ze_module_build_log_handle_t hModuleBuildLog);
ze_result_t ModuleBuildLogGetString(ze_module_build_log_handle_t hModuleBuildLog, size_t* pSize,
                                    char* pBuildLog);

ze_result_t KernelCreate(ze_module_handle_t hModule, const ze_kernel_desc_t* desc,
                         ze_kernel_handle_t* phKernel);
ze_result_t KernelDestroy(ze_kernel_handle_t hKernel);
ze_result_t KernelSetCacheConfig(ze_kernel_handle_t hKernel, ze_cache_config_flags_t flags);
ze_result_t KernelSetGroupSize(ze_kernel_handle_t hKernel, uint32_t groupSizeX, uint32_t groupSizeY,
                               uint32_t groupSizeZ);
ze_result_t KernelSuggestGroupSize(ze_kernel_handle_t hKernel, uint32_t globalSizeX,
                                   uint32_t globalSizeY, uint32_t globalSizeZ, uint32_t* groupSizeX,
                                   uint32_t* groupSizeY, uint32_t* groupSizeZ);
ze_result_t KernelSetArgumentValue(ze_kernel_handle_t hKernel, uint32_t argIndex, size_t argSize,
                                   const void* pArgValue);
ze_result_t KernelSetIndirectAccess(ze_kernel_handle_t hKernel,
                                    ze_kernel_indirect_access_flags_t flags);
ze_result_t KernelGetIndirectAccess(ze_kernel_handle_t hKernel,
                                    ze_kernel_indirect_access_flags_t* pFlags);
ze_result_t KernelGetProperties(ze_kernel_handle_t hKernel,
                                ze_kernel_properties_t* pKernelProperties);
ze_result_t KernelGetName(ze_kernel_handle_t hKernel, size_t* pSize, char* pName);

}  // namespace varkon::ze_cpu
