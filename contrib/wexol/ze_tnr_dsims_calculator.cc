/*
 * Compares each NV12 frame with a reference frame on the GPU and produces a quarter-size
 * similarity map, "ims", along with the downscaled planes and luma statistics behind it. The
 * reference comes back through a feedback port, or is the frame itself when the stage starts over.
 * Process reads or adapts a noise model, hands it to the parameter unit, rebuilds shapes and
 * kernels if the size changed, then records and submits the command list. The likelihood kernel
 * gets the unit's histogram, which ties one frame's result to the model of the next.
 */
#include "contrib/wexol/ze_tnr_dsims_calculator.h"

#include <string_view>

#include "calculators/calculator_registry.h"
#include "framework/logged.h"
#include "contrib/wexol/tnr_tag_memory.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_object.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {}  // namespace

// "frame_ref" is a feedback and not an input, as it is made from earlier frames; Process asks for
// it only when it is not starting over.
const char* const ZeTnrDsimsCalculator::kContract = R"({
  "inputs": {
    "frame_in": {}, "update_coeff": 1, "update_limit": 1, "is_first_frame": 1,
    "d_ml": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    "d_slopes": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    "d_top": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    "outofbounds": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    "radial_start": 0, "radial_coeff": 0, "frame_center_y": 0, "frame_center_x": 0,
    "r_coeff": 0
  },
  "feedbacks": {"frame_ref": {}},
  "outputs": {
    "ds_y": {}, "ds_u": {}, "ds_v": {}, "ds_y_ref": {}, "ds_u_ref": {}, "ds_v_ref": {},
    "ims": {}, "curr_y": {}, "drgb": {}, "curr_y_var": {},
  },
  "deferrable": true
})";

namespace {

// Pairs a kernel with its tile size; the row's position must equal its index in kernels_info_.
struct KernelRow {
  const char* name;
  uint32_t tile_x, tile_y;
  int sizing;  // the record whose shape sizes the launch
};

// The two constants of the luma level: e = floor(log2 71), o = round((1148 - 15 * 2^e) / 2).
constexpr int32_t kLevelShift = 6;
// With e = 6: 15 * 64 = 960, 1148 - 960 = 188, and half of that is 94. A change of the shift
// therefore changes this value too.
constexpr int32_t kLevelOffset = 94;

// The order must match the record numbers, since Open and Reshape index records_ and these tags
// alike. The four entries before "ds_y" get 16-bit memories in Open through the test r < kDsY, so
// a new 16-bit record belongs in front of it.
const char* const kRecordTags[] = {"ims",  "curr_y", "drgb",     "curr_y_var", "ds_y",
                                   "ds_u", "ds_v",   "ds_y_ref", "ds_u_ref",   "ds_v_ref"};

constexpr const char* kWhere = "varkon::ZeTnrDsimsCalculator::Process";

}  // namespace

Status ZeTnrDsimsCalculator::Open(Interface* interface) {
  VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
  for (int r = 0; r < kRecordCount; ++r) {
    BindTagMemory(interface, records_[r], kRecordTags[r],
                  r < kDsY ? MemoryFormat::kUint16 : MemoryFormat::kL);
  }
  unit_ = std::make_unique<AdaptiveParameterUnit>(kNoiseModelSize, NoiseModelUnitSettings());
  const DeviceHandle handle{driver_, device_, ze_context_, queue_};
  // Needs the device handles, so it has to come after the base Open.
  VARKON_RETURN_IF_ERROR(unit_->AllocateHistogram(handle));
  frame_counter_ = 0;
  width_ = height_ = 0;
  return Status();
}

// The radial settings and the frame centre are read anew for each frame, while the noise model is
// read only when the stage starts over and is adapted otherwise.
Status ZeTnrDsimsCalculator::Process(Interface* interface) {
  frame_in_ = ZeMemoryArg{GetInputObject(interface, "frame_in")};
  if (!frame_in_.memory || !records_[kIms].memory) {
    return MakeStatus<StatusCode::kCalculatorAborted>("Invalid I/O memory!");
  }
  const Shape& shape = frame_in_.memory->shape;
  if (shape.size() != 2) return MakeStatus<StatusCode::kCalculatorAborted>("Memory shape error!");
  if (frame_in_.memory->format != MemoryFormat::kNv12) {
    return MakeStatus<StatusCode::kUnsupported>("Only support NV12 input format!");
  }
  radial_start_ = ReadInt(interface, "radial_start", 0);
  radial_coeff_ = ReadInt(interface, "radial_coeff", 0);
  r_coeff_ = ReadInt(interface, "r_coeff", 0);
  frame_center_y_ = ReadInt(interface, "frame_center_y", 0);
  frame_center_x_ = ReadInt(interface, "frame_center_x", 0);
  const int32_t is_first_frame = ReadInt(interface, "is_first_frame", 1);

  const uint32_t width = static_cast<uint16_t>(shape[1]);
  const uint32_t height = static_cast<uint16_t>(shape[0]);
  if (width * height == 0) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "DSIMS: input frame shape has zero resolution");
  }
  // Below 8 a chroma side would vanish: 8 >> 2 is 2 and half of that is 1, but 7 >> 2 is 1 and
  // half of that is 0.
  if (width < 8 || height < 8) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "DSIMS: input frame {}x{} is smaller than 8x8", width, height);
  }
  const bool resized = width != width_ || height != height_;
  // Before its first frame, and after the frames change size, the stage has no reference of
  // this size, so it starts over as on a first frame whatever the port says.
  bool first = is_first_frame != 0 || frame_counter_ == 0 || resized;
  ZeMemoryArg reference = frame_in_;
  if (!first) {
    reference = ZeMemoryArg{GetInputObject(interface, "frame_ref")};
    if (!reference.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get feedback ref memory!");
    }
    // A reference that is no frame of this size (the blend stage missed a frame) cannot be
    // compared with: the stage starts over.
    if (reference.memory->format != MemoryFormat::kNv12 || reference.memory->shape != shape) {
      VARKON_LOG(kLogWarn,
                 "DSIMS: feedback frame_ref is {} [{}], not an nv12 frame of [{}]; starting over",
                 reference.memory->format, reference.memory->shape, shape);
      first = true;
    }
  }
  // Also reached when the feedback was unusable. The model is then read again from the ports,
  // though the shapes and kernels stay if the size is the same.
  if (first) {
    update_coeff_ = ReadInt(interface, "update_coeff", 1);
    update_limit_ = ReadInt(interface, "update_limit", 1);
    ReadDataportArray(interface, "d_ml", model_.d_ml);
    ReadDataportArray(interface, "d_slopes", model_.d_slopes);
    ReadDataportArray(interface, "d_top", model_.d_top);
    ReadDataportArray(interface, "outofbounds", model_.outofbounds);
  } else {
    AdaptNoiseModel(*unit_, model_, update_coeff_, update_limit_);
  }
  // Follows both branches, so the unit works with the same d_ml that RecordKernels later passes to
  // the likelihood kernel.
  unit_->SetValues(model_.d_ml);
  VARKON_RETURN_IF_ERROR(unit_->Reset());

  if (resized) {
    width_ = width;
    height_ = height;
    width4_ = width >> 2;
    height4_ = height >> 2;
    VARKON_RETURN_IF_ERROR(Logged(Reshape(), kWhere));
    VARKON_RETURN_IF_ERROR(Logged(ResetKernels(), kWhere));
  }
  if (first) {
    // Nothing before it to compare with: the frame is its own reference.
    VARKON_LOG(kLogTrace, "DSIMS: 1st frame, the input frame is its own reference");
  } else {
    VARKON_LOG(kLogTrace,
               "DSIMS: Copy frame_ref from BCBlend, get new handle of feedback frame_ref");
  }
  VARKON_LOG(kLogDebug, "DSIMS: Start frame process, frame_id:{}, is_first_frame:{}",
             frame_counter_, first ? 1 : 0);

  GetL0MemoryHandles(context_, frame_in_);
  // The copy made earlier was taken before frame_in_ had its handles, so it is taken again here;
  // otherwise the check below would see a reference without plane images.
  if (first) {
    reference = frame_in_;
  } else {
    GetL0MemoryHandles(context_, reference);
  }
  if (!CheckTagMemory(frame_in_, MemoryFormat::kNv12) ||
      !CheckTagMemory(reference, MemoryFormat::kNv12)) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "DSIMS: the frame or its reference has no Level Zero plane images");
  }
  VARKON_RETURN_IF_ERROR(ResetCommandList());
  RecordKernels(reference);
  // Each record is written by one of the kernels just recorded, so all of them are marked.
  for (ZeMemoryArg& record : records_) {
    const std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, record.memory);
    if (view) VARKON_RETURN_IF_ERROR(view->MarkAsNew());
  }
  ++frame_counter_;
  return Logged(SubmitCommandList(interface), kWhere);
}

// Sizes come from the stored quarter size: 1920x1080 gives 480x270 for most records and 240x135
// for the four chroma planes. Handles are fetched in a second pass, once the shapes are set.
Status ZeTnrDsimsCalculator::Reshape() {
  const Shape quarter = {height4_, width4_};
  const Shape chroma = {height4_ / 2, width4_ / 2};
  for (int r = 0; r < kRecordCount; ++r) {
    const bool is_chroma = r == kDsU || r == kDsV || r == kDsURef || r == kDsVRef;
    VARKON_RETURN_IF_ERROR(records_[r].memory->SetShape(is_chroma ? chroma : quarter));
  }
  for (int r = 0; r < kRecordCount; ++r) {
    GetL0MemoryHandles(context_, records_[r]);
    if (records_[r].handle == 0) {
      return MakeStatus<StatusCode::kBadAlloc>("DSIMS: no Level Zero image for {}", kRecordTags[r]);
    }
  }
  return Status();
}

// Must run after Reshape, which gives the sizing records their shapes. The downscale kernels are
// sized by the current frame's planes and serve the reference too, whose planes have the same
// shapes.
Status ZeTnrDsimsCalculator::ResetKernels() {
  static constexpr KernelRow kRows[kKernelCount] = {
      {"tnr_qvel::downscale4x_NV12Y", 4, 4, kDsY},
      {"tnr_qvel::downscale4x_NV12UV", 4, 4, kDsU},
      {"tnr_qvel::ims_imagediff", 16, 16, kDrgb},
      {"tnr_qvel::ims_boxfilter", 8, 8, kCurrY},
      {"tnr_qvel::ims_patchvariance", 8, 8, kCurrYVar},
      {"tnr_qvel::ims_loglikelihood", 16, 8, kIms},
  };
  for (int k = 0; k < kKernelCount; ++k) {
    const KernelRow& row = kRows[k];
    VARKON_RETURN_IF_ERROR(Logged(ChooseKernel(kernels_info_[k], row.name,
                                               records_[row.sizing].memory, row.tile_x, row.tile_y),
                                  "varkon::ZeTnrDsimsCalculator::resetKernel"));
  }
  return Status();
}

// Downscales the frame and its reference, takes their difference, derives a local mean and
// variance from the frame's luma, and feeds all three to the likelihood kernel that writes "ims".
void ZeTnrDsimsCalculator::RecordKernels(const ZeMemoryArg& reference) {
  auto h = [this](int r) { return records_[r].handle; };
  const auto w = static_cast<int32_t>(width_);
  const auto chroma_rows = static_cast<int32_t>(height_ / 2);
  const auto w4 = static_cast<int32_t>(width4_);
  const auto h4 = static_cast<int32_t>(height4_);
  const KernelInfo& y = kernels_info_[kDownscaleY];
  const KernelInfo& uv = kernels_info_[kDownscaleUV];
  // setKernelArgs is evaluated before Launch runs, so the arguments are in place when the launch
  // is appended. Level Zero captures them at that point, which lets the same kernel be given the
  // reference planes below.
  Launch(y, setKernelArgs(y.kernel, 0, frame_in_.y_plane, h(kDsY)), false);
  Launch(uv, setKernelArgs(uv.kernel, 0, frame_in_.uv_plane, h(kDsU), h(kDsV), w, chroma_rows),
         true);
  Launch(y, setKernelArgs(y.kernel, 0, reference.y_plane, h(kDsYRef)), false);
  // Sets only arguments 0 to 2. The width and chroma rows keep the values from the launch above,
  // because Level Zero kernels retain their arguments, so this launch must stay second.
  Launch(uv, setKernelArgs(uv.kernel, 0, reference.uv_plane, h(kDsURef), h(kDsVRef)), true);

  const KernelInfo& diff = kernels_info_[kImageDiff];
  Launch(diff,
         setKernelArgs(diff.kernel, 0, h(kDsY), h(kDsU), h(kDsV), h(kDsYRef), h(kDsURef),
                       h(kDsVRef), radial_start_, radial_coeff_, frame_center_y_, frame_center_x_,
                       r_coeff_, h(kDrgb)),
         true);
  const KernelInfo& box = kernels_info_[kBoxFilter];
  Launch(box, setKernelArgs(box.kernel, 0, h(kDsY), h(kCurrY), w4, h4), true);
  const KernelInfo& var = kernels_info_[kPatchVariance];
  // Takes the box-filtered luma from the launch above, so the two cannot be swapped.
  Launch(var, setKernelArgs(var.kernel, 0, h(kDsY), h(kCurrY), h(kCurrYVar), w4, h4), true);

  const KernelInfo& ll = kernels_info_[kLikelihood];
  constexpr uint32_t kTableBytes = sizeof(int32_t) * kNoiseModelSize;
  void* const histogram = unit_->histogram();
  // The model tables and the unit's offsets and shifts are passed as raw blocks of kTableBytes, so
  // each must hold at least kNoiseModelSize 32-bit values. The histogram goes in as a pointer
  // instead, so that the kernel can reach the unit's own buffer.
  Launch(ll,
         setKernelArgs(
             ll.kernel, 0, h(kCurrY), h(kCurrYVar), h(kDrgb), h(kIms), histogram,
             RawKernelArg{kTableBytes, model_.d_ml}, RawKernelArg{kTableBytes, model_.d_slopes},
             RawKernelArg{kTableBytes, model_.d_top}, RawKernelArg{kTableBytes, unit_->offsets()},
             RawKernelArg{kTableBytes, unit_->shifts()}, kLevelOffset, kLevelShift, w4, h4,
             NoiseModelUnitSettings().binBits, int32_t{1}),
         true);
}

VARKON_REGISTER_CALCULATOR(ZeTnrDsimsCalculator);

}  // namespace varkon
