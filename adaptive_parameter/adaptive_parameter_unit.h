// AdaptiveParameterUnit: a few integer tuning values that follow, frame by frame, the peaks of
// histograms a GPU kernel votes into. Each value has its own window of 2^binBits bins placed
// around it; Update moves the value toward the sub-bin peak by a bounded step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/device_handle.h"
#include "framework/status.h"

namespace varkon {

// Per frame: SetValues, Reset, the kernel votes, the owner waits for its task, then Update for
// every value on the next frame. The histogram lies in Level Zero shared memory, so host and
// device read the same counts without copies; the host touches it only between frames.
class AdaptiveParameterUnit {
 public:
  // The fixed-point widths of the scheme.
  struct HwParameters {
    int32_t valueBits;
    int32_t windowBits;
    int32_t binBits;
    int32_t rangeMargin;
    int32_t reserved;
    bool lastBinGuard;
    bool edgeBoost;
    int32_t reciprocalBits;
    int32_t reciprocalTableBits;
    int32_t weightBits;
    int32_t rateBits;
  };

  // An invalid block is reported (logged); the unit then keeps its zero values and never
  // gets a histogram.
  AdaptiveParameterUnit(int32_t count, const HwParameters& hw);
  ~AdaptiveParameterUnit();
  AdaptiveParameterUnit(const AdaptiveParameterUnit&) = delete;
  AdaptiveParameterUnit& operator=(const AdaptiveParameterUnit&) = delete;

  // -3 "Adaptive Parameter Unit Error: invalid HW-parameters".
  Status Validate() const;

  // Replaces the histogram by a zeroed one on the handle's device and context; -7 when the
  // shared allocation fails (or the block is invalid), leaving no histogram.
  Status AllocateHistogram(const DeviceHandle& handle);
  bool HasHistogram() const { return histogram_ != nullptr; }
  // Frees the histogram while the owner's device context still lives (the owner's Close).
  void ReleaseHistogram();

  // count values, each limited to [0, 2^valueBits - 1].
  void SetValues(const int32_t* values);
  // Clears the histogram (or copies `histogram`, count x 2^binBits entries, into it) and
  // places every window around its value. -7 without a histogram; the windows move anyway.
  Status Reset(const int32_t* histogram = nullptr);
  // Copies at most `capacity` of the 2^binBits counts of value i.
  void ReadHistogram(int32_t i, int32_t* destination, size_t capacity) const;
  // The refined peak of value i's histogram in value units, -1 when it is empty (or there is
  // no histogram); `count` receives the peak bin's count.
  int32_t FindPeak(int32_t i, uint32_t* count) const;
  // Moves value i toward its peak by the weight min(count x factor, rate << (weightBits -
  // rateBits)) / 2^weightBits and returns the weight; `edge` carries the window-edge state
  // from one call to the next. No peak: the value stays, the flag clears, the weight is 0.
  int32_t Update(int32_t i, int32_t factor, int32_t rate, uint8_t* edge);

  int32_t count() const { return count_; }
  int32_t bins() const { return bins_; }
  const int32_t* values() const { return values_.data(); }
  const int32_t* shifts() const { return shifts_.data(); }
  const int32_t* offsets() const { return offsets_.data(); }
  // The shared histogram, count x bins int32 counts; null before AllocateHistogram.
  int32_t* histogram() const { return histogram_; }
  size_t histogram_size() const { return static_cast<size_t>(count_) * bins_; }
  const std::vector<int32_t>& reciprocals() const { return reciprocals_; }

 private:
  HwParameters hw_;
  bool valid_ = false;
  int32_t count_ = 0;
  int32_t bins_ = 0;
  std::vector<int32_t> reciprocals_;
  std::vector<int32_t> values_;
  std::vector<int32_t> shifts_;
  std::vector<int32_t> offsets_;
  int32_t* histogram_ = nullptr;
  DeviceHandle device_;
};

}  // namespace varkon
