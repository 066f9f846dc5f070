// ZeDolBlendCalculator: the last GPU stage of the two-exposure HDR merge. From the refined
// distance map it makes a normalised distance and a deghosting mask, then per-pixel weights
// of the short and the long exposure, and blends the white-balanced short image (or the
// normalised smoothed one) with the normalised long image into "output", a 16-bit buffer.
//
// Ports: see kContract. Example node:
//   {"tag": "bl", "type": "varkon::ZeDolBlendCalculator"}
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "calculators/calculator_registry.h"
#include "calculators/dol/dol_blend_params.h"
#include "calculators/dol/dol_launch.h"
#include "calculators/dol/dol_memory.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {

// Keeps the map size, the parameters and the memory handles between frames. Open prepares what it
// can from the ports; Process takes everything again, because memories and sizes can change with
// each frame, and then records the kernels into one command list.
class ZeDolBlendCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "inputs": {
      "distance": {}, "img_long_dn": {}, "img_short_dn": {}, "img_short_wb": {},
      "normed_smooth": {}, "normed_long": {}, "output": {},
      "deghost_bias": 108, "deghost_coeff": 28, "log_downscale_ratio": 2,
      "long_saturation_bias_track": 2048, "long_saturation_coeff_track": 64,
      "max_use_long": 128, "min_use_long": 0, "short_denoise_power": 128,
      "short_is_invalid": 0, "smoothed_short_valid": false,
      "etr_slope_updated": [], "etr_inv_slope": [], "etr_bias_updated": []
    },
    "outputs": {
      "output": {}, "distance_normed": {}, "deghost": {}, "short_weight": {}, "long_weight": {}
    },
    "async_ports": []
  })";

  // The distance map may be absent or have no two-dimensional shape at this point. The default
  // size then stands until Process sees a real map.
  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    TakePorts(interface);
    if (distance_.memory && distance_.memory->shape.size() == 2) {
      const auto h = static_cast<uint16_t>(distance_.memory->shape[0]);
      const auto w = static_cast<uint16_t>(distance_.memory->shape[1]);
      // A size with a zero side is ignored as a whole, so width_ and height_ always come from the
      // same map.
      if (w != 0 && h != 0) {
        width_ = w;
        height_ = h;
      }
    }
    VARKON_RETURN_IF_ERROR(Reshape());
    VARKON_RETURN_IF_ERROR(LookUpKernels());
    return Status();
  }

  // Memory checks, shapes, kernel lookups and handles are settled before the command list is
  // reset, so a refused frame records nothing. The order inside matters too: group counts and
  // image handles depend on the shapes set before them.
  Status Process(Interface* interface) override {
    TakePorts(interface);
    if (!distance_.memory || !deghost_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    if (distance_.memory->format != MemoryFormat::kUint16) {
      return MakeStatus<StatusCode::kUnsupported>("Only support uin16 format");
    }
    // Every memory the kernels touch, not only the two the checks above name.
    for (const ZeMemoryArg* arg : {&long_dn_, &short_dn_, &short_wb_, &normed_long_, &output_,
                                   &distance_normed_, &short_weight_, &long_weight_}) {
      if (!arg->memory) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    const Shape& full = normed_long_.memory->shape;
    if (full.size() != 2 || short_wb_.memory->shape != full) {
      return MakeStatus<StatusCode::kUnsupported>(
          "normed_long and img_short_wb must be frames of one size");
    }
    // The smoothed image is optional, which is why it is missing from the memory check above. The
    // flag alone is not enough: without a two-dimensional memory the stage falls back to the
    // white-balanced short image.
    smooth_valid_ = interface->Get("smoothed_short_valid")->AsBool() && normed_smooth_.memory &&
                    normed_smooth_.memory->shape.size() == 2;
    // An output that arrives without a two-dimensional shape, such as an empty memory object,
    // takes the shape of the full frame. One that already has two dimensions goes on to
    // FetchFrameBuffer as it is.
    if (output_.memory->shape.size() != 2) {
      VARKON_RETURN_IF_ERROR(output_.memory->SetLayout(MemoryLayout::kNchw));
      VARKON_RETURN_IF_ERROR(output_.memory->SetShape(full));
    }
    const auto full_width = static_cast<uint16_t>(full[1]);
    const auto full_height = static_cast<uint16_t>(full[0]);
    const StatusOr<int32_t> stride =
        dol::FetchFrameBuffer(context_, output_, "output", full_width, full_height);
    // The stride may be read only after this check. It goes to final_blend as the last argument,
    // next to the frame width.
    VARKON_RETURN_IF_ERROR(stride);

    coefficient_ = interface->Get("long_saturation_coeff_track")->AsInt();
    saturation_bias_ = interface->Get("long_saturation_bias_track")->AsInt();
    deghost_bias_ = interface->Get("deghost_bias")->AsInt();
    deghost_coeff_ = interface->Get("deghost_coeff")->AsInt();
    denoise_power_ = interface->Get("short_denoise_power")->AsInt();
    max_use_long_ = interface->Get("max_use_long")->AsInt();
    min_use_long_ = interface->Get("min_use_long")->AsInt();
    // These arrays feed ComputeShortSaturation, so they have no effect on a frame whose short
    // image is invalid.
    ReadDataportArray(interface, "etr_slope_updated", slope_);
    ReadDataportArray(interface, "etr_inv_slope", reciprocal_);
    ReadDataportArray(interface, "etr_bias_updated", bias_);

    // The maps follow the distance map, which is a quarter of the frame in each direction. When a
    // 70 x 38 frame is followed by one of 136 x 88, the distance map goes from 17 x 9 to 34 x 22
    // and the four maps are reshaped with it.
    const Shape& map = distance_.memory->shape;
    if (map.size() == 2 && (static_cast<uint16_t>(map[1]) != width_ ||
                            static_cast<uint16_t>(map[0]) != height_)) {
      // An empty map keeps the previous size, and Reshape then runs with that size.
      if (static_cast<uint16_t>(map[1]) != 0 && static_cast<uint16_t>(map[0]) != 0) {
        width_ = static_cast<uint16_t>(map[1]);
        height_ = static_cast<uint16_t>(map[0]);
      }
      VARKON_RETURN_IF_ERROR(Reshape());
    }
    // The final blend covers every row and column of the full-size images.
    VARKON_RETURN_IF_ERROR(LookUpKernels());
    // Handles are taken every frame: the stage before may have reshaped its surfaces.
    for (auto [tag, arg] : Images()) VARKON_RETURN_IF_ERROR(dol::FetchImage(context_, *arg, tag));
    // Fetched apart from the images above, since its memory may be null when the smoothed image is
    // not in use.
    if (smooth_valid_) {
      VARKON_RETURN_IF_ERROR(dol::FetchImage(context_, normed_smooth_, "normed_smooth"));
    }

    VARKON_RETURN_IF_ERROR(ResetCommandList());
    // Runs whether or not the short image is valid, because distance_normed and deghost are
    // outputs of the node. It has to come before gen_blend, which takes the deghost map as an
    // input.
    dol::LaunchWithBarrier(command_list_, dist_norm_deghost_, "dist_norm_deghost",
                           distance_.handle, distance_normed_.handle, deghost_.handle,
                           deghost_bias_, deghost_coeff_);
    // Both branches supply the two weight maps that final_blend takes, one by copying constants
    // and the other by running gen_blend.
    if (interface->Get("short_is_invalid")->AsBool()) {
      VARKON_RETURN_IF_ERROR(FillConstantWeights());
    } else {
      const dol::ShortSaturation saturation = dol::ComputeShortSaturation(
          slope_, reciprocal_, bias_, coefficient_, saturation_bias_);
      dol::LaunchWithBarrier(command_list_, gen_blend_, "gen_blend", short_dn_.handle,
                             long_dn_.handle, deghost_.handle, short_weight_.handle,
                             long_weight_.handle, dol::Table(saturation.weight),
                             dol::Table(saturation.level), coefficient_, saturation_bias_,
                             max_use_long_, min_use_long_, denoise_power_);
    }
    const dol::BlendBorders borders = dol::ComputeBorders(full_width, full_height);
    // The kernel has an image argument for the smoothed frame in either case. Without one the
    // short image's handle fills the place, and the flag passed below is 0.
    const uint64_t smooth = smooth_valid_ ? normed_smooth_.handle : short_wb_.handle;
    dol::LaunchWithBarrier(command_list_, final_blend_, "final_blend", short_wb_.handle, smooth,
                           normed_long_.handle, short_weight_.handle, long_weight_.handle,
                           output_.handle, borders.last_rows, borders.last_cols,
                           static_cast<uint8_t>(smooth_valid_ ? 1 : 0),
                           static_cast<int32_t>(full_width), *stride);
    VARKON_RETURN_IF_ERROR(SubmitCommandList(interface));
    // Reached only when the submit succeeded, so a failed frame marks nothing as new. A memory
    // that yields no Level Zero view is passed over.
    for (ZeMemoryArg* written : {&output_, &distance_normed_, &deghost_, &short_weight_,
                                 &long_weight_}) {
      if (auto view = getView<MemoryViewL0>(context_, written->memory)) (void)view->MarkAsNew();
    }
    return Status();
  }

 private:
  // Asks for 16-bit values on the images and the output, and for single bytes on the mask and the
  // two weight maps. Open and Process both call it, so an object replaced on a port between frames
  // is picked up.
  void TakePorts(Interface* interface) {
    for (auto [tag, arg] : std::array<std::pair<const char*, ZeMemoryArg*>, 8>{
             {{"distance", &distance_},
              {"distance_normed", &distance_normed_},
              {"img_short_dn", &short_dn_},
              {"img_long_dn", &long_dn_},
              {"img_short_wb", &short_wb_},
              {"normed_smooth", &normed_smooth_},
              {"normed_long", &normed_long_},
              {"output", &output_}}}) {
      dol::TakePort(interface, tag, *arg, MemoryFormat::kUint16);
    }
    for (auto [tag, arg] : std::array<std::pair<const char*, ZeMemoryArg*>, 3>{
             {{"deghost", &deghost_}, {"short_weight", &short_weight_},
              {"long_weight", &long_weight_}}}) {
      dol::TakePort(interface, tag, *arg, MemoryFormat::kL);
    }
  }

  // The output is not listed because it is fetched as a buffer, and normed_smooth is not because
  // it is optional. The pairs point at the members, so fetching through them updates the handles
  // that the launches read.
  std::array<std::pair<const char*, ZeMemoryArg*>, 9> Images() {
    return {{{"distance", &distance_},
             {"normed_long", &normed_long_},
             {"distance_normed", &distance_normed_},
             {"deghost", &deghost_},
             {"short_weight", &short_weight_},
             {"long_weight", &long_weight_},
             {"img_short_dn", &short_dn_},
             {"img_long_dn", &long_dn_},
             {"img_short_wb", &short_wb_}}};
  }

  // Absent maps are skipped so that Open can run before they exist. Process refuses a missing one
  // before it gets here.
  Status Reshape() {
    for (ZeMemoryArg* map : {&distance_normed_, &deghost_, &short_weight_, &long_weight_}) {
      if (map->memory) VARKON_RETURN_IF_ERROR(dol::ShapeSurface(*map, height_, width_));
    }
    return Status();
  }

  // Group counts round up so that a partly filled group still runs. A 17 x 9 map needs 2 x 2
  // groups for dist_norm_deghost and 2 x 3 for gen_blend.
  Status LookUpKernels() {
    VARKON_RETURN_IF_ERROR(getKernelInfo(dist_norm_deghost_, "dol_lite::dist_norm_deghost",
                                         distance_normed_.memory, (width_ + 15) / 16,
                                         (height_ + 5) / 6));
    VARKON_RETURN_IF_ERROR(getKernelInfo(gen_blend_, "dol_lite::gen_blend", deghost_.memory,
                                         (width_ + 15) / 16, (height_ + 3) / 4));
    // Four times the map size is only a stand-by for when no long image is present yet. The map
    // size is rounded down, so a frame of 42 rows has 10 map rows: counting from those gives 5
    // groups of 8 rows, while the frame itself needs 6.
    uint32_t full_width = width_ * 4, full_height = height_ * 4;
    if (normed_long_.memory && normed_long_.memory->shape.size() == 2) {
      full_width = static_cast<uint16_t>(normed_long_.memory->shape[1]);
      full_height = static_cast<uint16_t>(normed_long_.memory->shape[0]);
    }
    // At least one group is requested in each direction, even for a frame side of 0.
    return getKernelInfo(final_blend_, "dol_lite::final_blend", short_weight_.memory,
                         static_cast<int32_t>(std::max<uint32_t>((full_width + 31) / 32, 1)),
                         static_cast<int32_t>(std::max<uint32_t>((full_height + 7) / 8, 1)));
  }

  // Without a usable short image the long one is taken alone: weights 0 and 128 everywhere.
  Status FillConstantWeights() {
    const size_t size = static_cast<size_t>(width_) * height_;
    // Sized for every frame, so that a larger frame never copies past them.
    if (zeros_.size() != size) {
      zeros_.assign(size, 0);
      halves_.assign(size, 128);
    }
    // A null region copies the whole image, so the source must hold one byte for each map entry.
    // The copy happens when the command list executes, not here, which is why the source is a
    // member and not a local vector.
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendImageCopyFromMemory(
        command_list_, reinterpret_cast<ze_image_handle_t>(short_weight_.handle), zeros_.data(),
        nullptr, nullptr, 0, nullptr)));
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandListAppendImageCopyFromMemory(
        command_list_, reinterpret_cast<ze_image_handle_t>(long_weight_.handle), halves_.data(),
        nullptr, nullptr, 0, nullptr)));
    // Makes final_blend, recorded next, wait until both copies are complete.
    return CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
  }

  // The size of the maps, not of the frame. These defaults match a frame of 1928 x 1088 and hold
  // until a distance map with a size arrives.
  uint32_t width_ = 482;
  uint32_t height_ = 272;
  // The defaults from here to min_use_long_ equal those in kContract. Process overwrites them from
  // the ports on every frame, so a change belongs in the contract as well.
  int32_t coefficient_ = 64;
  int32_t saturation_bias_ = 2048;
  int32_t deghost_bias_ = 108;
  int32_t deghost_coeff_ = 28;
  int32_t denoise_power_ = 128;
  int32_t max_use_long_ = 128;
  int32_t min_use_long_ = 0;
  int32_t slope_[4] = {640, 640, 640, 640};
  // Each entry pairs with the slope of the same index: 1638 is 2^20 / 640 rounded down.
  int32_t reciprocal_[4] = {1638, 1638, 1638, 1638};
  int32_t bias_[4] = {};
  bool smooth_valid_ = false;
  // Host sources of the constant weights: zeros_ for the short exposure and halves_, filled with
  // 128, for the long one. They must outlive the execution of the copies.
  std::vector<uint8_t> zeros_;
  std::vector<uint8_t> halves_;
  KernelInfo dist_norm_deghost_, gen_blend_, final_blend_;
  ZeMemoryArg distance_, distance_normed_, short_dn_, long_dn_, short_wb_, normed_smooth_,
      normed_long_, output_, deghost_, short_weight_, long_weight_;
};

VARKON_REGISTER_CALCULATOR(ZeDolBlendCalculator);

}  // namespace varkon
