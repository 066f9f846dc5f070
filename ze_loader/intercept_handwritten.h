// The intercepts that do more than route by their first handle: the passes over all drivers,
// kernel arguments that may carry image or sampler handles, and the module-list functions.
#pragma once

#include "ze_loader/driver_tables.h"

namespace intercept {

ze_result_t ZeInit(ze_init_flags_t flags) noexcept;
ze_result_t ZesInit(zes_init_flags_t flags) noexcept;
ze_result_t ZeDriverGet(uint32_t* count, ze_driver_handle_t* drivers) noexcept;
ze_result_t ZesDriverGet(uint32_t* count, zes_driver_handle_t* drivers) noexcept;
ze_result_t ZeKernelSetArgumentValue(ze_kernel_handle_t kernel, uint32_t index, size_t size,
                                     const void* value) noexcept;
ze_result_t ZeModuleDynamicLink(uint32_t count, ze_module_handle_t* modules,
                                ze_module_build_log_handle_t* link_log) noexcept;
ze_result_t ZeModuleInspectLinkageExt(ze_linkage_inspection_ext_desc_t* desc, uint32_t count,
                                      ze_module_handle_t* modules,
                                      ze_module_build_log_handle_t* log) noexcept;

}  // namespace intercept
