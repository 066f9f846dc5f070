// The instruction-set level of the processor, which picks the build of a kernel module the
// driver loads.
#pragma once

#include <cstdint>

namespace varkon::ze_cpu {

// 3 when the processor and the operating system run x86-64-v3 code (AVX2, FMA, F16C, BMI1/2,
// LZCNT, MOVBE, with the vector registers saved), else 1 (baseline x86-64).
uint32_t ProcessorIsaLevel();

// "x86-64-v3 (AVX2, FMA, F16C)" or "baseline x86-64".
const char* IsaLevelName(uint32_t level);

}  // namespace varkon::ze_cpu
