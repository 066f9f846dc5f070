// ZeDolDistExpCalculator: the second GPU stage of the two-exposure HDR merge. It refines the
// distance map in place by the 32 per-luma-bin tuning values "d_ml", bins the long luma, marks
// the pixels that vote, and lets an adaptive parameter unit move "d_ml" toward the peaks of the
// votes between frames; it also tracks the saturation level of the long exposure for the blend.
//
// Ports: see kContract. Example node:
//   {"tag": "de", "type": "varkon::ZeDolDistExpCalculator"}
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <fmt/ranges.h>

#include "adaptive_parameter/adaptive_parameter_unit.h"
#include "calculators/calculator_registry.h"
#include "calculators/dol/dol_launch.h"
#include "calculators/dol/dol_memory.h"
#include "calculators/dol/dol_saturation_tracking.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {

// Divides the distance map by 32 tuning values, as reciprocals, in one GPU launch per frame, and
// adapts those values between launches. Open sizes the two output maps, builds the kernel and
// allocates the vote histogram. Process moves d_ml_ by the votes already in the unit, derives the
// saturation level from the result, hands the values back to the unit, and only then records and
// submits the kernel. Each launch gets the histogram address, so its votes count in a later
// Process: frames must come in order, starting with one that has is_first_frame set.
class ZeDolDistExpCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "inputs": {
      "distance": {}, "luma_long": {}, "bpp_sensor": 12, "d_ml": [256],
      "long_saturation_bias": 2048, "long_saturation_coeff": 64, "long_saturation_full": 2048,
      "long_saturation_tracking": 1, "long_saturation_transition": 16, "outofbounds": [1, 1],
      "update_coeff": 64, "update_limit": 128, "is_first_frame": 1
    },
    "outputs": {
      "distance": {}, "luma_bin": {}, "is_valid": {},
      "long_saturation_bias_track": 2048, "long_saturation_coeff_track": 64
    },
    "async_ports": []
  })";

  static constexpr AdaptiveParameterUnit::HwParameters kUnitBlock = {12, 12, 4,  0, 20, true,
                                                                     true, 10, 5, 15, 8};

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    TakePorts(interface);
    // A distance map that already has its shape at Open fixes the size here, which spares the
    // first frame a second Reshape. Without one the starting 482 by 272 stands until Process sees
    // a real map.
    if (distance_.memory && distance_.memory->shape.size() == 2) {
      const auto h = static_cast<uint16_t>(distance_.memory->shape[0]);
      const auto w = static_cast<uint16_t>(distance_.memory->shape[1]);
      if (w != 0 && h != 0) {
        width_ = w;
        height_ = h;
      }
    }
    VARKON_RETURN_IF_ERROR(Reshape());
    unit_ = std::make_unique<AdaptiveParameterUnit>(32, kUnitBlock);
    VARKON_RETURN_IF_ERROR(unit_->AllocateHistogram(context_->GetDeviceHandle(DeviceType::kL0).value()));
    bias_track_ = interface->Get("long_saturation_bias_track");
    coeff_track_ = interface->Get("long_saturation_coeff_track");
    return Status();
  }

  // The port checks come before the tuning state is touched, so a frame refused by them leaves
  // d_ml_, the flags and the saturation track as they were.
  Status Process(Interface* interface) override {
    TakePorts(interface);
    if (!distance_.memory || !luma_long_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    if (distance_.memory->shape.size() < 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape error!");
    }
    if (distance_.memory->format != MemoryFormat::kUint16) {
      return MakeStatus<StatusCode::kUnsupported>("Only support uin16 format");
    }
    // Open accepts absent output maps, but a frame cannot, because the kernel is given both.
    if (!luma_bin_.memory || !is_valid_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    // Only a frame marked as first reads these settings. Later frames run on the kept copies, so a
    // new update_limit or bpp_sensor on the ports has no effect until is_first_frame is set again.
    if (interface->Get("is_first_frame")->AsInt() != 0) {
      ReadDataportArray(interface, "d_ml", d_ml_);
      ReadDataportArray(interface, "outofbounds", out_of_bounds_);
      bpp_ = interface->Get("bpp_sensor")->AsInt();
      update_coeff_ = interface->Get("update_coeff")->AsInt();
      update_limit_ = interface->Get("update_limit")->AsInt();
      tracking_ = interface->Get("long_saturation_tracking")->AsInt() != 0;
      track_.coefficient = interface->Get("long_saturation_coeff")->AsInt();
      track_.bias = interface->Get("long_saturation_bias")->AsInt();
      transition_ = interface->Get("long_saturation_transition")->AsInt();
      track_.full = interface->Get("long_saturation_full")->AsInt();
    } else {
      // A limit of 0 or less freezes d_ml_ and its flags at their present values.
      if (update_limit_ > 0) {
        for (int32_t p = 0; p < 32; ++p) {
          // The unit takes the flag as a byte that it may rewrite, while the array holds int32_t.
          // Hence the copy in, reduced to 0 or 1, and the copy back after Update.
          uint8_t edge = out_of_bounds_[p] != 0 ? 1 : 0;
          unit_->Update(p, update_coeff_, update_limit_, &edge);
          // Values stay in 0 to 4095: a result of 4100 is stored as 4095 and one of -3 as 0.
          d_ml_[p] = std::clamp(unit_->values()[p], 0, 4095);
          out_of_bounds_[p] = edge;
        }
      }
      // Must follow the loop above, since the tracking works from the d_ml_ values just updated.
      if (tracking_) {
        track_ = dol::TrackSaturation(track_, d_ml_, bpp_, update_limit_, transition_);
      } else {
        // With tracking off, these two ports are read on every frame and so can be changed while
        // running.
        track_.coefficient = interface->Get("long_saturation_coeff")->AsInt();
        track_.bias = interface->Get("long_saturation_bias")->AsInt();
      }
      LogTrace();
    }
    // Published on the first frame too, where the pair still holds the port values. A missing
    // packet is skipped, and a packet without a number gets one.
    for (auto [packet, value] : {std::pair{coeff_track_, track_.coefficient},
                                 std::pair{bias_track_, track_.bias}}) {
      if (!packet) continue;
      if (!packet->number_value) packet->number_value = std::make_shared<double>();
      *packet->number_value = value;
    }
    // Hands back the clamped values, not the raw ones Update left, before the offsets and shifts
    // are copied out for the launch.
    unit_->SetValues(d_ml_);
    (void)unit_->Reset();
    int32_t reciprocal[32];
    // The kernel multiplies instead of dividing. A d_ml of 0 gives the reciprocal 0, which turns
    // the whole distance map to 0, while 16 leaves a distance within 1 of its input.
    for (int p = 0; p < 32; ++p) reciprocal[p] = dol::DistanceReciprocal(d_ml_[p]);

    const Shape& map = distance_.memory->shape;
    const auto w = static_cast<uint16_t>(map[1]);
    const auto h = static_cast<uint16_t>(map[0]);
    // Surfaces and group counts are rebuilt only when the size really changes. A map that is not
    // two-dimensional keeps the previous size.
    if (map.size() == 2 && w != 0 && h != 0 && (w != width_ || h != height_)) {
      width_ = w;
      height_ = h;
      VARKON_RETURN_IF_ERROR(Reshape());
    }
    // Handles are taken every frame: the stage before may have reshaped its surfaces.
    for (auto [tag, arg] : Surfaces()) VARKON_RETURN_IF_ERROR(dol::FetchImage(context_, *arg, tag));
    // The histogram goes to the kernel as a bare address, so a null one has to be stopped here.
    if (unit_->histogram() == nullptr) {
      return MakeStatus<StatusCode::kBadAlloc>("The adaptive parameter unit has no histogram");
    }
    int32_t offsets[32], shifts[32];
    std::copy(unit_->offsets(), unit_->offsets() + 32, offsets);
    std::copy(unit_->shifts(), unit_->shifts() + 32, shifts);
    VARKON_RETURN_IF_ERROR(ResetCommandList());
    dol::LaunchWithBarrier(command_list_, kernel_, "dist_exp_apu", distance_.handle,
                           luma_long_.handle, luma_bin_.handle, is_valid_.handle,
                           dol::Table(reciprocal), dol::Table(offsets), dol::Table(shifts),
                           reinterpret_cast<uint64_t>(unit_->histogram()),
                           static_cast<int32_t>(width_), static_cast<int32_t>(height_));
    VARKON_RETURN_IF_ERROR(SubmitCommandList(interface));
    // The distance map is listed with the outputs because the kernel rewrites it. This point is
    // reached only after a successful submit.
    for (ZeMemoryArg* written : {&distance_, &luma_bin_, &is_valid_}) {
      if (auto view = getView<MemoryViewL0>(context_, written->memory)) (void)view->MarkAsNew();
    }
    return Status();
  }

 private:
  void TakePorts(Interface* interface) {
    dol::TakePort(interface, "distance", distance_, MemoryFormat::kUint16);
    dol::TakePort(interface, "luma_long", luma_long_, MemoryFormat::kUint16);
    dol::TakePort(interface, "luma_bin", luma_bin_, MemoryFormat::kL);
    dol::TakePort(interface, "is_valid", is_valid_, MemoryFormat::kL);
  }
  std::array<std::pair<const char*, ZeMemoryArg*>, 4> Surfaces() {
    return {{{"distance", &distance_},
             {"luma_long", &luma_long_},
             {"luma_bin", &luma_bin_},
             {"is_valid", &is_valid_}}};
  }

  // Gives the output maps the current size and counts the work groups in tiles of 16 by 4, rounded
  // up so that the edges are covered. A map of 17 by 9 needs (17 + 15) / 16 = 2 groups across and
  // (9 + 3) / 4 = 3 down.
  Status Reshape() {
    for (ZeMemoryArg* map : {&luma_bin_, &is_valid_}) {
      if (map->memory) VARKON_RETURN_IF_ERROR(dol::ShapeSurface(*map, height_, width_));
    }
    // luma_bin_ is the surface the kernel is sized by, so without it there is nothing to build
    // yet.
    if (!luma_bin_.memory) return Status();
    return getKernelInfo(kernel_, "dol_lite::dist_exp_apu", luma_bin_.memory,
                         static_cast<int32_t>((width_ + 15) / 16),
                         static_cast<int32_t>((height_ + 3) / 4));
  }

  void LogTrace() const {
    // Leaves early because the text of 512 counters is costly to build on every frame.
    if (!ShouldLog(kLogTrace)) return;
    VARKON_LOG(kLogTrace, "APU hist:");
    std::string counts;
    const int32_t* histogram = unit_->histogram();
    for (int i = 0; histogram != nullptr && i < 512; ++i) counts += fmt::format("{} ", histogram[i]);
    VARKON_LOG(kLogTrace, "{}", counts);
    VARKON_LOG(kLogTrace, "[dol_qel_parameter] d_ml: {}", fmt::join(d_ml_, ","));
    VARKON_LOG(kLogTrace, "[dol_qel_parameter] outofbounds: {}", fmt::join(out_of_bounds_, ","));
  }

  uint32_t width_ = 482;
  uint32_t height_ = 272;
  int32_t bpp_ = 12;
  int32_t update_coeff_ = 64;
  int32_t update_limit_ = 128;
  bool tracking_ = true;
  int32_t transition_ = 16;
  dol::SaturationTrack track_;
  // Zero until a first frame loads them, and still zero after it if the port's list is refused.
  int32_t d_ml_[32] = {};
  int32_t out_of_bounds_[32] = {};
  std::unique_ptr<AdaptiveParameterUnit> unit_;
  KernelInfo kernel_;
  ZeMemoryArg distance_, luma_long_, luma_bin_, is_valid_;
  std::shared_ptr<DataPacket> bias_track_, coeff_track_;
};

VARKON_REGISTER_CALCULATOR(ZeDolDistExpCalculator);

}  // namespace varkon
