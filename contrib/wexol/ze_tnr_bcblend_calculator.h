// ZeTnrBcblendCalculator, the second GPU stage of the temporal noise reduction: from the
// similarity map it derives a normalised similarity, a confidence and a recursive similarity
// at a quarter of the frame size, blend weights at half size, and blends the frame with its
// reference into "frame_out" and the next reference "frame_ref_out". Between frames it keeps
// three blend coefficients and a global protection gain that follow GPU statistics.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "contrib/wexol/tnr_blend_control.h"
#include "contrib/wexol/ze_tnr_stage_base.h"

namespace varkon {

class ZeTnrBcblendCalculator : public ZeTnrStageBase {
 public:
  static const char* const kContract;

  enum Kernel {
    kNormalize,
    kBox3x3,
    kBox3x3Mult,
    kBox9x9Mult,
    kRemoveHoles,
    kStatCollect,
    kMaxRecsim,
    kMin7x7,
    kAverageCol,
    kAverageRow,
    kUpscale,
    kBlendWeights,
    kBlend
  };
  static constexpr int kKernelCount = 13;

  ~ZeTnrBcblendCalculator() override;
  Status Open(Interface* interface) override;
  Status Process(Interface* interface) override;
  Status Close(Interface* interface) override;

  // What the stage holds, for inspection.
  const KernelInfo& kernel_info(Kernel k) const { return kernels_info_[k]; }
  const int32_t* coeffs() const { return coeffs_; }
  int32_t gain() const { return gain_; }
  // The recursive-similarity memory the last frame wrote: rs[0] ("output_recsim") on the
  // first frame, then rs[1] ("input_ref_recsim"), alternating.
  std::shared_ptr<MemoryObject> written_recsim() const {
    return records_[kRs0 + (1 - toggle_)].memory;
  }
  const uint16_t* feedback_table() const { return table_; }

  enum Record {
    kFrameIn,
    kFrameRefOut,
    kFrameOut,
    kIms,
    kImsNormd,
    kAConf,
    kRs0,
    kRs1,
    kW1,
    kW2,
    kW3,
    kW4,
    kW5,
    kW6,
    kW7,
    kW8,
    kW9,
    kW10,
    kW11,
    kW12
  };
  static constexpr int kRecordCount = 20;

 private:
  Status AllocateShared();
  void FreeShared();
  Status Reshape();
  Status ResetKernels();
  void RecordKernels(bool first);

  std::array<ZeMemoryArg, kRecordCount> records_;
  std::array<KernelInfo, kKernelCount> kernels_info_;
  int32_t* histograms_[3] = {nullptr, nullptr, nullptr};
  int32_t* confidence_sum_ = nullptr;
  uint16_t* table_ = nullptr;
  int32_t do_update_ = 1, tune_sensitivity_ = 39, gain_ = 256, max_recursive_similarity_ = 10;
  int32_t global_protection_ = 1, inv_num_pixels_ = 1;
  int32_t coeffs_[3] = {0, 0, 0};
  int32_t lut_values_[3] = {0, 0, 0};
  int32_t lut_slopes_[2] = {0, 0};
  uint32_t width_ = 0, height_ = 0, width4_ = 0, height4_ = 0;
  int toggle_ = 0;
  int32_t frame_counter_ = 0;
};

}  // namespace varkon
