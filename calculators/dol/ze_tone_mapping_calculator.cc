// ZeToneMappingCalculator: a global tone curve over an NV12 frame on the GPU. The curve comes
// every frame as 2049 gains over the normalised input level; the host copies them into shared
// memory, derives from them and the compression gamma an inverse tone curve of 257 levels, and
// one "global_tone_mapping" kernel maps both planes through RGB.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "calculators/calculator_registry.h"
#include "calculators/dol/tone_mapping_tables.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {

// Runs one kernel per frame over two shared-memory tables that the host fills and the kernel reads
// by address. Open allocates the tables and gives them neutral contents. Process then checks the
// frames, resets the kernel on a change of size, rereads matrices, parameters and gains, rebuilds
// the inverse curve, and records and submits the command list. Input that fails validation leaves
// the last usable matrix or gain table in place, so a bad port value does not stop the frame. The
// tables live until Close, the destructor or a failed allocation in Open.
class ZeToneMappingCalculator : public ZeAlgoCalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "async_ports": [],
    "deferrable": true,
    "inputs": {
      "frame_in": {}, "frame_out": {},
      "rgb2yuv_offset": [0, 256, 256], "yuv2rgb_offset": [0, 128, 128],
      "rgb2yuv_matrix": [0.2126, 0.7152, 0.0722, -0.09991, -0.33609, 0.436, 0.615, -0.55861,
                         -0.05639],
      "yuv2rgb_matrix": [1.0, 0.0, 1.28033, 1.0, -0.21482, -0.38059, 1.0, 2.12798, 0.0],
      "compression_gamma": 1000, "input_range_restricted": 1, "output_range_restricted": 1,
      "gain_lut": [0], "a": 2, "b": 768, "c": 0
    },
    "outputs": {"frame_out": {}}
  })";

  // The derived destructor runs before the base one, so the Level Zero context handle is still
  // there for freeing. After Close the pointers are null and nothing is freed twice.
  ~ZeToneMappingCalculator() override { FreeTables(); }

  // The base class opens first because the allocations below use its context and device handles.
  // If just one of the two tables can be allocated, FreeTables returns it before the error goes
  // out.
  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ZeAlgoCalculatorBase::Open(interface));
    BindPortMemory(interface, "frame_in", in_, MemoryFormat::kNv12);
    BindPortMemory(interface, "frame_out", out_, MemoryFormat::kNv12);
    gain_ = static_cast<float*>(AllocateShared(kGainEntries * sizeof(float)));
    curve_ = static_cast<float*>(AllocateShared(kCurveEntries * sizeof(float)));
    if (gain_ == nullptr || curve_ == nullptr) {
      FreeTables();
      return MakeStatus<StatusCode::kBadAlloc>("Tone mapping tables not allocated");
    }
    // Until a valid gain table arrives the frame keeps its tones: gains equal to the last gain
    // value and the identity curve.
    std::fill(gain_, gain_ + kGainEntries, last_gain_);
    // Level k maps to k / 256, so entry 128 holds 0.5. The last entry is left to the next line,
    // which sets it to exactly 1.
    for (size_t k = 0; k + 1 < kCurveEntries; ++k) curve_[k] = static_cast<float>(k) / 256.0f;
    curve_[kCurveEntries - 1] = 1.0f;
    // A frame port fed by another node has no shape before the first frame; the kernel is then
    // sized by the first frame, as on every change of size.
    if (!in_.memory || in_.memory->shape.size() != 2) return Status();
    const Status status = resetKernel();
    if (!status.ok()) return LogFailure(status, "varkon::ZeToneMappingCalculator::Open");
    return Status();
  }

  // The tables go before the base class closes, since freeing them needs its context handle.
  // Clearing the two arguments drops their references to the frames.
  Status Close(Interface* interface) override {
    FreeTables();
    in_ = ZeMemoryArg();
    out_ = ZeMemoryArg();
    return ZeAlgoCalculatorBase::Close(interface);
  }

  // The order matters: the output must have a shape before its plane views are taken, the gains
  // must be read before the curve is derived from them, and the command list must be reset before
  // the kernel is appended.
  Status Process(Interface* interface) override {
    in_.memory = GetInputObject(interface, "frame_in");
    out_.memory = GetInputObject(interface, "frame_out");
    if (!in_.memory || !out_.memory) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    }
    // The format is checked before the rank, so a frame wrong in both is reported as a format
    // error.
    if (in_.memory->format != MemoryFormat::kNv12) {
      return MakeStatus<StatusCode::kUnsupported>("Only support nv12 format");
    }
    if (in_.memory->shape.size() < 2) {
      return MakeStatus<StatusCode::kUnsupported>("Tone mapping only supports 2d image");
    }
    const uint16_t height = static_cast<uint16_t>(in_.memory->shape[0]);
    const uint16_t width = static_cast<uint16_t>(in_.memory->shape[1]);
    // An output without a two-dimensional shape takes the size and format of the input; one that
    // already has such a shape is left as it is.
    if (out_.memory->shape.size() != 2) {
      VARKON_RETURN_IF_ERROR(out_.memory->SetShape({height, width}));
      VARKON_RETURN_IF_ERROR(out_.memory->SetFormat(MemoryFormat::kNv12));
    }
    // Fills in the luma and chroma planes that toneMapping passes as separate kernel arguments.
    GetL0PlaneViews(context_, in_);
    GetL0PlaneViews(context_, out_);
    // The stored size starts at 0 x 0, so the first ordinary frame takes this branch even when
    // Open has already set up the kernel. It is also the one place where the offsets are read: a
    // new offset at an unchanged size has no effect until the size changes.
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      const Status status = resetKernel();
      if (!status.ok()) return LogFailure(status, "varkon::ZeToneMappingCalculator::Process");
      ReadDataportArray(interface, "yuv2rgb_offset", yuv2rgb_offset_);
    }
    ReadMatrices(interface);
    a_ = interface->Get("a")->AsInt();
    // Given in 8-bit levels and handed to the kernel as a fraction of 255; the default 768 becomes
    // about 3.01.
    b_ = interface->Get("b")->AsFloat() / 255.0f;
    c_ = interface->Get("c")->AsFloat() / 255.0f;
    input_range_restricted_ = interface->Get("input_range_restricted")->AsInt();
    output_range_restricted_ = interface->Get("output_range_restricted")->AsInt();
    ReadGainTable(interface);
    // The port holds thousandths, so 1000 is a gamma of 1.
    const float gamma = static_cast<float>(interface->Get("compression_gamma")->AsInt()) / 1000.0f;
    // The curve is rebuilt on every frame, even when the gain table was refused, because the gamma
    // may have changed.
    InverseToneCurve(gain_, last_gain_, gamma, curve_);

    Status status = ResetCommandList();
    if (!status.ok()) return LogFailure(status, "varkon::ZeToneMappingCalculator::Process");
    (void)toneMapping();
    if (std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, out_.memory)) {
      (void)view->MarkAsNew();
    }
    status = SubmitCommandList(interface);
    if (!status.ok()) return LogFailure(status, "varkon::ZeToneMappingCalculator::Process");
    return status;
  }

 private:
  // Shared memory can be reached by host and device through one pointer, so the tables need no
  // copy commands. The result is null on failure, which Open turns into an error.
  void* AllocateShared(size_t bytes) {
    ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0,
                                              0};
    ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
    void* memory = nullptr;
    if (zeMemAllocShared(ze_context_, &device_desc, &host_desc, bytes, 16, device_, &memory) !=
        ZE_RESULT_SUCCESS) {
      return nullptr;
    }
    return memory;
  }

  // Can be called repeatedly: freed pointers are set to null, and null ones are skipped.
  void FreeTables() {
    if (gain_ != nullptr) zeMemFree(ze_context_, gain_);
    if (curve_ != nullptr) zeMemFree(ze_context_, curve_);
    gain_ = nullptr;
    curve_ = nullptr;
  }

  // A matrix that cannot be normalised (a zero divisor, a value that is no number) is refused
  // and the previous one stays.
  void ReadMatrices(Interface* interface) {
    // The working copies start from the last raw values, so an entry that the port read leaves
    // unwritten still has a defined value.
    float yuv2rgb[9], rgb2yuv[9];
    std::memcpy(yuv2rgb, yuv2rgb_raw_, sizeof yuv2rgb);
    std::memcpy(rgb2yuv, rgb2yuv_raw_, sizeof rgb2yuv);
    ReadDataportArray(interface->Get("yuv2rgb_matrix"), yuv2rgb);
    ReadDataportArray(interface->Get("rgb2yuv_matrix"), rgb2yuv);
    // The raw values are stored before normalisation, so even a refused matrix becomes the
    // starting point of the next read, while the kernel goes on using the normalised copy.
    std::memcpy(yuv2rgb_raw_, yuv2rgb, sizeof yuv2rgb);
    std::memcpy(rgb2yuv_raw_, rgb2yuv, sizeof rgb2yuv);
    if (NormaliseByFirstEntry(yuv2rgb)) {
      std::memcpy(yuv2rgb_, yuv2rgb, sizeof yuv2rgb);
    } else {
      VARKON_LOG(kLogError, "yuv2rgb matrix {} can't be normalised by its first entry; kept {}",
                 fmt::join(yuv2rgb, ","), fmt::join(yuv2rgb_, ","));
    }
    // The default luma row sums to 0.2126 + 0.7152 + 0.0722 = 1 and so stays as it is. A row of
    // 0.5, -0.5, 0 sums to zero and is refused.
    if (NormaliseByFirstRowSum(rgb2yuv)) {
      std::memcpy(rgb2yuv_, rgb2yuv, sizeof rgb2yuv);
    } else {
      VARKON_LOG(kLogError, "rgb2yuv matrix {} can't be normalised by its luma row; kept {}",
                 fmt::join(rgb2yuv, ","), fmt::join(rgb2yuv_, ","));
    }
    VARKON_LOG(kLogDebug, "YUV matrix: {}", fmt::join(yuv2rgb_, ","));
  }

  void ReadGainTable(Interface* interface) {
    const std::shared_ptr<DataPacket> packet = interface->Get("gain_lut");
    const std::vector<double> values = packet ? packet->AsList() : std::vector<double>();
    // The table has one entry more than the list, 2050 for 2049 gains. The contract's default of a
    // single 0 is refused here, as is a missing packet, which reads as an empty list.
    if (values.size() != kGainEntries - 1) {
      VARKON_LOG(kLogError, "gain lut doesn't contain correct number of elements");
      return;
    }
    // The whole list is checked before the first entry is copied, so a bad value cannot leave a
    // table that is half old and half new.
    for (double v : values) {
      // Checked as a double: a value beyond the float range has no float to become.
      if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
        VARKON_LOG(kLogError, "gain lut holds a value that is no finite number; table kept");
        return;
      }
    }
    for (size_t i = 0; i < values.size(); ++i) gain_[i] = static_cast<float>(values[i]);
    // The last gain must be a normal number because the curve is scaled by it. If it is 0, the
    // other new gains still apply, but last_gain_ and the extra entry 2049 keep their previous
    // values.
    if (std::isnormal(gain_[2048])) {
      last_gain_ = gain_[2048];
      gain_[2049] = gain_[2048];
    } else {
      VARKON_LOG(kLogError, "last value of gain lut is not normal");
    }
  }

  // Needs in_.memory to be set; the group count that toneMapping launches with comes from the same
  // kernel_ record.
  Status resetKernel() {
    const Status status = getKernelInfo(kernel_, "global_tone_mapping::tonemapping_2d", in_.memory);
    if (!status.ok()) return LogFailure(status, "varkon::ZeToneMappingCalculator::resetKernel");
    return status;
  }

  // Appends to the command list without submitting it. Each step runs only if the one before
  // succeeded, so the kernel is not launched with arguments that could not be set.
  Status toneMapping() {
    const uint64_t gain = reinterpret_cast<uint64_t>(gain_);
    const uint64_t curve = reinterpret_cast<uint64_t>(curve_);
    // Arguments are matched by position, so this order must agree with the kernel's parameters.
    // The tables go as 64-bit addresses, and the offsets and matrices by value as blocks of 12 and
    // 36 bytes.
    const ze_result_t set = setKernelArgs(
        kernel_.kernel, 0, gain, curve, in_.y_plane, in_.uv_plane, out_.y_plane, out_.uv_plane,
        RawKernelArg{sizeof yuv2rgb_offset_, yuv2rgb_offset_},
        RawKernelArg{sizeof yuv2rgb_, yuv2rgb_}, RawKernelArg{sizeof rgb2yuv_, rgb2yuv_}, a_, b_,
        c_, last_gain_, input_range_restricted_, output_range_restricted_);
    Status status = CheckZeResult(set);
    if (status.ok()) {
      status = CheckZeResult(zeCommandListAppendLaunchKernel(
          command_list_, kernel_.kernel, &kernel_.group_count, nullptr, 0, nullptr));
    }
    if (status.ok()) {
      // Commands appended after the barrier wait until the kernel has finished.
      status = CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr));
    }
    if (!status.ok()) return LogFailure(status, "varkon::ZeToneMappingCalculator::toneMapping");
    return status;
  }

  // Returns the status it was given, so a caller can log and return in one statement.
  static Status LogFailure(Status status, const char* site) {
    VARKON_LOG(kLogError, "{}\n @ {}", status, site);
    return status;
  }

  ZeMemoryArg in_, out_;
  KernelInfo kernel_;
  uint16_t width_ = 0, height_ = 0;
  int32_t yuv2rgb_offset_[3] = {0, 128, 128};
  // The raw arrays hold the matrices as last read from the ports; the two without that suffix hold
  // the last ones that could be normalised, and those go to the kernel.
  float yuv2rgb_raw_[9] = {1.0f, 0.0f, 1.28033f, 1.0f, -0.21482f, -0.38059f, 1.0f, 2.12798f, 0.0f};
  float rgb2yuv_raw_[9] = {0.2126f, 0.7152f, 0.0722f,   -0.09991f, -0.33609f,
                           0.436f,  0.615f,  -0.55861f, -0.05639f};
  float yuv2rgb_[9] = {1.0f, 0.0f, 1.28033f, 1.0f, -0.21482f, -0.38059f, 1.0f, 2.12798f, 0.0f};
  float rgb2yuv_[9] = {0.2126f, 0.7152f, 0.0722f,   -0.09991f, -0.33609f,
                       0.436f,  0.615f,  -0.55861f, -0.05639f};
  float* gain_ = nullptr;
  float* curve_ = nullptr;
  int32_t a_ = 2;
  float b_ = 768.0f / 255.0f, c_ = 0.0f;
  int32_t input_range_restricted_ = 1, output_range_restricted_ = 1;
  // Stays at 4096 until a gain table with a normal last entry arrives. Since Open fills the whole
  // table with this value, each gain divided by it is one.
  float last_gain_ = 4096.0f;
};

VARKON_REGISTER_CALCULATOR(ZeToneMappingCalculator);

}  // namespace varkon
