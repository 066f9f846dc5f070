// ZeDolDnNormCalculator: the first GPU stage of the two-exposure HDR merge. It white-balances
// and downscales the short exposure, normalises the long exposure (and a smoothed short one)
// to the short one's scale with per-channel slopes and biases, and writes the downscaled
// long luma and the distance map of the later stages. The slopes and biases (the exposure
// ratio) follow linear fits of the sums that the kernels accumulate, or the user's values.
//
// Ports: see kContract; "frame_short", "frame_long" and "frame_short_smooth" are 16-bit
// Bayer buffers of one row stride. Example node:
//   {"tag": "dn", "type": "varkon::ZeDolDnNormCalculator"}
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "calculators/calculator_registry.h"
#include "calculators/dol/dol_exposure_ratio.h"
#include "calculators/dol/dol_launch.h"
#include "calculators/dol/dol_memory.h"
#include "contrib/utils/linear_fit.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"
#include <fmt/ranges.h>

namespace varkon {

// Normalises two exposures with a chain of GPU kernels whose slopes come from sums gathered one
// frame earlier. Process first takes those fits, or the port values on a first frame, then loads
// the new gains, reshapes the surfaces if the size changed, and records the chain. Recording also
// rescales the slopes to the new gains and publishes them, just ahead of the kernel that uses
// them. The last kernels fill the accumulators of long_fit_ and smooth_fit_ for the next call, so
// calls must follow frame order. Slopes, biases, previous gains and the steady flag live in
// members between frames.
class ZeDolDnNormCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "inputs": {
      "frame_short": {}, "frame_short_smooth": {}, "frame_long": {},
      "etr_bias": [0, 0, 0, 0], "etr_bias_user": [0, 0, 0, 0], "etr_estim_enable": 1,
      "etr_slope": [640, 640, 640, 640], "etr_slope_user": [640, 640, 640, 640],
      "log_downscale_ratio": 2,
      "wb_gains": [4096, 4096, 4096, 4096], "wb_gains_prev": [4096, 4096, 4096, 4096],
      "bpp_sensor": 12, "is_first_frame": 1, "is_steady_state": 0, "update_limit": 128,
      "pedestal_out": 2048,
      "smoothed_norm_bias": [0, 0, 0, 0], "smoothed_norm_bias_user": [0, 0, 0, 0],
      "smoothed_norm_slope": [640, 640, 640, 640],
      "smoothed_norm_slope_user": [640, 640, 640, 640],
      "smoothed_short_valid": false, "use_short_smooth_for_dist": 0,
      "black_level": [0, 0, 0, 0]
    },
    "outputs": {
      "img_short_wb": {}, "img_short_dn": {}, "normed_long": {}, "normed_long_dn": {},
      "normed_smooth": {}, "normed_smooth_dn": {}, "img_long_dn": {}, "luma_long": {},
      "distance": {}, "is_steady_state": 0,
      "etr_slope_updated": [], "etr_inv_slope": [], "etr_bias_updated": []
    },
    "async_ports": []
  })";

  // Builds surfaces and kernels ahead of the first frame, so that Process repeats this work only
  // when the frame size changes.
  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    VARKON_RETURN_IF_ERROR(long_fit_.AllocateAccumulators(context_));
    VARKON_RETURN_IF_ERROR(smooth_fit_.AllocateAccumulators(context_));
    for (auto& [tag, arg] : Records()) dol::TakePort(interface, tag, *arg, MemoryFormat::kUint16);
    // The scratch surfaces have no port, so the calculator creates them itself. The 1 by 1 shape
    // is a placeholder that Reshape replaces below.
    for (std::shared_ptr<MemoryObject>* scratch : {&long_scratch_.memory, &smooth_scratch_.memory}) {
      MemoryDesc desc;
      desc.shape = Shape{1, 1};
      desc.format = MemoryFormat::kUint16;
      desc.layout = MemoryLayout::kHw;
      *scratch = std::make_shared<MemoryObject>(desc);
    }
    slope_out_ = interface->Get("etr_slope_updated");
    inv_slope_out_ = interface->Get("etr_inv_slope");
    bias_out_ = interface->Get("etr_bias_updated");
    steady_out_ = interface->Get("is_steady_state");
    // The contract starts these lists empty. Writing the initial values now gives readers four
    // entries before any frame has run.
    WriteList(slope_out_, slope_);
    WriteList(inv_slope_out_, reciprocal_);
    WriteList(bias_out_, bias_);
    // A short frame that is already present sets the sizes. Otherwise those of a default DolSizes
    // are used until Process compares them with a real frame.
    if (frame_short_.memory && frame_short_.memory->shape.size() == 2) {
      const auto h = static_cast<uint16_t>(frame_short_.memory->shape[0]);
      const auto w = static_cast<uint16_t>(frame_short_.memory->shape[1]);
      if (w != 0 && h != 0) sizes_ = dol::ComputeSizes(w, h, ratio_);
    }
    VARKON_RETURN_IF_ERROR(Reshape());
    VARKON_RETURN_IF_ERROR(CreateKernels());
    return Status();
  }

  Status Process(Interface* interface) override {
    for (auto& [tag, arg] : Records()) dol::TakePort(interface, tag, *arg, MemoryFormat::kUint16);
    // Only these three are checked so early. FetchSurfaces refuses a missing output later, and
    // LoadFirstFrame decides whether the smoothed frame takes part.
    if (!frame_short_.memory || !frame_long_.memory || !distance_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const Shape& shape = frame_short_.memory->shape;
    if (shape.size() < 2) return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape error!");
    if (frame_short_.memory->format != MemoryFormat::kUint16) {
      return MakeStatus<StatusCode::kUnsupported>("Only support uin16 format");
    }
    const auto width = static_cast<uint16_t>(shape[1]);
    const auto height = static_cast<uint16_t>(shape[0]);
    StatusOr<int32_t> stride =
        dol::FetchFrameBuffer(context_, frame_short_, "frame_short", width, height);
    VARKON_RETURN_IF_ERROR(stride);
    const StatusOr<int32_t> long_stride =
        dol::FetchFrameBuffer(context_, frame_long_, "frame_long", width, height);
    VARKON_RETURN_IF_ERROR(long_stride);
    // The kernels for all the input frames receive the one value stride_, so rows of different
    // length cannot be mixed. The smoothed frame is held to the same rule below.
    if (*stride != *long_stride) {
      return MakeStatus<StatusCode::kUnsupported>(
          "Input short and long with different stride {} vs {}", *stride, *long_stride);
    }
    stride_ = *stride;

    first_frame_ = interface->Get("is_first_frame")->AsInt();
    if (first_frame_ != 0) {
      LoadFirstFrame(interface);
    } else {
      // Has to run before the ports below are read: the sums were gathered under the previous
      // frame's pedestal_ and estimate_, and the fit must use those same values.
      UpdateFromFits(interface);
      // Computed from here on; the port passes it on.
      if (steady_out_ && steady_out_->number_value) *steady_out_->number_value = steady_;
      // Cleared only after the update, so the frame right after a first one still sees true there
      // and takes its smooth fit without blending.
      previous_first_ = false;
      // Saves the old gains before the next read overwrites them. In the other order both arrays
      // would be equal, and UpdateSlopes could no longer see a white-balance change. On a first
      // frame the old gains come from wb_gains_prev instead.
      std::copy(gains_, gains_ + 4, gains_prev_);
    }
    ReadDataportArray(interface->Get("wb_gains"), gains_);
    ReadDataportArray(interface->Get("black_level"), black_);
    pedestal_ = interface->Get("pedestal_out")->AsInt();
    estimate_ = interface->Get("etr_estim_enable")->AsInt();

    // The flag was settled by the last first frame, so a smoothed frame that appears later is not
    // used until is_first_frame is set again.
    if (smooth_valid_) {
      const StatusOr<int32_t> smooth_stride = dol::FetchFrameBuffer(
          context_, frame_short_smooth_, "frame_short_smooth", width, height);
      VARKON_RETURN_IF_ERROR(smooth_stride);
      if (*smooth_stride != stride_) {
        return MakeStatus<StatusCode::kUnsupported>(
            "Input short and smooth with different stride {} vs {}", stride_, *smooth_stride);
      }
    }
    const dol::DolSizes sizes = dol::ComputeSizes(width, height, ratio_);
    // The order inside matters: CreateKernels reads its group counts from the shapes that Reshape
    // has just set.
    if (sizes.width != sizes_.width || sizes.height != sizes_.height || sizes.w2 != sizes_.w2 ||
        sizes.h2 != sizes_.h2) {
      sizes_ = sizes;
      VARKON_RETURN_IF_ERROR(Reshape());
      VARKON_RETURN_IF_ERROR(CreateKernels());
    }
    // Handles are taken every frame: a reshape gives the surfaces new memory.
    VARKON_RETURN_IF_ERROR(FetchSurfaces());
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    // Call it once per frame. It rescales the slopes from the old gains to the new ones as it
    // records, and a second call would apply the same change twice.
    Record(interface);
    VARKON_RETURN_IF_ERROR(SubmitCommandList(interface));
    for (ZeMemoryArg* written : Written()) {
      if (auto view = getView<MemoryViewL0>(context_, written->memory)) (void)view->MarkAsNew();
    }
    return Status();
  }

 private:
  // Ties each port name to its member, so that Open and Process refresh the same set of inputs and
  // outputs.
  std::array<std::pair<const char*, ZeMemoryArg*>, 12> Records() {
    return {{{"frame_short", &frame_short_},
             {"frame_short_smooth", &frame_short_smooth_},
             {"frame_long", &frame_long_},
             {"distance", &distance_},
             {"img_short_wb", &short_wb_},
             {"img_short_dn", &short_dn_},
             {"normed_long", &normed_long_},
             {"img_long_dn", &long_dn_},
             {"luma_long", &luma_long_},
             {"normed_long_dn", &normed_long_dn_},
             {"normed_smooth", &normed_smooth_},
             {"normed_smooth_dn", &normed_smooth_dn_}}};
  }
  // The surfaces the kernels write. FetchSurfaces demands all of them, even the smooth pair when
  // no smoothed frame is in use, and Process marks them as new after the submit.
  std::array<ZeMemoryArg*, 9> Written() {
    return {&distance_, &short_wb_,      &short_dn_,      &normed_long_,     &long_dn_,
            &luma_long_, &normed_long_dn_, &normed_smooth_, &normed_smooth_dn_};
  }

  // Refills the packet's existing vector when there is one, and creates it otherwise. The array
  // reference fixes the length at four, one entry per channel. A missing packet is ignored.
  static void WriteList(const std::shared_ptr<DataPacket>& packet, const int32_t (&values)[4]) {
    if (!packet) return;
    if (!packet->list_value) packet->list_value = std::make_shared<std::vector<double>>();
    packet->list_value->assign(values, values + 4);
  }

  // An unsupported ratio is logged but does not stop the frame: the built-in ratio is used
  // whatever the port says.
  void ReadRatio(Interface* interface) {
    const int32_t ratio = interface->Get("log_downscale_ratio")->AsInt();
    if (ratio != dol::kLogDownscaleRatio) {
      VARKON_LOG(kLogError, "log_downscale_ratio {} is not supported, the merge uses {}", ratio,
                 dol::kLogDownscaleRatio);
    }
    ratio_ = dol::kLogDownscaleRatio;
  }

  // Takes the starting state from the ports and skips the fits, as no earlier frame of this
  // sequence has filled the accumulators.
  void LoadFirstFrame(Interface* interface) {
    steady_ = interface->Get("is_steady_state")->AsInt();
    bpp_ = interface->Get("bpp_sensor")->AsInt();
    ReadRatio(interface);
    // Needs both bpp_ and ratio_, so it comes after they are read.
    levels_ = dol::ComputeLevels(bpp_, ratio_);
    ReadDataportArray(interface, "etr_slope", slope_);
    ReadDataportArray(interface, "etr_bias", bias_);
    ReadDataportArray(interface, "smoothed_norm_slope", smooth_slope_);
    ReadDataportArray(interface, "smoothed_norm_bias", smooth_bias_);
    ReadDataportArray(interface, "wb_gains_prev", gains_prev_);
    update_limit_ = interface->Get("update_limit")->AsInt();
    // The request alone is not enough: a two-dimensional smoothed frame must also be on its port
    // at this moment.
    smooth_valid_ = interface->Get("smoothed_short_valid")->AsBool() &&
                    frame_short_smooth_.memory && frame_short_smooth_.memory->shape.size() == 2;
    // Implies smooth_valid_, which Record relies on when it picks the reference for the distance.
    smooth_for_distance_ =
        smooth_valid_ && interface->Get("use_short_smooth_for_dist")->AsInt() != 0;
    previous_first_ = true;
  }

  // Takes the fits the previous frame accumulated.
  void UpdateFromFits(Interface*) {
    // With estimation off the slopes are the user's and do not drift, so the state counts as
    // steady at once and the fits are left unread.
    if (estimate_ == 0) {
      steady_ = 1;
      return;
    }
    (void)long_fit_.Fit(pedestal_);
    bool steady = true;
    for (int c = 0; c < 4; ++c) {
      // Moves each channel from its present slope and bias toward the fitted ones, under
      // update_limit_. reciprocal_ still matches slope_ here, because Record computed it from the
      // same slope on the previous frame.
      const dol::EtrStep step = dol::StepTowardFit(long_fit_.slope(c), long_fit_.offset(c),
                                                   slope_[c], bias_[c], reciprocal_[c],
                                                   update_limit_);
      // One channel is enough to make the frame unsteady: values of m of 0, 1, 2 and 5 give
      // steady_ = 0.
      if (step.m >= 3) steady = false;
      slope_[c] = step.slope;
      bias_[c] = step.bias;
    }
    if (ShouldLog(kLogTrace)) {
      VARKON_LOG(kLogTrace, "[dol_qel_parameter] etr_bias: {}", fmt::join(bias_, ","));
      VARKON_LOG(kLogTrace, "[dol_qel_parameter] etr_slope: {}", fmt::join(slope_, ","));
    }
    // The steady flag depends on the long fit alone; the smooth fit below never changes it.
    if (!smooth_valid_) {
      steady_ = steady ? 1 : 0;
      return;
    }
    (void)smooth_fit_.Fit(pedestal_);
    for (int c = 0; c < 4; ++c) {
      // The raw fit is limited to the allowed slopes and biases first, so that both the direct and
      // the blended path start from values in range.
      dol::SlopeBias next = {std::clamp(smooth_fit_.slope(c), 0, dol::kSlopeMax),
                             std::clamp(smooth_fit_.offset(c), dol::kBiasMin, dol::kBiasMax)};
      // After a first frame the smooth fit is taken whole. From then on it is blended with the
      // previous values under update_limit_, which damps jumps between frames.
      if (!previous_first_) {
        next = dol::BlendSmoothFit(next.slope, next.bias, smooth_slope_[c], smooth_bias_[c],
                                   update_limit_);
      }
      smooth_slope_[c] = next.slope;
      smooth_bias_[c] = next.bias;
    }
    if (ShouldLog(kLogTrace)) {
      VARKON_LOG(kLogTrace, "[dol_qel_parameter] ssr_bias: {}", fmt::join(smooth_bias_, ","));
      VARKON_LOG(kLogTrace, "[dol_qel_parameter] ssr_slope: {}", fmt::join(smooth_slope_, ","));
    }
    steady_ = steady ? 1 : 0;
  }

  // Follows the white-balance change, or takes the user's values with estimation off.
  void UpdateSlopes(Interface* interface, DOLLinearFit& fit, int32_t (&slope)[4],
                    int32_t (&bias)[4], const char* slope_user, const char* bias_user) {
    // The user's values replace the estimate on every frame. If either list does not hold exactly
    // four entries, slope and bias keep their previous values and recording goes on.
    if (estimate_ == 0) {
      const std::vector<int> user_slope = interface->Get(slope_user)->AsVector<int>();
      const std::vector<int> user_bias = interface->Get(bias_user)->AsVector<int>();
      if (user_slope.size() != 4 || user_bias.size() != 4) {
        (void)MakeStatus<StatusCode::kInvalidArguments>(
            "Slope or bias doesn't contain correct data");
        return;
      }
      for (int c = 0; c < 4; ++c) {
        slope[c] = user_slope[c];
        bias[c] = user_bias[c];
      }
      return;
    }
    // UpdateFromFits has already read these sums. They are cleared before the command list is
    // submitted, so that the new frame's sums do not mix with the old ones.
    fit.ClearAccumulators();
    for (int c = 0; c < 4; ++c) {
      // The stored line belongs to the previous white balance. Scaling it by the old and new gains
      // lets the slopes follow a gain change in the same frame, without waiting for a new fit.
      const dol::SlopeBias next =
          dol::ScaleByGain(slope[c], bias[c], gains_[c], gains_prev_[c], pedestal_);
      slope[c] = next.slope;
      bias[c] = next.bias;
      // Puts the rescaled line back into the fit object, because Record later reads long_fit_ for
      // the saturation levels and must see the same line the kernel uses.
      fit.SetResult(next.slope, next.bias, c);
    }
  }

  // Applies sizes_ to every surface that is present. Missing outputs are passed over here, as Open
  // may run before they exist, and are refused in FetchSurfaces.
  Status Reshape() {
    const dol::DolSizes& s = sizes_;
    VARKON_RETURN_IF_ERROR(dol::ShapeSurface(distance_, s.distance_height, s.distance_width));
    for (ZeMemoryArg* full : {&short_wb_, &normed_long_, &normed_smooth_}) {
      if (full->memory) VARKON_RETURN_IF_ERROR(dol::ShapeSurface(*full, s.height, s.width));
    }
    for (ZeMemoryArg* half : {&short_dn_, &long_dn_, &normed_long_dn_, &normed_smooth_dn_}) {
      if (half->memory) VARKON_RETURN_IF_ERROR(dol::ShapeSurface(*half, s.h2, s.w2));
    }
    if (luma_long_.memory) {
      VARKON_RETURN_IF_ERROR(dol::ShapeSurface(luma_long_, s.luma_height, s.luma_width));
    }
    for (ZeMemoryArg* scratch : {&long_scratch_, &smooth_scratch_}) {
      VARKON_RETURN_IF_ERROR(dol::ShapeSurface(*scratch, s.scratch_height, s.scratch_width));
    }
    return Status();
  }

  // Tests all the outputs before fetching any handle. The two scratch surfaces are not in that
  // test, since Open creates them.
  Status FetchSurfaces() {
    for (ZeMemoryArg* surface : Written()) {
      if (!surface->memory) {
        return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
      }
    }
    for (auto [tag, arg] :
         std::array<std::pair<const char*, ZeMemoryArg*>, 11>{{{"distance", &distance_},
                                                              {"img_short_wb", &short_wb_},
                                                              {"img_short_dn", &short_dn_},
                                                              {"normed_long", &normed_long_},
                                                              {"img_long_dn", &long_dn_},
                                                              {"luma_long", &luma_long_},
                                                              {"normed_long_dn", &normed_long_dn_},
                                                              {"normed_smooth", &normed_smooth_},
                                                              {"normed_smooth_dn", &normed_smooth_dn_},
                                                              {"long scratch", &long_scratch_},
                                                              {"smooth scratch", &smooth_scratch_}}}) {
      VARKON_RETURN_IF_ERROR(dol::FetchImage(context_, *arg, tag));
    }
    return Status();
  }

  // The group counts over each kernel's sizing surface and work tile.
  Status Size(KernelInfo& info, std::string_view name, const ZeMemoryArg& sizing, uint32_t tile_x,
              uint32_t tile_y) {
    // Without a two-dimensional sizing surface no group counts can be worked out, so the kernel is
    // set up without them.
    if (!sizing.memory || sizing.memory->shape.size() != 2) {
      return getKernelInfo(info, name, sizing.memory);
    }
    const auto w = static_cast<uint16_t>(sizing.memory->shape[1]);
    const auto h = static_cast<uint16_t>(sizing.memory->shape[0]);
    // Rounds up so that a partly filled tile at the edge still gets a group. A surface of 100 by
    // 20 with tiles of 32 by 8 needs 131 / 32 = 4 groups across and 27 / 8 = 3 down.
    return getKernelInfo(info, name, sizing.memory, static_cast<int32_t>((w + tile_x - 1) / tile_x),
                         static_cast<int32_t>((h + tile_y - 1) / tile_y));
  }

  // Run it after Reshape, because Size reads the shapes of the surfaces.
  Status CreateKernels() {
    VARKON_RETURN_IF_ERROR(Size(downscale_long_, "dol_lite::downscale_long", normed_long_, 32, 8));
    VARKON_RETURN_IF_ERROR(Size(downscale_short_, "dol_lite::downscale_short", short_wb_, 32, 8));
    // Sized by short_wb_, which Reshape gives the same height and width as normed_smooth_.
    VARKON_RETURN_IF_ERROR(Size(downscale_smooth_, "dol_lite::downscale_smooth", short_wb_, 32, 8));
    VARKON_RETURN_IF_ERROR(Size(calc_dist_, "dol_lite::calc_dist", short_dn_, 16, 4));
    VARKON_RETURN_IF_ERROR(Size(acc_x_, "dol_lite::calc_acc_x", long_scratch_, 4, 6));
    VARKON_RETURN_IF_ERROR(Size(acc_y_, "dol_lite::calc_acc_y", long_scratch_, 4, 6));
    // Replaces the counts Size has just set for the two accumulation kernels. The first runs one
    // group for every four rows, so 270 rows give 273 / 4 = 68 groups; the second runs as a single
    // group.
    const uint32_t block_rows = (sizes_.h2 + 3) / 4;
    acc_x_.group_count = {1, block_rows, 1};
    acc_y_.group_count = {1, 1, 1};
    return Status();
  }

  // Sums in two passes over one scratch surface: calc_acc_x works along the rows, then calc_acc_y
  // brings the result into the fit's buffer. Without a buffer neither pass is recorded, and the
  // frame goes on.
  void Accumulate(const ZeMemoryArg& scratch, DOLLinearFit& fit) {
    if (fit.buffer() == nullptr) {
      VARKON_LOG(kLogError, "Linear fit accumulator buffer is NULL");
      return;
    }
    // Whole blocks are counted before multiplying, so the division has to come first. For w2 = 482
    // that is 497 / 16 = 31 blocks and 992 bytes; for h2 = 272, 68 blocks and 408 rows.
    const int32_t row_bytes = static_cast<int32_t>((sizes_.w2 + 15) / 16 * 32);
    const int32_t rows = static_cast<int32_t>((sizes_.h2 + 3) / 4 * 6);
    // If the first pass cannot be launched, the second is skipped, since it depends on what the
    // first leaves in the scratch surface.
    if (!dol::LaunchWithBarrier(command_list_, acc_x_, "calc_acc_x", scratch.handle, row_bytes)) {
      return;
    }
    const auto buffer = reinterpret_cast<uint64_t>(fit.buffer());
    dol::LaunchWithBarrier(command_list_, acc_y_, "calc_acc_y", scratch.handle, buffer, rows);
  }

  void Record(Interface* interface) {
    const auto width = static_cast<int32_t>(sizes_.width);
    // Goes first because short_dn_ is an argument of both downscale_smooth and calc_dist further
    // down.
    dol::LaunchWithBarrier(command_list_, downscale_short_, "downscale_short",
                           frame_short_.handle, short_wb_.handle, short_dn_.handle,
                           dol::Table(gains_), dol::Table(black_), width, stride_);
    // Must come before the launch of downscale_long, which takes slope_ and bias_ as tables. The
    // published lists below then hold the same values as the kernel.
    UpdateSlopes(interface, long_fit_, slope_, bias_, "etr_slope_user", "etr_bias_user");
    // Computed after the rescaling so that slope and reciprocal agree. UpdateFromFits uses this
    // pair on the next frame.
    for (int c = 0; c < 4; ++c) reciprocal_[c] = dol::ReciprocalSlope(slope_[c]);
    WriteList(slope_out_, slope_);
    WriteList(inv_slope_out_, reciprocal_);
    WriteList(bias_out_, bias_);
    dol::LaunchWithBarrier(command_list_, downscale_long_, "downscale_long", frame_long_.handle,
                           normed_long_.handle, long_dn_.handle, luma_long_.handle,
                           normed_long_dn_.handle, dol::Table(slope_), dol::Table(bias_),
                           levels_.luma_shift, width, stride_);
    const auto smooth_for_distance = static_cast<uint8_t>(smooth_for_distance_ ? 1 : 0);
    if (smooth_valid_) {
      UpdateSlopes(interface, smooth_fit_, smooth_slope_, smooth_bias_, "smoothed_norm_slope_user",
                   "smoothed_norm_bias_user");
      int32_t saturation[4];
      // Reads the long fit, not the smooth one. With estimation on, UpdateSlopes has just stored
      // the rescaled long line there, so the saturation levels match this frame's gains.
      for (int c = 0; c < 4; ++c) {
        saturation[c] = dol::SaturationLevel(bpp_, long_fit_.slope(c), long_fit_.offset(c),
                                             long_fit_.slope_fraction_bits(),
                                             long_fit_.offset_fraction_bits(), pedestal_);
      }
      dol::LaunchWithBarrier(command_list_, downscale_smooth_, "downscale_smooth",
                             frame_short_smooth_.handle, short_dn_.handle, normed_smooth_.handle,
                             normed_smooth_dn_.handle, smooth_scratch_.handle,
                             dol::Table(smooth_slope_), dol::Table(smooth_bias_),
                             dol::Table(saturation), static_cast<int32_t>(sizes_.w2),
                             static_cast<int32_t>(sizes_.h2), pedestal_, smooth_for_distance,
                             stride_);
    }
    // normed_smooth_dn_ is chosen only when smooth_valid_ holds too, so downscale_smooth has
    // already been recorded to fill it.
    const uint64_t distance_reference =
        smooth_for_distance_ ? normed_smooth_dn_.handle : short_dn_.handle;
    // Also receives long_scratch_, which the accumulation of the long fit takes up afterwards.
    dol::LaunchWithBarrier(command_list_, calc_dist_, "calc_dist", normed_long_dn_.handle,
                           long_dn_.handle, short_dn_.handle, distance_reference,
                           distance_.handle, long_scratch_.handle, levels_.high, levels_.low,
                           static_cast<int32_t>(sizes_.w2), static_cast<int32_t>(sizes_.h2),
                           first_frame_, steady_, pedestal_, estimate_, smooth_for_distance);
    // The accumulation stands last because its scratch surfaces are handed to the kernels above:
    // smooth_scratch_ to downscale_smooth and long_scratch_ to calc_dist.
    if (smooth_valid_) Accumulate(smooth_scratch_, smooth_fit_);
    // With estimation off nothing is summed for the long exposure, which is why UpdateFromFits
    // returns before reading the fit in that case.
    if (estimate_ != 0) Accumulate(long_scratch_, long_fit_);
  }

  DOLLinearFit long_fit_;
  DOLLinearFit smooth_fit_;
  dol::DolSizes sizes_;
  dol::DolLevels levels_;
  int32_t ratio_ = dol::kLogDownscaleRatio;
  int32_t stride_ = 1928;
  int32_t bpp_ = 12;
  int32_t update_limit_ = 128;
  int32_t first_frame_ = 1;
  // True while the last processed frame was a first one.
  bool previous_first_ = true;
  int32_t steady_ = 0;
  int32_t pedestal_ = 2048;
  int32_t estimate_ = 1;
  int32_t gains_[4] = {4096, 4096, 4096, 4096};
  // The gains that slope_ and smooth_slope_ were last scaled for; UpdateSlopes compares them with
  // gains_.
  int32_t gains_prev_[4] = {4096, 4096, 4096, 4096};
  int32_t black_[4] = {};
  int32_t slope_[4] = {640, 640, 640, 640};
  int32_t bias_[4] = {};
  // Open publishes these before any reciprocal has been computed, so they have to suit the
  // starting slope_.
  int32_t reciprocal_[4] = {1638, 1638, 1638, 1638};
  int32_t smooth_slope_[4] = {640, 640, 640, 640};
  int32_t smooth_bias_[4] = {};
  bool smooth_valid_ = false;
  bool smooth_for_distance_ = false;
  KernelInfo downscale_long_, downscale_short_, downscale_smooth_, calc_dist_, acc_x_, acc_y_;
  // Refreshed from the ports at each Process, so a surface may be replaced between frames.
  ZeMemoryArg frame_short_, frame_short_smooth_, frame_long_, distance_, short_wb_, short_dn_,
      normed_long_, long_dn_, luma_long_, normed_long_dn_, normed_smooth_, normed_smooth_dn_;
  ZeMemoryArg long_scratch_, smooth_scratch_;
  std::shared_ptr<DataPacket> slope_out_, inv_slope_out_, bias_out_, steady_out_;
};

VARKON_REGISTER_CALCULATOR(ZeDolDnNormCalculator);

}  // namespace varkon
