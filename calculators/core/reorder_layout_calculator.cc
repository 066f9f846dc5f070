// ReorderLayoutCalculator: turns a frame into a tensor for a network, or a tensor back
// into a frame, on the CPU: channel planes converted with a per-channel scale and offset
// and assembled in the output's layout.
//
// Ports: inputs "frame_in", "target_layout" ("nchw": planes one below the other, "chcw":
// side by side, "hw": interleaved pixels), "target_type" (the output format, "float"),
// "value_scale" ([scale, offset] or six per-channel values), "abandon_alpha" (false, read
// on every frame); output "frame_out". Example node:
//   {"tag": "to_tensor", "type": "varkon::ReorderLayoutCalculator",
//    "inputs": {"value_scale": [0.00392156862745098, 0]}}
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/channel_scale.h"
#include "calculators/core/cpu_frame.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/memory_layout.h"

namespace varkon {
namespace {

// The element depth of the planes for an output format; -1 keeps the input's.
int PlaneDepth(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kRgb:
    case MemoryFormat::kBgr:
    case MemoryFormat::kYuv:
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
      return CV_8U;
    case MemoryFormat::kUint16:
      return CV_16U;
    case MemoryFormat::kInt8:
      return CV_8S;
    case MemoryFormat::kInt32:
      return CV_32S;
    case MemoryFormat::kFloat16:
      return CV_16F;
    case MemoryFormat::kFloat32:
      return CV_32F;
    default:
      return -1;
  }
}

// The channel count of a tensor made from a frame of that format; 0 for none.
uint64_t TensorChannels(MemoryFormat format, uint64_t channels, bool abandon_alpha) {
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kInt8:
    case MemoryFormat::kUint16:
    case MemoryFormat::kInt32:
    case MemoryFormat::kInt64:
    case MemoryFormat::kFloat16:
    case MemoryFormat::kFloat32:
      return channels;
    case MemoryFormat::kRgb:
    case MemoryFormat::kBgr:
    case MemoryFormat::kYuv:
      return 3;
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
      return abandon_alpha ? 3 : 4;
    default:
      return 0;
  }
}

// Layout, type and scaling are fixed in Open; the output shape follows every input.
class ReorderLayoutCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "target_layout": "nchw", "target_type": "float",
               "value_scale": [1, 0], "abandon_alpha": false},
    "outputs": {"frame_out": {}}
  })";

  Status Open(Interface* interface) override {
    const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out");
    if (!out) return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't get memory");
    const std::string layout = Text(interface, "target_layout");
    VARKON_RETURN_IF_ERROR(out->SetLayoutByName(layout));
    VARKON_RETURN_IF_ERROR(out->SetFormatByName(Text(interface, "target_type")));
    const std::shared_ptr<DataPacket> value_scale = interface->Get("value_scale");
    VARKON_RETURN_IF_ERROR(
        ParseChannelScale(value_scale ? value_scale->AsList() : std::vector<double>(), &scale_));
    return OkStatus();
  }

  Status Process(Interface* interface) override;

 private:
  static std::string Text(const Interface* interface, const char* tag) {
    const std::shared_ptr<DataPacket> packet = interface->Get(tag);
    return packet ? packet->ToString() : std::string();
  }

  ChannelScale scale_;
  // Kept across frames so that the channel buffers are reused.
  std::vector<cv::Mat> channels_;
};

Status ReorderLayoutCalculator::Process(Interface* interface) {
  const std::shared_ptr<MemoryObject> in = GetInputObject(interface, "frame_in");
  const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out");
  const std::shared_ptr<DataPacket> alpha = interface->Get("abandon_alpha");
  const bool abandon_alpha = alpha && alpha->AsBool();
  if (!in || !out) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");

  CpuFrameLock in_lock;
  VARKON_RETURN_IF_ERROR(in_lock.Lock(interface, in, false));
  cv::Mat src;
  VARKON_RETURN_IF_ERROR(in_lock.Wrap(&src, in->format, in->shape.ToRank(2)));
  // The 8-bit channels in one pass; each is converted once, straight into the output.
  channels_.resize(static_cast<size_t>(src.channels()));
  if (src.channels() == 1) {
    channels_[0] = src;
  } else {
    cv::split(src, channels_);
  }
  if (channels_.size() > 4) channels_.resize(4);
  const int depth = PlaneDepth(out->format) < 0 ? src.depth() : PlaneDepth(out->format);

  Shape out_shape;
  Shape matrix_shape;
  uint64_t bands = 0;
  uint64_t k = channels_.size();
  switch (out->layout) {
    case MemoryLayout::kHw: {
      const Shape s = in->shape.ToRank(3);
      if (s[0] > 4) {
        return MakeStatus<StatusCode::kUnsupported>(
            "Unsupported reorder target: {}, with input channel > 4", out->layout);
      }
      bands = s[0];
      out_shape = Shape{s[1], s[2]};
      matrix_shape = out_shape;
      break;
    }
    case MemoryLayout::kNchw:
    case MemoryLayout::kChcw: {
      Shape s = in->shape.ToRank(4);
      const uint64_t c = TensorChannels(in->format, s[1], abandon_alpha);
      if (c == 0) {
        return MakeStatus<StatusCode::kUnsupported>("Unsupported input format: {}", in->format);
      }
      s[1] = c;
      out_shape = s;
      matrix_shape =
          out->layout == MemoryLayout::kNchw ? s.ToRank(2) : Shape{s[0] * s[2], s[1] * s[3]};
      if (abandon_alpha && k > 3) k = 3;
      break;
    }
    default:
      return MakeStatus<StatusCode::kUnsupported>("Unsupported reorder target: {}", out->layout);
  }
  VARKON_RETURN_IF_ERROR(out->SetShape(out_shape));

  CpuFrameLock out_lock;
  VARKON_RETURN_IF_ERROR(out_lock.Lock(interface, out, true));
  cv::Mat dst;
  VARKON_RETURN_IF_ERROR(out_lock.Wrap(&dst, out->format, matrix_shape));
  if (out->layout == MemoryLayout::kHw) {
    // Plane 0 holds the whole single-channel input: its bands become the pixels' channels.
    cv::Mat plane;
    channels_[0].convertTo(plane, depth, scale_.scale[0], scale_.offset[0]);
    const int band_rows = plane.rows / static_cast<int>(bands);
    if (static_cast<uint64_t>(dst.channels()) > bands || band_rows != dst.rows) {
      return MakeStatus<StatusCode::kUnsupported>("A {} frame needs {} planes, the input has {}",
                                                  out->format, dst.channels(), bands);
    }
    for (int c = 0; c < dst.channels(); ++c) {
      cv::insertChannel(plane.rowRange(c * band_rows, (c + 1) * band_rows), dst, c);
    }
    return OkStatus();
  }
  // Plane c lands in its rows ("nchw") or columns ("chcw") of the output.
  const int rows = channels_[0].rows;
  const int cols = channels_[0].cols;
  const bool nchw = out->layout == MemoryLayout::kNchw;
  if ((nchw ? dst.rows != rows * static_cast<int>(k) || dst.cols != cols
            : dst.cols != cols * static_cast<int>(k) || dst.rows != rows)) {
    return MakeStatus<StatusCode::kInternalError>(
        "The assembled {} tensor does not fit the output [{}]", out->layout, out->shape);
  }
  for (size_t c = 0; c < k; ++c) {
    const int at = static_cast<int>(c);
    cv::Mat region =
        nchw ? dst.rowRange(at * rows, (at + 1) * rows) : dst.colRange(at * cols, (at + 1) * cols);
    channels_[c].convertTo(region, depth, scale_.scale[c], scale_.offset[c]);
  }
  return OkStatus();
}

VARKON_REGISTER_CALCULATOR(ReorderLayoutCalculator);

}  // namespace
}  // namespace varkon
