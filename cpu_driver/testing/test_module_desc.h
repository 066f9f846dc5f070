// The module descriptor of the embedded test kernel module, in the CPU driver's native format.
#pragma once

#include "level_zero/ze_structs.h"
#include "varkon_test_kernels_module.h"

namespace varkon::testing {

inline ze_module_desc_t TestModuleDesc(const char* build_flags = "") {
  ze_module_desc_t desc = {};
  desc.stype = ZE_STRUCTURE_TYPE_MODULE_DESC;
  desc.format = ZE_MODULE_FORMAT_NATIVE;
  desc.inputSize = varkon_test_kernels_module_size;
  desc.pInputModule = varkon_test_kernels_module;
  desc.pBuildFlags = build_flags;
  return desc;
}

}  // namespace varkon::testing
