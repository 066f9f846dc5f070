// LinearFit: per colour channel, the straight line out ≈ p1 × in + p2 through sums that GPU
// kernels accumulate in memory the host and the device share, kept as the fixed-point slopes
// and offsets the kernels take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/status.h"
#include "level_zero/ze_types.h"

namespace varkon {

class Context;

// The accumulator buffer holds six arrays of N unsigned 64-bit sums, one value per channel:
// Σw·x, Σw·y, Σw·x², Σw·y² (accumulated, not used), Σw·x·y, Σw.
template <int N>
class LinearFit {
 public:
  static constexpr size_t kArrays = 6;

  virtual ~LinearFit() = default;
  virtual Status AllocateAccumulators(Context* context) = 0;
  // Points the six arrays into the buffer.
  virtual void AssignAccumulatorArrays();

  // Fits every channel with the offset based at `base`: offset = (base << fraction bits) +
  // p2 in fixed point. A channel without weight or with a result that is not finite fails
  // (-3 "Linear fit calculation error") and keeps its old values; the others still update.
  Status Fit(int32_t base);
  // Stores the values clamped to the slope and offset widths; a channel of N or more is
  // logged and ignored.
  void SetResult(int64_t slope, int64_t offset, int channel);
  // Zeroes the sums.
  void ClearAccumulators();

  void* buffer() const { return buffer_; }
  size_t buffer_size() const { return buffer_size_; }
  // The six arrays one after another (null before allocation).
  uint64_t* accumulators() const { return in_; }
  int32_t slope(int channel) const { return slope_[channel]; }
  int32_t offset(int channel) const { return offset_[channel]; }
  int32_t slope_fraction_bits() const { return slope_fraction_bits_; }
  int32_t offset_fraction_bits() const { return offset_fraction_bits_; }
  int32_t slope_bits() const { return slope_bits_; }
  int32_t offset_bits() const { return offset_bits_; }
  float scale() const { return scale_; }

 protected:
  uint8_t* buffer_ = nullptr;
  uint64_t* in_ = nullptr;
  uint64_t* out_ = nullptr;
  uint64_t* in_sq_ = nullptr;
  uint64_t* out_sq_ = nullptr;
  uint64_t* inout_ = nullptr;
  uint64_t* sum_w_ = nullptr;
  size_t buffer_size_ = kArrays * N * sizeof(uint64_t);
  float scale_ = 1.0f;
  float scale_sq_ = 1.0f;
  int32_t slope_[N] = {};
  int32_t slope_fraction_bits_ = 10;
  int32_t slope_bits_ = 31;
  int32_t offset_[N] = {};
  int32_t offset_fraction_bits_ = 3;
  int32_t offset_bits_ = 31;
  ze_context_handle_t ze_context_ = nullptr;
  ze_device_handle_t ze_device_ = nullptr;
};

// The buffer in Level Zero shared memory of the context's device, freed with the object.
template <int N>
class ZeLinearFit : public LinearFit<N> {
 public:
  ~ZeLinearFit() override;
  // Frees an earlier buffer, allocates and zeroes a new one. -7 "linear fit status buffer
  // is null" when the allocation gives no buffer.
  Status AllocateAccumulators(Context* context) override;
};

// Slopes of 17 bits ([0, 131071]) and offsets of 19 bits ([-524288, 524287]).
class DOLLinearFit : public ZeLinearFit<4> {
 public:
  DOLLinearFit();
};

extern template class LinearFit<4>;
extern template class ZeLinearFit<4>;

}  // namespace varkon
