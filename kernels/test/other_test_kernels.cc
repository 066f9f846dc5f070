// A second test module, unlike the first, for tests that load two modules side by side.
#include "kernels/device/varkon_kernel.h"

namespace {

// Group g writes value to word g below size.
void FillWords(const vk::Group& g, uint32_t* out, uint32_t value, uint32_t size) {
  if (g.Id(0) < size) out[g.Id(0)] = value;
}
VARKON_KERNEL(FillWords)

}  // namespace
