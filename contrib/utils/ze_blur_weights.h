// ZeBlurWeights: the Gaussian tap table of the blur kernels in Level Zero shared memory, rebuilt
// only when the blur kernel or width changes.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/status.h"
#include "level_zero/ze_api.h"

namespace varkon {

// 2 * ksize_flag + 1 floats: entries 0..8 the nine luma taps for offsets -4..4 of a Gaussian
// with sigma² = width² / 9 + FLT_EPSILON, entries ksize_flag..ksize_flag + 4 the five chroma
// taps of the same Gaussian sampled every second pixel; each group sums to 1, the rest is 0.
// Empty when ksize_flag is below 9 (no room for nine taps beside the chroma ones).
std::vector<float> BlurWeightTable(int32_t ksize_flag, float width);

// Owned by one calculator; the table lives until the next rebuild or Free.
class ZeBlurWeights {
 public:
  ZeBlurWeights() = default;
  ~ZeBlurWeights();
  ZeBlurWeights(const ZeBlurWeights&) = delete;
  ZeBlurWeights& operator=(const ZeBlurWeights&) = delete;

  // Nothing when kernel and width equal the last ones; else frees the table (a failure keeps
  // it and the last values, −17), builds and uploads a new one (−17 on a failed allocation,
  // −8 for a ksize flag below 9) and remembers the values.
  Status Reset(ze_context_handle_t context, ze_device_handle_t device, int32_t ksize_flag,
               int32_t blur_kernel, float blur_width);
  // Frees the table; the next Reset builds again.
  Status Free();
  const float* data() const { return data_; }

 private:
  ze_context_handle_t context_ = nullptr;
  float* data_ = nullptr;
  int32_t last_kernel_ = 0;
  float last_width_ = 0;
};

}  // namespace varkon
