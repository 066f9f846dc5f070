// ReorderRgbaToNchwSimdCalculator: turns an "rgba" or "bgra" frame into a float32 tensor
// of planes [N, C, H, W] with a per-channel scale and offset, on a plain, SSE or AVX2 path.
//
// Ports: inputs "frame_in" (rgba), "target_layout" ("nchw"), "target_type" ("float"),
// "value_scale" ([1, 0] or six per-channel values), "abandon_alpha" (false: C = 4, true:
// C = 3), "intrinsic" ("avx2", "sse" or "" for plain; a path this processor lacks runs
// plain, with a warning); output "frame_out" (float32). Example node:
//   {"tag": "to_tensor", "type": "varkon::ReorderRgbaToNchwSimdCalculator",
//    "inputs": {"intrinsic": "avx2", "value_scale": [0.0078125, -1]}}
#include <memory>
#include <string>

#include "calculators/calculator_registry.h"
#include "calculators/core/channel_scale.h"
#include "calculators/core/cpu_frame.h"
#include "calculators/core/reorder_rgba_to_nchw_simd_calculator.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon {
namespace {

// The pitch between rows of row_bytes in a lock, and whether rows rows fit the block.
bool RowPitch(const Memory& memory, uint64_t rows, uint64_t row_bytes, uint64_t* pitch) {
  uint64_t step = memory.strides.empty() ? row_bytes : memory.strides[0];
  // A block that is one planar row holds its rows packed.
  if (step >= memory.size) step = row_bytes;
  *pitch = step;
  if (rows == 0 || row_bytes == 0) return true;
  return step >= row_bytes && (rows - 1) * step + row_bytes <= memory.size;
}

// Binds its ports once; scales and offsets are fixed in Open, "abandon_alpha" and
// "intrinsic" are read on every frame.
class ReorderRgbaToNchwSimdCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {"format": "rgba", "layout": "hw"}, "target_layout": "nchw",
               "target_type": "float", "value_scale": [1, 0], "abandon_alpha": false,
               "intrinsic": ""},
    "outputs": {"frame_out": {"format": "float", "layout": "nchw"}}
  })";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "reorder_rgba_to_nchw_simd_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    const std::string layout = target_layout_ ? target_layout_->ToString() : std::string();
    const std::string type = target_type_ ? target_type_->ToString() : std::string();
    if (layout != "nchw" || ParseMemoryFormat(type) != MemoryFormat::kFloat32) {
      return MakeStatus<StatusCode::kInvalidArguments>("Invalid layout and data type!");
    }
    ChannelScale scale;
    VARKON_RETURN_IF_ERROR(
        ParseChannelScale(value_scale_ ? value_scale_->AsList() : std::vector<double>(), &scale));
    for (size_t c = 0; c < 4; ++c) {
      scale_[c] = static_cast<float>(scale.scale[c]);
      offset_[c] = static_cast<float>(scale.offset[c]);
    }
    return OkStatus();
  }

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> in = frame_in_ ? frame_in_->GetObject() : nullptr;
    const std::shared_ptr<MemoryObject> out = frame_out_ ? frame_out_->GetObject() : nullptr;
    const bool abandon_alpha = abandon_alpha_ && abandon_alpha_->AsBool();
    const std::string intrinsic = intrinsic_ ? intrinsic_->ToString() : std::string();
    if (!in || !out) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    if (in->format != MemoryFormat::kRgba && in->format != MemoryFormat::kBgra) {
      return MakeStatus<StatusCode::kInvalidMemoryFormat>(
          "SIMD reorder only supports RGBA and BGRA, but got {}", in->format);
    }
    if (out->format != MemoryFormat::kFloat32) {
      return MakeStatus<StatusCode::kInvalidMemoryFormat>(
          "SIMD reorder writes float32, but the output is {}", out->format);
    }
    const Shape nhw = in->shape.ToRank(3);
    const uint64_t channels = abandon_alpha ? 3 : 4;
    VARKON_RETURN_IF_ERROR(out->SetShape(Shape{nhw[0], channels, nhw[1], nhw[2]}));

    CpuFrameLock in_lock;
    CpuFrameLock out_lock;
    VARKON_RETURN_IF_ERROR(in_lock.Lock(interface, in, false));
    VARKON_RETURN_IF_ERROR(out_lock.Lock(interface, out, true));
    RgbaReorder job;
    job.n = nhw[0];
    job.c = channels;
    job.h = nhw[1];
    job.w = nhw[2];
    job.scale = scale_;
    job.offset = offset_;
    job.src = static_cast<const uint8_t*>(in_lock.memory().data);
    job.dst = static_cast<float*>(out_lock.memory().data);
    if (!RowPitch(in_lock.memory(), job.n * job.h, job.w * 4, &job.src_pitch) ||
        !RowPitch(out_lock.memory(), job.n * job.c * job.h, job.w * sizeof(float),
                  &job.dst_pitch)) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>(
          "Memory of {} and {} bytes can't hold [{}] rgba and its [{},{},{},{}] planes",
          in_lock.memory().size, out_lock.memory().size, in->shape, job.n, job.c, job.h, job.w);
    }
    // Packed rows run on as one row per plane, which keeps the vector loops long.
    if (job.src_pitch == job.w * 4 && job.dst_pitch == job.w * sizeof(float)) {
      job.w *= job.h;
      job.h = 1;
      job.src_pitch = job.w * 4;
      job.dst_pitch = job.w * sizeof(float);
    }

    bool fell_back = false;
    const ReorderPath path = ChooseReorderPath(intrinsic, HostCpuFeatures(), &fell_back);
    if (fell_back && intrinsic != warned_intrinsic_) {
      VARKON_LOG(kLogWarn, "This processor has no {}: the reorder runs the plain path", intrinsic);
      warned_intrinsic_ = intrinsic;
    }
    RunReorder(path, job);
    out_lock.Unlock();
    in_lock.Unlock();
    return OkStatus();
  }

 private:
  std::shared_ptr<DataPacket> abandon_alpha_, frame_in_, intrinsic_, target_layout_, target_type_,
      value_scale_, enable_, frame_out_;
  PortBinder binder_{
      "abandon_alpha , frame_in , intrinsic , target_layout , target_type , value_scale , "
      "enable , frame_out",
      &abandon_alpha_,
      &frame_in_,
      &intrinsic_,
      &target_layout_,
      &target_type_,
      &value_scale_,
      &enable_,
      &frame_out_};
  std::array<float, 4> scale_ = {};
  std::array<float, 4> offset_ = {};
  std::string warned_intrinsic_;
};

VARKON_REGISTER_CALCULATOR(ReorderRgbaToNchwSimdCalculator);

}  // namespace
}  // namespace varkon
