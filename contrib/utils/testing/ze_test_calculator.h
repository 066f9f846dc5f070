// ZeTestScaleAddCalculator: a GPU calculator of the tests on the real base, frame_out =
// frame_in * scale + add over float32 frames, one ScaleAdd launch of the test module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "program/kernel_flags.h"
#include "program/kernel_pool.h"
#include "varkon_gpuexec_test_kernels_module.h"

namespace varkon::testing {

// Registers the test module under the program name with the flag text.
inline void RegisterTestKernels(Context* context, const std::string& program,
                                const char* flags) {
  Source source;
  source.kind = SourceKind::kNative;
  source.data = varkon_gpuexec_test_kernels_module;
  source.size = varkon_gpuexec_test_kernels_module_size;
  context->GetKernelPool()->RegisterProgram(program, source, ParseKernelFlags(flags));
}

}  // namespace varkon::testing
