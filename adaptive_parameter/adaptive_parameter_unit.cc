/*
 * Steers a set of integer values toward the fullest bins of their histograms, with integer
 * arithmetic for the search and the step. The constructor checks the widths and fills the
 * reciprocal table that stands in for a division later. Reset derives a shift and an offset from
 * each current value, and FindPeak uses the same pair to turn a bin index back into value units,
 * so votes must be cast with the pair of the latest Reset. Update calls FindPeak and changes only
 * the value; its window stays put until the next Reset.
 */
#include "adaptive_parameter/adaptive_parameter_unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/make_status.h"
#include "level_zero/ze_api.h"

namespace varkon {

namespace {

// Divides by 2^bits and rounds to nearest, halves going up: 3 by one bit gives 2, -3 gives -1.
// With zero or negative bits it multiplies instead, which FindPeak needs when a bin's shift
// exceeds reciprocalBits; a product is used because v may be negative.
int64_t RoundShiftRight(int64_t v, int32_t bits) {
  return bits > 0 ? (v + (int64_t{1} << (bits - 1))) >> bits : v * (int64_t{1} << -bits);
}

// floor(log2 v) for v >= 1.
int32_t Log2(uint32_t v) { return 31 - __builtin_clz(v); }

}  // namespace

AdaptiveParameterUnit::AdaptiveParameterUnit(int32_t count, const HwParameters& hw)
    : hw_(hw), count_(std::max(count, 0)) {
  values_.assign(count_, 0);
  shifts_.assign(count_, 0);
  offsets_.assign(count_, 0);
  valid_ = Validate().ok();
  if (!valid_) return;
  bins_ = 1 << hw_.binBits;
  const int32_t entries = 1 << hw_.reciprocalTableBits;
  reciprocals_.resize(entries);
  const float one = static_cast<float>(1 << hw_.reciprocalBits);
  for (int32_t k = 1; k <= entries; ++k) {
    reciprocals_[k - 1] = static_cast<int32_t>(std::floor(one / static_cast<float>(k) + 0.5f));
  }
}

AdaptiveParameterUnit::~AdaptiveParameterUnit() { ReleaseHistogram(); }

Status AdaptiveParameterUnit::Validate() const {
  const HwParameters& p = hw_;
  // Some upper limits follow by chaining: valueBits stays within windowBits, rateBits within
  // weightBits and reciprocalTableBits within reciprocalBits, so none of them passes 30 and a 1
  // shifted by one of them fits in int32_t.
  const bool valid =
      p.valueBits >= 1 && p.windowBits >= 1 && p.binBits >= 3 && p.rangeMargin >= -1 &&
      p.reserved >= 1 && p.reciprocalBits >= 1 && p.reciprocalTableBits >= 1 && p.weightBits >= 0 &&
      p.rateBits >= 0 && p.binBits >= p.rangeMargin + 3 && p.binBits <= p.rangeMargin + 8 &&
      p.rateBits <= p.weightBits && p.reciprocalTableBits >= p.rangeMargin - p.binBits + 5 &&
      p.reciprocalBits >= p.reciprocalTableBits && p.windowBits >= p.valueBits &&
      // Widths beyond these would shift past 32 bits or allocate without bound.
      p.windowBits <= 30 && p.binBits <= 16 && p.reciprocalBits <= 30 && p.weightBits <= 30;
  if (valid) return Status();
  return MakeStatus<StatusCode::kInvalidArguments>(
      "Adaptive Parameter Unit Error: invalid HW-parameters");
}

void AdaptiveParameterUnit::ReleaseHistogram() {
  if (histogram_ != nullptr) zeMemFree(device_.ze_context, histogram_);
  histogram_ = nullptr;
}

Status AdaptiveParameterUnit::AllocateHistogram(const DeviceHandle& handle) {
  // Has to run before device_ is overwritten, since the old block must be freed through the
  // context it was allocated in.
  ReleaseHistogram();
  device_ = handle;
  if (!valid_ || count_ == 0) {
    return MakeStatus<StatusCode::kBadAlloc>("Adaptive Parameter Unit: no histogram to allocate");
  }
  ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* memory = nullptr;
  const size_t bytes = histogram_size() * sizeof(int32_t);
  const ze_result_t result = zeMemAllocShared(handle.ze_context, &device_desc, &host_desc, bytes,
                                              64, handle.ze_device, &memory);
  if (result != ZE_RESULT_SUCCESS || memory == nullptr) {
    return MakeStatus<StatusCode::kBadAlloc>(
        "Adaptive Parameter Unit: shared histogram of {} bytes not allocated", bytes);
  }
  histogram_ = static_cast<int32_t*>(memory);
  std::memset(histogram_, 0, bytes);
  return Status();
}

void AdaptiveParameterUnit::SetValues(const int32_t* values) {
  // The width is clamped here as well because values can be set on a unit whose block failed
  // validation. With 11 value bits the top is 2047.
  const int32_t top = (1 << std::clamp(hw_.valueBits, 0, 30)) - 1;
  for (int32_t i = 0; i < count_; ++i) values_[i] = std::clamp(values[i], 0, top);
}

Status AdaptiveParameterUnit::Reset(const int32_t* histogram) {
  if (valid_) {
    for (int32_t i = 0; i < count_; ++i) {
      const double log = values_[i] > 0 ? std::floor(std::log2(values_[i])) : 0.0;
      const int32_t l = log > 0 ? static_cast<int32_t>(log) : 0;
      // The window spans about 2^(l + rangeMargin + 2) units, cut to windowBits, and the shift is
      // what remains after dividing it into bins. With binBits 5, rangeMargin 1 and value 32, l is
      // 5, the span 2^8, the shift 3 and the offset 16, so 32 bins of 8 units cover 16 to 271.
      shifts_[i] = std::max(0, std::min(l + hw_.rangeMargin + 2, hw_.windowBits) - hw_.binBits);
      offsets_[i] = l >= 1 ? 1 << (l - 1) : 0;
    }
  }
  if (histogram_ == nullptr) {
    return MakeStatus<StatusCode::kBadAlloc>("Adaptive Parameter Unit: no histogram");
  }
  const size_t bytes = histogram_size() * sizeof(int32_t);
  if (histogram != nullptr) {
    std::memcpy(histogram_, histogram, bytes);
  } else {
    std::memset(histogram_, 0, bytes);
  }
  return Status();
}

void AdaptiveParameterUnit::ReadHistogram(int32_t i, int32_t* destination, size_t capacity) const {
  if (histogram_ == nullptr || i < 0 || i >= count_) return;
  const size_t n = std::min(capacity, static_cast<size_t>(bins_));
  std::memcpy(destination, histogram_ + static_cast<size_t>(i) * bins_, n * sizeof(int32_t));
}

int32_t AdaptiveParameterUnit::FindPeak(int32_t i, uint32_t* count) const {
  *count = 0;
  if (histogram_ == nullptr || i < 0 || i >= count_) return -1;
  const int32_t nb = bins_;
  const int32_t* h = histogram_ + static_cast<size_t>(i) * nb;
  int32_t best = -1;
  int32_t best_count = 0;
  for (int32_t b = 0; b < nb - 1; ++b) {
    if (h[b] > best_count) {
      best = b;
      best_count = h[b];
    }
  }
  // A crowded last bin usually holds everything beyond the window, not a peak.
  if ((!hw_.lastBinGuard || best == nb - 2 || best_count == 0) && h[nb - 1] > best_count) {
    best = nb - 1;
    best_count = h[nb - 1];
  }
  if (best_count == 0) return -1;
  *count = static_cast<uint32_t>(best_count);
  const int32_t shift = shifts_[i];
  const int64_t base = (int64_t{best} << shift) + offsets_[i];
  // At either end of the histogram the missing neighbour is replaced by the peak bin itself, which
  // pulls the result outward: counts 8 and 4 in bins 0 and 1, with shift 3 and offset 16, give 12
  // instead of 16.
  int64_t l = h[std::max(best - 1, 0)];
  int64_t c = best_count;
  int64_t r = h[std::min(best + 1, nb - 1)];
  const int64_t m = std::min({l, c, r});
  // The centre is the largest of the three, so equality means all are equal. Leaving here also
  // keeps c at 1 or more for Log2, which is undefined for zero.
  if (c == m) return static_cast<int32_t>(base);
  l -= m;
  c -= m;
  r -= m;
  // Scales the counts so that their sum stays within the reciprocal table. For counts 0, 1000, 500
  // and 5 table bits, k is 6 and they become 0, 16, 8; the sum 24 selects 43, and 8 x 43 shifted
  // by 10 - 3 bits adds 3 units.
  const int32_t k = Log2(static_cast<uint32_t>(c)) - hw_.reciprocalTableBits + 2;
  if (k > 0) {
    l = RoundShiftRight(l, k);
    c = RoundShiftRight(c, k);
    r = RoundShiftRight(r, k);
  }
  const int64_t sum = std::clamp<int64_t>(l + c + r, 1, static_cast<int64_t>(reciprocals_.size()));
  int64_t frac = (r - l) * reciprocals_[sum - 1];
  frac = RoundShiftRight(frac, hw_.reciprocalBits - shift);
  const int64_t peak = base + frac;
  // A peak pulled below zero is reported as 0, because a negative result means that there is no
  // peak.
  return peak > 0 ? static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX)) : 0;
}

int32_t AdaptiveParameterUnit::Update(int32_t i, int32_t factor, int32_t rate, uint8_t* edge) {
  uint32_t n = 0;
  const int32_t peak = FindPeak(i, &n);
  if (peak < 0) {
    *edge = 0;
    return 0;
  }
  int64_t q = rate;
  if (hw_.edgeBoost) {
    const int64_t last_bin_start = offsets_[i] + (int64_t{bins_ - 1} << shifts_[i]);
    const bool at_edge = peak <= offsets_[i] || peak >= last_bin_start;
    if (at_edge || *edge != 0) q = int64_t{1} << hw_.rateBits;
    *edge = at_edge ? 1 : 0;
  }
  // Brings the rate to the scale of the weight: with 17 weight bits and 8 rate bits, 128 becomes
  // 65536, half a full step, so value 100 with peak 96 moves to 98. A small count x factor stays
  // under the cap and moves the value less.
  const int64_t cap = q * (int64_t{1} << (hw_.weightBits - hw_.rateBits));
  const int64_t product = static_cast<int64_t>(n) * factor;
  // Held to 32 bits, so that the step below cannot overflow for any caller rate.
  const int64_t w = std::clamp<int64_t>(product < cap ? product : cap, INT32_MIN, INT32_MAX);
  const int64_t d = RoundShiftRight((static_cast<int64_t>(peak) - values_[i]) * w, hw_.weightBits);
  const int64_t top = (int64_t{1} << hw_.valueBits) - 1;
  values_[i] = static_cast<int32_t>(std::clamp<int64_t>(values_[i] + d, 0, top));
  return static_cast<int32_t>(w);
}

}  // namespace varkon
