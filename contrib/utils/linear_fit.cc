/*
 * Turns weighted sums per channel into fixed-point line coefficients. AllocateAccumulators obtains
 * shared memory, zeroes it and points the six arrays into it; once the sums are filled in, Fit
 * solves a two-by-two system per channel in single precision and hands the rounded values to
 * SetResult, which clamps and stores them. Fit fails without a buffer and leaves the sums as they
 * are, so call ClearAccumulators before summing a new set.
 */
#include "contrib/utils/linear_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"

namespace varkon {
namespace {

// Halves away from zero, in single precision, limited so that the conversion to an integer
// is always defined; the callers clamp to far narrower ranges.
int64_t RoundToInteger(float v) {
  constexpr float kLimit = 1099511627776.0f;  // 2^40
  return static_cast<int64_t>(std::round(std::clamp(v, -kLimit, kLimit)));
}

}  // namespace

// With N = 4 the arrays start at elements 0, 4, 8, 12, 16 and 20, an order that whoever fills the
// buffer must share. A null buffer makes all six pointers null instead of offsets from null.
template <int N>
void LinearFit<N>::AssignAccumulatorArrays() {
  auto* base = reinterpret_cast<uint64_t*>(buffer_);
  in_ = base;
  out_ = base == nullptr ? nullptr : base + N;
  in_sq_ = base == nullptr ? nullptr : base + 2 * N;
  out_sq_ = base == nullptr ? nullptr : base + 3 * N;
  inout_ = base == nullptr ? nullptr : base + 4 * N;
  sum_w_ = base == nullptr ? nullptr : base + 5 * N;
}

template <int N>
void LinearFit<N>::ClearAccumulators() {
  if (buffer_ != nullptr) std::memset(buffer_, 0, buffer_size_);
}

template <int N>
void LinearFit<N>::SetResult(int64_t slope, int64_t offset, int channel) {
  if (channel < 0 || channel >= N) {
    VARKON_LOG(kLogError, "Linear fit doesn't have channel {}", channel);
    return;
  }
  // The slope is unsigned and the offset signed: 17 and 19 bits give 0..131071 and
  // -524288..524287. Clamping in 64 bits before the cast keeps a large value from wrapping in
  // int32_t.
  const int64_t slope_max = (int64_t{1} << slope_bits_) - 1;
  const int64_t offset_min = -(int64_t{1} << offset_bits_);
  slope_[channel] = static_cast<int32_t>(std::clamp<int64_t>(slope, 0, slope_max));
  offset_[channel] = static_cast<int32_t>(std::clamp<int64_t>(offset, offset_min, -offset_min - 1));
}

template <int N>
Status LinearFit<N>::Fit(int32_t base) {
  if (buffer_ == nullptr) {
    return MakeStatus<StatusCode::kInvalidArguments>("Linear fit calculation error");
  }
  bool failed = false;
  for (int c = 0; c < N; ++c) {
    const auto sum_w = static_cast<float>(sum_w_[c]);
    if (sum_w_[c] == 0) {
      failed = true;
      continue;
    }
    // An output sum of 0 has no magnitude to normalise by; it keeps the scale 1.
    const float mean = static_cast<float>(out_[c]) / sum_w;
    // Scales by a power of two so that the mean output lands in (0.5, 1]: a mean of 500 gives k =
    // 9 and 500 / 512 ≈ 0.98. This keeps the products below in a moderate range. The members end
    // up holding the scale of the last channel that had weight.
    const int k = mean > 0.0f ? static_cast<int>(std::ceil(std::log2(mean))) : 0;
    scale_ = std::ldexp(1.0f, -k);
    scale_sq_ = scale_ * scale_;
    const float a = static_cast<float>(in_[c]) * scale_;
    const float b = static_cast<float>(out_[c]) * scale_;
    const float q = static_cast<float>(in_sq_[c]) * scale_sq_;
    const float d = static_cast<float>(inout_[c]) * scale_sq_;
    const float n = sum_w;
    // The scaled normal equations are q·p1 + a·p2' = d and a·p1 + n·p2' = b, with p2' = p2 ·
    // scale_. The code multiplies them by their own matrix once more and applies Cramer's rule, so
    // det equals (q·n - a²)² before rounding. The slope is unaffected by the scale; p2 is divided
    // by it.
    const float det = (q * q + a * a) * (n * n + a * a) - ((n + q) * a) * ((n + q) * a);
    const float p1 = ((q * d + a * b) * (n * n + a * a) - (n * b + a * d) * (n + q) * a) / det;
    const float p2 =
        ((n * b + a * d) * (q * q + a * a) - (q * d + a * b) * (n + q) * a) / (scale_ * det);
    // Samples that all share one x make det 0, and the division then yields NaN or infinity, which
    // must not reach the integer conversion.
    if (!std::isfinite(p1) || !std::isfinite(p2)) {
      failed = true;
      continue;
    }
    if (ShouldLog(kLogDebug)) {
      VARKON_LOG(kLogDebug,
                 "\n    channel {}:\n        in    = {:12d}; out    = {:12d}\n        in_sq = "
                 "{:12d}; out_sq = {:12d}\n        inout = {:12d}; sum_w  = {:12d}\n        p1  "
                 "  = {:12.4f}; p2     = {:12.4f}",
                 c, in_[c], out_[c], in_sq_[c], out_sq_[c], inout_[c], sum_w_[c], p1, p2);
    }
    const int64_t slope = RoundToInteger(std::ldexp(p1, slope_fraction_bits_));
    // Multiplying in 64 bits keeps a negative base well defined. With 3 fraction bits, base 2048
    // and p2 = 100 give 16384 + 800 = 17184.
    const int64_t offset = (int64_t{base} * (int64_t{1} << offset_fraction_bits_)) +
                           RoundToInteger(std::ldexp(p2, offset_fraction_bits_));
    SetResult(slope, offset, c);
  }
  if (failed) return MakeStatus<StatusCode::kInvalidArguments>("Linear fit calculation error");
  return Status();
}

template <int N>
ZeLinearFit<N>::~ZeLinearFit() {
  // The context that allocated the buffer must still exist here.
  if (this->buffer_ != nullptr) CheckZeResult(zeMemFree(this->ze_context_, this->buffer_));
}

template <int N>
Status ZeLinearFit<N>::AllocateAccumulators(Context* context) {
  const DeviceHandle device = context->GetDeviceHandle(DeviceType::kL0).value();
  // The old buffer is freed before ze_context_ is overwritten, since it belongs to the old
  // context. Resetting the pointers as well means a failed allocation leaves the object empty, not
  // pointing at freed memory.
  if (this->buffer_ != nullptr) {
    CheckZeResult(zeMemFree(this->ze_context_, this->buffer_));
    this->buffer_ = nullptr;
    this->AssignAccumulatorArrays();
  }
  this->ze_context_ = device.ze_context;
  this->ze_device_ = device.ze_device;
  const ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC,
                                                  nullptr, 0, 0};
  const ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* buffer = nullptr;
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeMemAllocShared(this->ze_context_, &device_desc,
                                                        &host_desc, this->buffer_size_, 16,
                                                        this->ze_device_, &buffer)));
  if (buffer == nullptr) {
    VARKON_RETURN_IF_ERROR(
        MakeStatus<StatusCode::kBadAlloc>("linear fit status buffer is null"));
  }
  this->buffer_ = static_cast<uint8_t*>(buffer);
  // Fresh shared memory has no defined content. buffer_ must be set first, because both calls work
  // from it.
  this->ClearAccumulators();
  this->AssignAccumulatorArrays();
  return Status();
}

DOLLinearFit::DOLLinearFit() {
  slope_bits_ = 17;
  offset_bits_ = 19;
}

// The header declares these instantiations extern and the member bodies are visible only here, so
// another N needs its own pair of lines to link.
template class LinearFit<4>;
template class ZeLinearFit<4>;

}  // namespace varkon
