// ZeCasliteCalculator: contrast-adaptive sharpening of an NV12 frame's luma on the GPU; the
// chroma plane is copied as it is. Four "cas_lite" kernels per frame: luma bins and
// derivatives, the signal metric (which votes into the adaptive unit's histograms), the
// texture metric with the local luma range, and the blend. The noise table "nm_lut" is taken
// from its port on a first frame and then follows the histogram peaks from frame to frame.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "adaptive_parameter/adaptive_parameter_unit.h"
#include "calculators/calculator_registry.h"
#include "calculators/cas/noise_table.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {

namespace {
constexpr AdaptiveParameterUnit::HwParameters kUnitBlock = {11,   11, 4, -1, 20, true,
                                                            true, 10, 5, 17, 8};
}  // namespace

// Open binds the intermediate maps and allocates the histogram, Process records and submits one
// command list per frame, and Close lets go of the memory. State crosses frames through unit_: the
// signal metric kernel votes into its histogram, and Adapt turns those votes into the table of the
// next frame that is not a first frame.
class ZeCasliteCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "inputs": {
      "is_first_frame": 1,
      "nm_lut": [2, 32, 105, 129, 135, 116, 106, 105, 101, 91, 70, 63, 55, 52, 33, 2],
      "signal_metric_low_th": 30, "signal_metric_slope": 21,
      "apu_alpha_limit": 128, "apu_alpha_power": 164,
      "alfa_os": 0, "alfa_us": 13,
      "texture_low_th": 4, "texture_noise_regulator": 6, "texture_slope": 35,
      "input_upscaled": {}, "frame_out": {},
      "sharpening_power_edges": 32,
      "os_us_delta_compression_threshold": 124, "os_us_delta_compression_factor": 75,
      "ikernel1": 6384, "ikernel7": [1, 19, 28, 4, 28, 19, 1]
    },
    "outputs": {
      "frame_out": {}, "mean_luma_bin": {}, "derivatives": {}, "valid_y": {},
      "signal_metric": {}, "texture_metric": {}, "ymin": {}, "ymax": {},
      "frame_alfa_os": {}, "frame_alfa_us": {}
    }
  })";

  // A work item covers 4 x 4 half-size pixels of the metrics and 16 x 4 pixels of the blend.
  ZeCasliteCalculator() : unit_(kNoiseTableSize, kUnitBlock) {
    // The keys are the names that resetKernel passes to getKernelInfo, so a renamed kernel has to
    // change in both places.
    tile_overrides_ = {{"cas_lite::calc_luma_bin", {4, 4}},
                       {"cas_lite::smetric_apu", {4, 4}},
                       {"cas_lite::minmax_tmetric", {4, 4}},
                       {"cas_lite::cas_blend", {16, 4}}};
  }
  ~ZeCasliteCalculator() override = default;

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    // The maps are bound once here, unlike the input and output images, which Process binds again
    // for each frame.
    BindMaps(interface);
    DeviceHandle handle;
    handle.ze_driver = driver_;
    handle.ze_device = device_;
    handle.ze_context = ze_context_;
    handle.ze_queue = queue_;
    // Without its histogram the unit could neither vote nor adapt.
    VARKON_RETURN_IF_ERROR(unit_.AllocateHistogram(handle));
    return Status();
  }

  // The frames' views and the histogram belong to the device context, which goes before the
  // calculator does.
  Status Close(Interface* interface) override {
    unit_.ReleaseHistogram();
    for (ZeMemoryArg* record : Maps()) *record = ZeMemoryArg();
    input_ = ZeMemoryArg();
    output_ = ZeMemoryArg();
    return ZeAlgoCalculatorBase::Close(interface);
  }

  // The order matters: bind and check the images, settle the settings and the noise table, reshape
  // if the size changed, fetch the handles, then record and submit. The kernels take the table and
  // the handles as arguments, so both must be final before RecordKernels.
  Status Process(Interface* interface) override {
    // A queued input shares its producer's object, which may change from frame to frame.
    BindPortMemory(interface, "input_upscaled", input_, MemoryFormat::kNv12);
    BindPortMemory(interface, "frame_out", output_, MemoryFormat::kNv12);
    if (!input_.memory || !output_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    if (input_.memory->format != MemoryFormat::kNv12) {
      return MakeStatus<StatusCode::kUnsupported>("Only support nv12 format");
    }
    if (input_.memory->shape.size() < 2) {
      return MakeStatus<StatusCode::kUnsupported>("cas lite only supports 2d image");
    }
    // Shapes are {height, width}, rows first. The casts keep the low 16 bits, so each side has to
    // stay below 65536.
    const uint32_t width = static_cast<uint16_t>(input_.memory->shape[1]);
    const uint32_t height = static_cast<uint16_t>(input_.memory->shape[0]);
    // An output that has no two-dimensional shape yet takes the input's size and format here,
    // before its plane views are requested below.
    if (output_.memory->shape.size() != 2) {
      VARKON_RETURN_IF_ERROR(output_.memory->SetShape({height, width}));
      VARKON_RETURN_IF_ERROR(output_.memory->SetFormat(MemoryFormat::kNv12));
    }
    GetL0PlaneViews(context_, input_);
    GetL0PlaneViews(context_, output_);

    is_first_frame_ = interface->Get("is_first_frame")->AsInt();
    // Other frames keep the settings of the last first frame, so a changed port value takes effect
    // only when is_first_frame is nonzero again. A first frame also drops what the table had
    // adapted to.
    if (is_first_frame_ != 0) {
      ReadSettings(interface);
    } else {
      Adapt();
    }
    // Values and histogram are renewed after Adapt, which still needs the previous frame's votes,
    // and before RecordKernels, which hands the unit's offsets, shifts and histogram to the signal
    // metric.
    unit_.SetValues(nm_lut_);
    (void)unit_.Reset();
    table_ = MakeNoiseTable(nm_lut_);
    for (int i = 0; i < kNoiseTableSize; ++i) nm_lut_[i] = table_.lut[i];

    // The stored size starts at 0 x 0, so the first frame comes through here and later ones do so
    // when either side changes. Reshape has to precede resetKernel, which passes the reshaped
    // memory on for sizing.
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      Status status = Reshape(interface);
      if (status.ok()) status = resetKernel();
      if (!status.ok()) return LogFailure(status, "varkon::ZeCasliteCalculator::Process");
    }
    // Fetched again because Reshape may have set a new shape on the output since the first call;
    // the map handles are likewise taken after it.
    GetL0PlaneViews(context_, input_);
    GetL0PlaneViews(context_, output_);
    for (ZeMemoryArg* map : Maps()) GetL0MemoryHandle(context_, *map);

    Status status = ResetCommandList();
    if (status.ok()) {
      // The destination image comes before the source. No barrier is needed after this copy, since
      // the kernels are given the luma planes and never the chroma ones.
      status = CheckZeResult(zeCommandListAppendImageCopy(
          command_list_, reinterpret_cast<ze_image_handle_t>(output_.uv_plane),
          reinterpret_cast<ze_image_handle_t>(input_.uv_plane), nullptr, 0, nullptr));
    }
    if (!status.ok()) return LogFailure(status, "varkon::ZeCasliteCalculator::Process");
    RecordKernels();
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, output_.memory)) {
      (void)view->MarkAsNew();
    }
    // Up to here the copy and the kernels are only recorded; submitting starts them as one list.
    status = SubmitCommandList(interface);
    if (!status.ok()) return LogFailure(status, "varkon::ZeCasliteCalculator::Process");
    return status;
  }

 private:
  // A new map has to be added here, in BindMaps and in one of the two lists in Reshape; otherwise
  // it misses its handle, its port or its size.
  std::array<ZeMemoryArg*, 9> Maps() {
    return {&mean_luma_bin_, &derivatives_, &valid_y_,       &signal_metric_, &texture_metric_,
            &ymin_,          &ymax_,        &frame_alfa_os_, &frame_alfa_us_};
  }

  void BindMaps(Interface* interface) {
    BindPortMemory(interface, "mean_luma_bin", mean_luma_bin_, MemoryFormat::kL);
    BindPortMemory(interface, "derivatives", derivatives_, MemoryFormat::kUint16);
    BindPortMemory(interface, "valid_y", valid_y_, MemoryFormat::kL);
    BindPortMemory(interface, "signal_metric", signal_metric_, MemoryFormat::kL);
    BindPortMemory(interface, "texture_metric", texture_metric_, MemoryFormat::kL);
    BindPortMemory(interface, "ymin", ymin_, MemoryFormat::kL);
    BindPortMemory(interface, "ymax", ymax_, MemoryFormat::kL);
    BindPortMemory(interface, "frame_alfa_os", frame_alfa_os_, MemoryFormat::kUint16);
    BindPortMemory(interface, "frame_alfa_us", frame_alfa_us_, MemoryFormat::kUint16);
  }

  // Runs on first frames. The arrays are read into fixed members of sixteen and seven entries,
  // whose addresses later serve as kernel arguments.
  void ReadSettings(Interface* interface) {
    ReadDataportArray(interface, "nm_lut", nm_lut_);
    ReadDataportArray(interface, "ikernel7", ikernel7_);
    auto number = [&](const char* tag) { return interface->Get(tag)->AsInt(); };
    signal_metric_low_th_ = number("signal_metric_low_th");
    signal_metric_slope_ = number("signal_metric_slope");
    apu_alpha_power_ = number("apu_alpha_power");
    apu_alpha_limit_ = number("apu_alpha_limit");
    texture_noise_regulator_ = number("texture_noise_regulator");
    texture_low_th_ = number("texture_low_th");
    texture_slope_ = number("texture_slope");
    sharpening_power_edges_ = number("sharpening_power_edges");
    os_us_delta_compression_threshold_ = number("os_us_delta_compression_threshold");
    os_us_delta_compression_factor_ = number("os_us_delta_compression_factor");
    ikernel1_ = number("ikernel1");
    // The two alfa values are narrowed to a byte: 13 stays 13, but 256 would become 0.
    alfa_os_ = static_cast<uint8_t>(interface->Get("alfa_os")->AsInt64());
    alfa_us_ = static_cast<uint8_t>(interface->Get("alfa_us")->AsInt64());
  }

  // The previous frame's votes move every entry toward its histogram peak.
  void Adapt() {
    for (int i = 0; i < kNoiseTableSize; ++i) {
      uint8_t edge = 0;
      unit_.Update(i, apu_alpha_power_, apu_alpha_limit_, &edge);
      // Update leaves its result in the unit, so the entry is copied back for MakeNoiseTable to
      // use in this frame.
      nm_lut_[i] = unit_.values()[i];
    }
    // Leaving here spares each frame the formatting of up to 256 counts when trace logging is off.
    if (!ShouldLog(kLogTrace)) return;
    VARKON_LOG(kLogTrace, "APU hist:");
    std::string counts;
    for (size_t i = 0; i < 256 && i < unit_.histogram_size(); ++i) {
      counts += fmt::format("{} ", unit_.histogram()[i]);
    }
    VARKON_LOG(kLogTrace, "{}", counts);
    VARKON_LOG(kLogTrace, "nm_lut: {}", fmt::join(nm_lut_, ", "));
  }

  // A 1920 x 1080 frame gives full = {1080, 1920} and half = {540, 960}; an odd side rounds down,
  // so 1081 rows also give 540. Maps without memory are skipped, and the first shape that is
  // refused ends the call.
  Status Reshape(Interface* /*interface*/) {
    const Shape full = {height_, width_};
    const Shape half = {height_ / 2, width_ / 2};
    VARKON_RETURN_IF_ERROR(output_.memory->SetShape(full));
    for (ZeMemoryArg* map : {&derivatives_, &ymin_, &ymax_}) {
      if (map->memory) VARKON_RETURN_IF_ERROR(map->memory->SetShape(full));
    }
    for (ZeMemoryArg* map : {&mean_luma_bin_, &valid_y_, &signal_metric_, &texture_metric_,
                             &frame_alfa_os_, &frame_alfa_us_}) {
      if (map->memory) VARKON_RETURN_IF_ERROR(map->memory->SetShape(half));
    }
    return Status();
  }

  // Looks up each kernel together with the memory that sizes its launch: the first three go by
  // half-size maps, the blend by the full-size output. At 1920 x 1080 the tiles make 240 x 135
  // work items for each metric kernel and 120 x 270 for the blend.
  Status resetKernel() {
    const struct {
      KernelInfo* info;
      const char* name;
      const std::shared_ptr<MemoryObject>* sizing;
    } kernels[] = {
        {&luma_bin_, "cas_lite::calc_luma_bin", &mean_luma_bin_.memory},
        {&smetric_, "cas_lite::smetric_apu", &signal_metric_.memory},
        {&tmetric_, "cas_lite::minmax_tmetric", &texture_metric_.memory},
        {&blend_, "cas_lite::cas_blend", &output_.memory},
    };
    for (const auto& k : kernels) {
      const Status status = getKernelInfo(*k.info, k.name, *k.sizing);
      if (!status.ok()) return LogFailure(status, "varkon::ZeCasliteCalculator::resetKernel");
    }
    return Status();
  }

  // Records the kernels in the order of their data: the luma bins and derivatives feed the signal
  // metric, and both metrics feed the blend. The arguments are set by position from 0, so their
  // order and types must match each kernel's parameter list.
  void RecordKernels() {
    // The conversion to signed comes before the subtraction, so a tiny frame gives a negative
    // limit instead of a huge one: 8 rows give 4 - 5 = -1. With 1080 rows the limit is 535.
    const int32_t last_row = static_cast<int32_t>(height_ / 2) - 5;
    const int32_t last_col = static_cast<int32_t>(width_ / 2) - 5;
    // Passed as a plain address, so the votes land in the same memory that the unit offers to the
    // host through histogram().
    const uint64_t histogram = reinterpret_cast<uint64_t>(unit_.histogram());
    const RawKernelArg rm{sizeof table_.rm, table_.rm};
    const RawKernelArg lg{sizeof table_.lg, table_.lg};
    // 64 bytes is also the size of rm and lg, sixteen entries of four bytes, so these arrays line
    // up with the table entry by entry.
    const RawKernelArg offsets{64, unit_.offsets()};
    const RawKernelArg shifts{64, unit_.shifts()};
    const RawKernelArg taps{sizeof ikernel7_, ikernel7_};
    const uint64_t y_in = input_.y_plane;
    Launch(luma_bin_, "calc_luma_bin",
           setKernelArgs(luma_bin_.kernel, 0, y_in, mean_luma_bin_.handle, derivatives_.handle,
                         valid_y_.handle, last_row, last_col));
    // Takes three maps from the previous kernel, and rm and lg in place of a division by the noise
    // values. It must run even where its map alone seems unimportant, because its votes drive the
    // next Adapt.
    Launch(smetric_, "smetric_apu",
           setKernelArgs(smetric_.kernel, 0, derivatives_.handle, valid_y_.handle,
                         mean_luma_bin_.handle, signal_metric_.handle, rm, lg, offsets, shifts,
                         histogram, signal_metric_low_th_, signal_metric_slope_));
    // Works from the input luma and takes no map of the earlier kernels, so it has to precede the
    // blend but does not depend on the signal metric.
    Launch(
        tmetric_, "minmax_tmetric",
        setKernelArgs(tmetric_.kernel, 0, y_in, ymin_.handle, ymax_.handle, texture_metric_.handle,
                      frame_alfa_os_.handle, frame_alfa_us_.handle, texture_noise_regulator_,
                      texture_low_th_, texture_slope_, alfa_os_, alfa_us_));
    // Comes last because it takes the results of both metric kernels; it is the one launch that is
    // given the output's luma plane. The texture threshold and slope are the same values that the
    // texture metric received.
    Launch(blend_, "cas_blend",
           setKernelArgs(blend_.kernel, 0, y_in, texture_metric_.handle, signal_metric_.handle,
                         ymin_.handle, ymax_.handle, frame_alfa_os_.handle, frame_alfa_us_.handle,
                         output_.y_plane, taps, texture_low_th_, texture_slope_,
                         sharpening_power_edges_, os_us_delta_compression_threshold_,
                         os_us_delta_compression_factor_, ikernel1_));
  }

  // A kernel whose arguments were refused is left out; the frame goes on.
  void Launch(const KernelInfo& info, const char* name, ze_result_t arguments) {
    // The caller's setKernelArgs call has already run by the time this is entered, so the result
    // is known before anything is appended.
    if (arguments != ZE_RESULT_SUCCESS) {
      VARKON_LOG(kLogError, "cas_lite::{}: kernel arguments refused, launch left out", name);
      return;
    }
    const Status launched = CheckZeResult(zeCommandListAppendLaunchKernel(
        command_list_, info.kernel, &info.group_count, nullptr, 0, nullptr));
    // Launches in one command list may overlap on the device. The barrier makes the next kernel
    // wait until this one's maps are written.
    if (launched.ok())
      (void)CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
  }

  // Returns the status it was given, so a caller can log and return in one statement.
  static Status LogFailure(Status status, const char* site) {
    VARKON_LOG(kLogError, "{}\n @ {}", status, site);
    return status;
  }

  AdaptiveParameterUnit unit_;
  ZeMemoryArg input_, output_, mean_luma_bin_, derivatives_, valid_y_, signal_metric_,
      texture_metric_, ymin_, ymax_, frame_alfa_os_, frame_alfa_us_;
  KernelInfo luma_bin_, smetric_, tmetric_, blend_;
  // Size of the last reshaped frame, also used by RecordKernels for the row and column limits.
  uint32_t width_ = 0, height_ = 0;
  int32_t is_first_frame_ = 1;
  int32_t nm_lut_[kNoiseTableSize] = {2,   32, 105, 129, 135, 116, 106, 105,
                                      101, 91, 70,  63,  55,  52,  33,  2};
  int32_t ikernel7_[7] = {1, 19, 28, 4, 28, 19, 1};
  NoiseTable table_{};
  // Same values as in the contract. They stay in use until a first frame reads the ports, which
  // matters if the opening frame arrives with is_first_frame at 0.
  int32_t signal_metric_low_th_ = 30, signal_metric_slope_ = 21, apu_alpha_power_ = 164,
          apu_alpha_limit_ = 128, texture_noise_regulator_ = 6, texture_low_th_ = 4,
          texture_slope_ = 35, sharpening_power_edges_ = 32,
          os_us_delta_compression_threshold_ = 124, os_us_delta_compression_factor_ = 75,
          ikernel1_ = 6384;
  uint8_t alfa_os_ = 0, alfa_us_ = 13;
};

VARKON_REGISTER_CALCULATOR(ZeCasliteCalculator);

}  // namespace varkon
