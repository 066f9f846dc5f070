#include "cpu_driver/isa.h"

#include <cpuid.h>

#include "kernels/device/kernel_abi.h"

namespace varkon::ze_cpu {

namespace {

bool Bit(unsigned value, int bit) { return ((value >> bit) & 1u) != 0; }

// The state components the operating system saves: the vector registers are usable only
// when both the SSE (bit 1) and AVX (bit 2) states are.
uint64_t EnabledXState() {
  uint32_t low = 0;
  uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

bool RunsX86_64V3() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool leaf1 = Bit(c, 12) /* FMA */ && Bit(c, 22) /* MOVBE */ && Bit(c, 27) /* OSXSAVE */ &&
                     Bit(c, 28) /* AVX */ && Bit(c, 29) /* F16C */ && Bit(c, 19) /* SSE4.1 */ &&
                     Bit(c, 20) /* SSE4.2 */ && Bit(c, 23) /* POPCNT */ && Bit(c, 9) /* SSSE3 */;
  if (!leaf1 || (EnabledXState() & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  if (!(Bit(b, 3) /* BMI1 */ && Bit(b, 5) /* AVX2 */ && Bit(b, 8) /* BMI2 */)) return false;
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) == 0) return false;
  return Bit(c, 5) /* LZCNT */;
}

}  // namespace

uint32_t ProcessorIsaLevel() {
  static const uint32_t level = RunsX86_64V3() ? kernel_abi::kIsaX86_64V3 : kernel_abi::kIsaX86_64;
  return level;
}

const char* IsaLevelName(uint32_t level) {
  return level >= kernel_abi::kIsaX86_64V3 ? "x86-64-v3 (AVX2, FMA, F16C)" : "baseline x86-64";
}

}  // namespace varkon::ze_cpu
