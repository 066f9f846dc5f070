// ZeTnrStageBase: what the two noise-reduction stages share on top of the GPU calculator
// base: kernels chosen with the stage's own tiles, launches recorded only with every argument
// set, and integer reads of value ports.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "contrib/utils/ze_kernel_utils.h"
#include "framework/interface.h"

namespace varkon {

class ZeTnrStageBase : public ZeAlgoCalculatorBase {
 protected:
  // The kernel `name` (created on first use) with the group count
  // (ceil(width / tile_x), ceil(height / tile_y), 1) over the memory's 2-D shape, or over
  // width and height when they are above 0.
  Status ChooseKernel(KernelInfo& info, std::string_view name,
                      const std::shared_ptr<MemoryObject>& memory, uint32_t tile_x, uint32_t tile_y,
                      int32_t width = 0, int32_t height = 0);
  // Appends the kernel's launch over its group count (or `groups`), then a barrier when asked.
  // A kernel whose arguments were not all set is not launched: it would run on whatever they
  // held before. Recording goes on either way.
  void Launch(const KernelInfo& info, ze_result_t arguments, bool barrier,
              const ze_group_count_t* groups = nullptr);

  static int32_t ReadInt(Interface* interface, std::string_view tag, int32_t fallback);
};

}  // namespace varkon
