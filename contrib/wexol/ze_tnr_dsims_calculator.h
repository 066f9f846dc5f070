// ZeTnrDsimsCalculator, the first GPU stage of the temporal noise reduction: the frame and its
// reference downscaled by four, their colour difference, the local luma mean and variance, and
// the similarity map "ims" through a 16-entry noise model that the stage adapts every frame
// from the histograms its log-likelihood kernel fills.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "adaptive_parameter/adaptive_parameter_unit.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "contrib/wexol/tnr_noise_model.h"
#include "contrib/wexol/ze_tnr_stage_base.h"

namespace varkon {

class ZeTnrDsimsCalculator : public ZeTnrStageBase {
 public:
  static const char* const kContract;

  // The kernels in the order they are chosen, with their tiles.
  enum Kernel { kDownscaleY, kDownscaleUV, kImageDiff, kBoxFilter, kPatchVariance, kLikelihood };
  static constexpr int kKernelCount = 6;

  Status Open(Interface* interface) override;
  Status Process(Interface* interface) override;

  // What the stage holds, for inspection.
  const KernelInfo& kernel_info(Kernel k) const { return kernels_info_[k]; }
  const NoiseModel& noise_model() const { return model_; }
  const AdaptiveParameterUnit* unit() const { return unit_.get(); }

 private:
  Status Reshape();
  Status ResetKernels();
  void RecordKernels(const ZeMemoryArg& reference);

  enum Record { kIms, kCurrY, kDrgb, kCurrYVar, kDsY, kDsU, kDsV, kDsYRef, kDsURef, kDsVRef };
  static constexpr int kRecordCount = 10;

  ZeMemoryArg frame_in_;
  std::array<ZeMemoryArg, kRecordCount> records_;
  std::array<KernelInfo, kKernelCount> kernels_info_;
  uint32_t width_ = 0, height_ = 0, width4_ = 0, height4_ = 0;
  int32_t update_coeff_ = 1, update_limit_ = 1;
  int32_t radial_start_ = 0, radial_coeff_ = 0, r_coeff_ = 0;
  int32_t frame_center_x_ = 0, frame_center_y_ = 0;
  int32_t frame_counter_ = 0;
  NoiseModel model_;
  std::unique_ptr<AdaptiveParameterUnit> unit_;
};

}  // namespace varkon
