/*
 * Builds normalised Gaussian taps on the CPU and copies them into Level Zero shared memory, which
 * data() exposes. Reset compares its arguments with the last successful build, then frees,
 * computes, allocates and copies in that order, storing its state only at the end. A null data_
 * means there is no table, so a failed build is tried again even with the same values.
 */
#include "contrib/utils/ze_blur_weights.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/statusor.h"

namespace varkon {

std::vector<float> BlurWeightTable(int32_t ksize_flag, float width) {
  if (ksize_flag < 9) return {};
  std::vector<float> table(static_cast<size_t>(2 * ksize_flag + 1), 0.0f);
  // The epsilon keeps the divisor above zero: at width 0 the outer taps underflow to 0 and the
  // centre tap becomes 1.
  const float sigma2 = width * width / 9.0f + FLT_EPSILON;
  float luma = 0;
  for (int i = -4; i <= 4; ++i) {
    table[i + 4] = std::exp(-0.5f * static_cast<float>(i * i) / sigma2);
    luma += table[i + 4];
  }
  for (int i = 0; i < 9; ++i) table[i] /= luma;
  float chroma = 0;
  for (int j = -2; j <= 2; ++j) {
    float& tap = table[ksize_flag + 2 + j];
    // Equals exp(-0.5 * (2j)² / sigma2), so before normalising j = 1 has the weight of luma offset
    // 2.
    tap = std::exp(-2.0f * static_cast<float>(j * j) / sigma2);
    chroma += tap;
  }
  for (int j = 0; j < 5; ++j) table[ksize_flag + j] /= chroma;
  return table;
}

ZeBlurWeights::~ZeBlurWeights() { (void)Free(); }

Status ZeBlurWeights::Free() {
  if (data_ == nullptr) return Status();
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeMemFree(context_, data_)));
  data_ = nullptr;
  return Status();
}

Status ZeBlurWeights::Reset(ze_context_handle_t context, ze_device_handle_t device,
                            int32_t ksize_flag, int32_t blur_kernel, float blur_width) {
  if (data_ != nullptr && blur_kernel == last_kernel_ && blur_width == last_width_) {
    return Status();
  }
  // Runs before context_ is replaced, since zeMemFree needs the context that made the allocation.
  VARKON_RETURN_IF_ERROR(Free());
  const std::vector<float> table = BlurWeightTable(ksize_flag, blur_width);
  if (table.empty()) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>(
        "Kernel flag KSIZE {} leaves no room for nine taps", ksize_flag);
  }
  const ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC,
                                                  nullptr, 0, 0};
  const ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* memory = nullptr;
  const size_t bytes = table.size() * sizeof(float);
  VARKON_RETURN_IF_ERROR(CheckZeResult(
      zeMemAllocShared(context, &device_desc, &host_desc, bytes, 1, device, &memory)));
  std::memcpy(memory, table.data(), bytes);
  context_ = context;
  data_ = static_cast<float*>(memory);
  last_kernel_ = blur_kernel;
  last_width_ = blur_width;
  return Status();
}

}  // namespace varkon
