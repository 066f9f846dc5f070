/*
 * Blends each NV12 frame with a running reference on the GPU, using weights derived from a
 * quarter-size similarity map. Process checks the frame, settles the control values, rebuilds
 * shapes and kernels when the size changes, then records and submits one command list. Control
 * runs one frame behind: the kernels leave histograms and a confidence sum in shared memory, and
 * the next Process turns them into coefficients and a gain before it clears the histograms. Two
 * recursive similarity memories swap roles from frame to frame through toggle_.
 */
#include "contrib/wexol/ze_tnr_bcblend_calculator.h"

#include <cstring>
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

// The numeric defaults agree with the fallbacks that Process passes to ReadInt, so change both
// together.
const char* const ZeTnrBcblendCalculator::kContract = R"({
  "inputs": {
    "frame_in": {}, "frame_out": {}, "frame_ref": {}, "ims": {}, "input_ref_recsim": {},
    "is_first_frame": 1, "do_update": 1, "coeffs": [0, 0, 0], "tune_sensitivity": 39,
    "global_protection": 1, "global_protection_sensitivity_lut_values": [0, 0, 0],
    "global_protection_sensitivity_lut_slopes": [0, 0],
    "global_protection_inv_num_pixels": 1, "max_recursive_similarity": 10
  },
  "outputs": {
    "frame_out": {}, "frame_ref_out": {}, "IMSnormd": {}, "AConf": {}, "output_recsim": {}
  },
  "deferrable": true
})";

namespace {

constexpr const char* kWhere = "varkon::ZeTnrBcblendCalculator::Process";
constexpr size_t kHistogramBytes = sizeof(int32_t) * kBlendStatBins;

// Rows follow the Record enum, because Open uses one index for both kRecords and records_. A new
// record means changing the enum, the table and kRecordCount together.
struct RecordRow {
  const char* tag;  // empty: a work memory of the stage's own
  MemoryFormat format;
};

// W10 holds 32-bit row sums of the confidence, which a 16-bit image would cut.
constexpr RecordRow kRecords[ZeTnrBcblendCalculator::kRecordCount] = {
    {"frame_in", MemoryFormat::kNv12},   {"frame_ref_out", MemoryFormat::kNv12},
    {"frame_out", MemoryFormat::kNv12},  {"ims", MemoryFormat::kUint16},
    {"IMSnormd", MemoryFormat::kUint16}, {"AConf", MemoryFormat::kUint16},
    {"output_recsim", MemoryFormat::kL}, {"input_ref_recsim", MemoryFormat::kL},
    {"", MemoryFormat::kUint16},         {"", MemoryFormat::kUint16},
    {"", MemoryFormat::kUint16},         {"", MemoryFormat::kUint16},
    {"", MemoryFormat::kUint16},         {"", MemoryFormat::kUint16},
    {"", MemoryFormat::kUint16},         {"", MemoryFormat::kUint16},
    {"", MemoryFormat::kUint16},         {"", MemoryFormat::kInt32},
    {"", MemoryFormat::kUint16},         {"", MemoryFormat::kUint16},
};

// Rows follow the Kernel enum, since ResetKernels fills kernels_info_ by row and RecordKernels
// looks it up by enum value. This is not the launch order: kMin7x7 is recorded before kMaxRecsim
// although its row comes later.
struct KernelRow {
  const char* name;
  uint32_t tile_x, tile_y;
  // The Record whose memory ChooseKernel gets for sizing, such as kW12 at half size or kFrameOut
  // at full size.
  int sizing;
};

constexpr KernelRow kKernels[ZeTnrBcblendCalculator::kKernelCount] = {
    {"tnr_qvel::bc_imsNormalize_multclamp0", 16, 8, ZeTnrBcblendCalculator::kIms},
    {"tnr_qvel::bc_boxfilter3x3", 8, 6, ZeTnrBcblendCalculator::kW1},
    {"tnr_qvel::bc_boxfilter3x3_multclamp1", 8, 6, ZeTnrBcblendCalculator::kImsNormd},
    {"tnr_qvel::bc_boxfilter9x9_multclamp2", 8, 8, ZeTnrBcblendCalculator::kImsNormd},
    {"tnr_qvel::bc_boxfilter5x5_removeHoles", 8, 4, ZeTnrBcblendCalculator::kImsNormd},
    {"tnr_qvel::bc_statcollect", 8, 8, ZeTnrBcblendCalculator::kW2},
    {"tnr_qvel::bc_maxfilter3x3_recsim", 8, 6, ZeTnrBcblendCalculator::kRs0},
    {"tnr_qvel::bc_minfilter7x7", 8, 2, ZeTnrBcblendCalculator::kW8},
    {"tnr_qvel::channel_average_col", 8, 8, ZeTnrBcblendCalculator::kAConf},
    {"tnr_qvel::channel_average_row", 8, 8, ZeTnrBcblendCalculator::kW10},
    {"tnr_qvel::upscaleRS_2x", 16, 16, ZeTnrBcblendCalculator::kW11},
    {"tnr_qvel::calc_blend_weights", 16, 16, ZeTnrBcblendCalculator::kW12},
    {"tnr_qvel::blend_yuv", 16, 16, ZeTnrBcblendCalculator::kFrameOut},
};

}  // namespace

// Covers a stage destroyed without Close; after a Close the pointers are already null.
ZeTnrBcblendCalculator::~ZeTnrBcblendCalculator() { FreeShared(); }

// The base Open comes first, because AllocateShared refuses to run while a device handle is null.
// Zeroing the size and the counter makes the next accepted frame count as both first and resized,
// which is what builds the shapes and kernels.
Status ZeTnrBcblendCalculator::Open(Interface* interface) {
  VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
  if (!AllocateShared().ok()) {
    return MakeStatus<StatusCode::kBadAlloc>("Allocate shared buffer error!");
  }
  for (int r = 0; r < kRecordCount; ++r) {
    BindTagMemory(interface, records_[r], kRecords[r].tag, kRecords[r].format);
  }
  frame_counter_ = 0;
  toggle_ = 0;
  width_ = height_ = 0;
  return Status();
}

Status ZeTnrBcblendCalculator::Close(Interface* interface) {
  // The shared memory goes once no list can still be using it.
  const Status closed = ZeAlgoCalculatorBase::Close(interface);
  // Runs whatever the base Close returned, so a failed close still releases the buffers.
  FreeShared();
  return closed;
}

Status ZeTnrBcblendCalculator::AllocateShared() {
  if (driver_ == nullptr || device_ == nullptr || ze_context_ == nullptr || queue_ == nullptr) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("ze context is not initialized, failure");
  }
  // Without this, a second Open with no Close between would overwrite the old pointers and leak
  // their memory.
  FreeShared();
  // Returns zeroed memory aligned to 64 bytes, or null on failure. It is shared, so the host can
  // clear and read it directly while the kernels take the same pointer.
  auto allocate = [this](size_t bytes) -> void* {
    ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0,
                                              0};
    ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
    void* p = nullptr;
    if (zeMemAllocShared(ze_context_, &device_desc, &host_desc, bytes, 64, device_, &p) !=
        ZE_RESULT_SUCCESS) {
      return nullptr;
    }
    if (p != nullptr) memset(p, 0, bytes);
    return p;
  };
  for (int32_t*& histogram : histograms_) {
    histogram = static_cast<int32_t*>(allocate(kHistogramBytes));
    if (histogram == nullptr) {
      FreeShared();
      return MakeStatus<StatusCode::kBadAlloc>("Failed to allocate bc hist buffer, free all");
    }
  }
  confidence_sum_ = static_cast<int32_t*>(allocate(sizeof(int32_t)));
  if (confidence_sum_ == nullptr) {
    return MakeStatus<StatusCode::kBadAlloc>("Failed to allocate aligned conf mean sum");
  }
  table_ = static_cast<uint16_t*>(allocate(sizeof(uint16_t) * kFeedbackTableSize));
  if (table_ == nullptr) {
    return MakeStatus<StatusCode::kBadAlloc>("Failed to allocate blend feedback LUT array");
  }
  // The host fills the table only here, so starting over on a first frame does not reset it.
  for (int i = 0; i < kFeedbackTableSize; ++i) table_[i] = FeedbackTableStart(i);
  return Status();
}

void ZeTnrBcblendCalculator::FreeShared() {
  // Takes the member by reference and nulls it, so a second call finds nothing to free.
  auto release = [this](auto*& p) {
    if (p != nullptr && ze_context_ != nullptr) zeMemFree(ze_context_, p);
    p = nullptr;
  };
  for (int32_t*& histogram : histograms_) release(histogram);
  release(confidence_sum_);
  release(table_);
}

// The order of steps matters: shape and format checks come before any setting changes, the last
// frame's statistics are used before the histograms are cleared, and shapes are set before kernels
// are chosen.
Status ZeTnrBcblendCalculator::Process(Interface* interface) {
  // The frames come anew with every packet; the stage's own memories stay.
  records_[kFrameIn] = ZeMemoryArg{GetInputObject(interface, "frame_in")};
  records_[kIms] = ZeMemoryArg{GetInputObject(interface, "ims")};
  // With no input object the record keeps what it had, either the memory bound in Open or the
  // object of an earlier packet.
  if (const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out")) {
    records_[kFrameOut] = ZeMemoryArg{out};
  }
  const std::shared_ptr<MemoryObject>& frame_in = records_[kFrameIn].memory;
  const std::shared_ptr<MemoryObject>& ims = records_[kIms].memory;
  if (!frame_in || !records_[kFrameRefOut].memory || !ims) {
    return MakeStatus<StatusCode::kCalculatorAborted>("Invalid empty I/O memory obj!");
  }
  if (frame_in->shape.size() != 2 || ims->shape.size() != 2) {
    return MakeStatus<StatusCode::kCalculatorAborted>("I/O Memory shape error!");
  }
  if (frame_in->format != MemoryFormat::kNv12) {
    return MakeStatus<StatusCode::kUnsupported>("Frame in format is not NV12!");
  }
  if (records_[kFrameRefOut].memory->format != MemoryFormat::kNv12) {
    return MakeStatus<StatusCode::kUnsupported>("Frame ref format is not NV12!");
  }
  const uint32_t width = static_cast<uint16_t>(frame_in->shape[1]);
  const uint32_t height = static_cast<uint16_t>(frame_in->shape[0]);
  const uint32_t width4 = static_cast<uint16_t>(ims->shape[1]);
  const uint32_t height4 = static_cast<uint16_t>(ims->shape[0]);
  // The shift rounds down, so sizes that are not multiples of 4 can pass: 1922x1080 needs a
  // 480x270 map, just as 1920x1080 does.
  if (width4 != width >> 2 || height4 != height >> 2) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "BCBlend: Resolution shape check failure, full_w/h must 4x of ds_w/h");
  }
  // Both sides were cut to 16 bits, so the 32-bit product cannot wrap to zero. The second test
  // rejects tiny frames that pass the check above: 3x3 matches a 0x0 map.
  if (width * height == 0 || width4 * height4 == 0) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "BCBlend: input frame shape has zero resolution");
  }
  const bool resized = width != width_ || height != height_;
  const int32_t is_first_frame = ReadInt(interface, "is_first_frame", 1);
  // Before its first frame, and after the frames change size, the stage has no reference of
  // this size, so it starts over as on a first frame whatever the port says.
  const bool first = is_first_frame != 0 || frame_counter_ == 0 || resized;
  // These settings are read only when the stage starts over. On later frames their ports are
  // ignored and coeffs_ continues from its adapted values.
  if (first) {
    do_update_ = ReadInt(interface, "do_update", 1);
    tune_sensitivity_ = ReadInt(interface, "tune_sensitivity", 39);
    max_recursive_similarity_ = ReadInt(interface, "max_recursive_similarity", 10);
    global_protection_ = ReadInt(interface, "global_protection", 1);
    inv_num_pixels_ = ReadInt(interface, "global_protection_inv_num_pixels", 1);
    gain_ = 256;
    ReadDataportArray(interface, "coeffs", coeffs_);
    ReadDataportArray(interface, "global_protection_sensitivity_lut_values", lut_values_);
    ReadDataportArray(interface, "global_protection_sensitivity_lut_slopes", lut_slopes_);
  } else {
    // The sum is what kAverageRow left for the frame before, so the gain follows one frame late.
    // With protection off the gain stays at its starting 256.
    if (global_protection_ != 0) {
      gain_ = GlobalProtectionGain(inv_num_pixels_, *confidence_sum_, lut_values_, lut_slopes_);
    }
    const int32_t* const histograms[3] = {histograms_[0], histograms_[1], histograms_[2]};
    // The counter has not advanced yet, so frame_counter_ - 1 numbers the frame that the
    // histograms describe, 0 on the second frame. It cannot be negative, because a counter of 0
    // takes the other branch.
    UpdateBlendCoefficients(histograms, coeffs_, frame_counter_ - 1);
  }
  // Starting over clears the counts too, so none from before it reach the next update.
  for (int32_t* histogram : histograms_) memset(histogram, 0, kHistogramBytes);

  if (resized) {
    width_ = width;
    height_ = height;
    width4_ = width4;
    height4_ = height4;
    // Shapes must come first, because ResetKernels sizes each kernel by the memory of a record.
    VARKON_RETURN_IF_ERROR(Logged(Reshape(), kWhere));
    VARKON_RETURN_IF_ERROR(Logged(ResetKernels(), kWhere));
  }
  VARKON_LOG(kLogDebug, "BCBlend: Start frame process, frame_id:{}, is_first_frame:{}",
             frame_counter_, first ? 1 : 0);
  // These three records may hold new objects with each packet, so their handles are fetched again;
  // the others keep those from the last Reshape.
  GetL0MemoryHandles(context_, records_[kFrameIn]);
  GetL0MemoryHandles(context_, records_[kFrameOut]);
  GetL0MemoryHandles(context_, records_[kIms]);
  // A blend that cannot run would leave stale frames marked newest: the frame fails instead.
  if (!CheckTagMemory(records_[kFrameIn], MemoryFormat::kNv12)) {
    return MakeStatus<StatusCode::kInvalidArguments>("frame_in object format error");
  }
  if (!CheckTagMemory(records_[kFrameRefOut], MemoryFormat::kNv12)) {
    return MakeStatus<StatusCode::kInvalidArguments>("frame_ref object format error");
  }
  if (!CheckTagMemory(records_[kFrameOut], MemoryFormat::kNv12)) {
    return MakeStatus<StatusCode::kInvalidArguments>("frame_out object format error");
  }
  VARKON_RETURN_IF_ERROR(ResetCommandList());
  RecordKernels(first);
  // After the flip, the map just recorded is kRs0 + (1 - toggle_), as used below and in
  // written_recsim. With toggle_ 0 on entry the kernels write kRs0, toggle_ becomes 1, and 1 - 1
  // selects kRs0 again.
  toggle_ = 1 - toggle_;
  for (const int r :
       {int{kFrameOut}, int{kFrameRefOut}, int{kImsNormd}, int{kAConf}, kRs0 + (1 - toggle_)}) {
    const std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, records_[r].memory);
    if (view) VARKON_RETURN_IF_ERROR(view->MarkAsNew());
  }
  ++frame_counter_;
  return Logged(SubmitCommandList(interface), kWhere);
}

Status ZeTnrBcblendCalculator::Reshape() {
  const Shape full = {height_, width_};
  const Shape quarter = {height4_, width4_};
  // Twice the quarter size, not half the frame, so that it fits the 2x upscale: a width of 1922
  // gives 480 and then 960, not 961.
  const Shape half = {2 * height4_, 2 * width4_};
  // The output follows the frame's size, also when it had one before: an output of the old
  // size would take a blend of the new one.
  if (records_[kFrameOut].memory->shape != full) {
    VARKON_LOG(kLogTrace, "frame out mem has no shape of the frame, reshape it");
    VARKON_RETURN_IF_ERROR(records_[kFrameOut].memory->SetShape(full));
  }
  VARKON_RETURN_IF_ERROR(records_[kFrameRefOut].memory->SetShape(full));
  for (int r = kIms; r < kRecordCount; ++r) {
    if (r == kIms) continue;  // the similarity stage's own
    VARKON_RETURN_IF_ERROR(records_[r].memory->SetShape(r == kW11 || r == kW12 ? half : quarter));
  }
  // A separate pass, so that handles are fetched with the new shapes in place. It includes "ims",
  // whose shape is not set here but whose handle the first kernel needs.
  for (int r = 0; r < kRecordCount; ++r) {
    GetL0MemoryHandles(context_, records_[r]);
    if (records_[r].handle == 0) {
      return MakeStatus<StatusCode::kBadAlloc>("BCBlend: no Level Zero memory for record {} ({})",
                                               r, kRecords[r].tag);
    }
  }
  return Status();
}

Status ZeTnrBcblendCalculator::ResetKernels() {
  for (int k = 0; k < kKernelCount; ++k) {
    const KernelRow& row = kKernels[k];
    VARKON_RETURN_IF_ERROR(Logged(ChooseKernel(kernels_info_[k], row.name,
                                               records_[row.sizing].memory, row.tile_x, row.tile_y),
                                  "varkon::ZeTnrBcblendCalculator::resetKernel"));
  }
  return Status();
}

// Records the kernels in the order of their data. The similarity is normalised, box filtered and
// freed of holes into W8, and the 7x7 minimum gives W9, from which confidence and recursive
// similarity follow. Upscaling and the table then turn the recursive similarity into the weights
// in W12. The histograms and the confidence sum are side results for the next frame.
void ZeTnrBcblendCalculator::RecordKernels(bool first) {
  auto h = [this](int r) { return records_[r].handle; };
  auto k = [this](Kernel kernel) -> const KernelInfo& { return kernels_info_[kernel]; };
  const auto w4 = static_cast<int32_t>(width4_);
  const auto h4 = static_cast<int32_t>(height4_);
  const int t = toggle_;
  const int32_t first_frame = first ? 1 : 0;
  if (first) {
    // The reference starts as the frame itself, so the first output is the input.
    const Status copied = CheckZeResult(zeCommandListAppendImageCopy(
        command_list_, reinterpret_cast<ze_image_handle_t>(h(kFrameRefOut)),
        reinterpret_cast<ze_image_handle_t>(h(kFrameIn)), nullptr, 0, nullptr));
    if (!copied.ok()) VARKON_LOG(kLogError, "{}", copied);
    // The blend uses the reference, so the copy has to finish before the kernels. If either call
    // fails, the error is logged and recording goes on.
    const Status fenced =
        CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
    if (!fenced.ok()) VARKON_LOG(kLogError, "{}", fenced);
  }
  Launch(k(kNormalize),
         setKernelArgs(k(kNormalize).kernel, 0, h(kIms), h(kImsNormd), h(kW1), tune_sensitivity_,
                       h(kW5), coeffs_[0]),
         true);
  Launch(k(kBox3x3Mult),
         setKernelArgs(k(kBox3x3Mult).kernel, 0, h(kImsNormd), h(kW3), int32_t{9}, int32_t{3},
                       h(kW6), coeffs_[1]),
         true);
  Launch(k(kBox9x9Mult),
         setKernelArgs(k(kBox9x9Mult).kernel, 0, h(kImsNormd), h(kW4), int32_t{9}, int32_t{6},
                       h(kW7), coeffs_[2]),
         true);
  Launch(k(kBox3x3), setKernelArgs(k(kBox3x3).kernel, 0, h(kW1), h(kW2), int32_t{3}, int32_t{0}),
         true);
  Launch(k(kRemoveHoles),
         setKernelArgs(k(kRemoveHoles).kernel, 0, h(kW5), h(kW6), h(kW7), h(kW8), int32_t{14},
                       int32_t{0}),
         true);
  void* const hist0 = histograms_[0];
  void* const hist1 = histograms_[1];
  void* const hist2 = histograms_[2];
  // Has to follow the three box filters: it takes W1 and the normalised map together with their
  // filtered forms W2, W3 and W4.
  Launch(k(kStatCollect),
         setKernelArgs(k(kStatCollect).kernel, 0, h(kW1), h(kW2), h(kImsNormd), h(kW3), h(kW4),
                       hist0, hist1, hist2, w4, h4, int32_t{1}),
         true);
  Launch(k(kMin7x7), setKernelArgs(k(kMin7x7).kernel, 0, h(kW8), h(kW9), int32_t{9}), true);
  // With t = 0 the earlier map is kRs1 and the new one kRs0; with t = 1 they swap, so the last
  // result serves as input instead of being overwritten.
  Launch(k(kMaxRecsim),
         setKernelArgs(k(kMaxRecsim).kernel, 0, h(kW9), h(kAConf), int32_t{9}, h(kRs0 + 1 - t),
                       gain_, h(kRs0 + t), first_frame),
         true);
  // One group for every 8 rows, rounded up: 270 rows give 277 / 8 = 34. The width is passed as a
  // multiple of 8 and a rest, so 486 columns become 480 and 6.
  const ze_group_count_t column_groups = {1, (height4_ + 7) / 8, 1};
  Launch(k(kAverageCol),
         setKernelArgs(k(kAverageCol).kernel, 0, global_protection_, h(kAConf), h(kW10),
                       w4 - w4 % 8, int32_t{8}, w4 % 8),
         true, &column_groups);
  const ze_group_count_t one_group = {1, 1, 1};
  void* const sum = confidence_sum_;
  Launch(k(kAverageRow),
         setKernelArgs(k(kAverageRow).kernel, 0, global_protection_, h(kW10), sum, int32_t{8},
                       h4 - h4 % 8, h4 % 8),
         true, &one_group);
  // Must read the same map that kMaxRecsim has just written, hence the same index kRs0 + t.
  Launch(k(kUpscale), setKernelArgs(k(kUpscale).kernel, 0, h(kRs0 + t), h(kW11)), true);
  void* const table = table_;
  Launch(
      k(kBlendWeights),
      setKernelArgs(k(kBlendWeights).kernel, 0, h(kW11), table, h(kW12), max_recursive_similarity_),
      true);
  // Full width by half height, the byte size of NV12's interleaved chroma plane, in groups of 16
  // rounded up: 1920x1080 gives 120 by 34.
  const ze_group_count_t blend_groups = {(width_ + 15) / 16, (height_ / 2 + 15) / 16, 1};
  const ZeMemoryArg& in = records_[kFrameIn];
  const ZeMemoryArg& ref = records_[kFrameRefOut];
  const ZeMemoryArg& out = records_[kFrameOut];
  // Apart from the first frame's copy, this is the only step given the reference planes, so it
  // both reads the old reference and leaves the next one in them.
  Launch(k(kBlend),
         setKernelArgs(k(kBlend).kernel, 0, in.y_plane, in.uv_plane, ref.y_plane, ref.uv_plane,
                       h(kW12), out.y_plane, out.uv_plane),
         true, &blend_groups);
}

VARKON_REGISTER_CALCULATOR(ZeTnrBcblendCalculator);

}  // namespace varkon
