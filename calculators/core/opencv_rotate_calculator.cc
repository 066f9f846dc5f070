// OpencvRotateCalculator: turns a frame by a multiple of a quarter turn on the CPU,
// chosen from an angle in degrees, and reports the turn.
//
// Ports: inputs "frame_in", "rotation" (degrees, 0); outputs "frame_out" (the input's
// format and shape), "rotated_flag" (quarter turns clockwise: 0, 1, 2 or 3) and
// "is_rotated". Angles: up to 45 and above 315 no turn (the frame is copied), up to 135 a
// counterclockwise quarter, up to 225 a half, up to 315 a clockwise quarter turn. Quarter
// turns need a square frame. Formats: "l", "rgb", "bgr", "yuv", "rgba", "bgra", "yuva",
// "uint16", "float32". Example:
//   {"tag": "upright", "type": "varkon::OpencvRotateCalculator"}
#include <memory>

#include <opencv2/core.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/cpu_frame.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon {
namespace {

struct Turn {
  int code;  // cv::RotateFlags, or -1 for none
  double flag;
};

Turn TurnOf(double r) {
  if (r > 45 && r <= 135) return {cv::ROTATE_90_COUNTERCLOCKWISE, 3};
  if (r > 135 && r <= 225) return {cv::ROTATE_180, 2};
  if (r > 225 && r <= 315) return {cv::ROTATE_90_CLOCKWISE, 1};
  return {-1, 0};
}

bool RotateFormat(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kRgb:
    case MemoryFormat::kBgr:
    case MemoryFormat::kYuv:
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
    case MemoryFormat::kUint16:
    case MemoryFormat::kFloat32:
      return true;
    default:
      return false;
  }
}

void WriteNumber(const std::shared_ptr<DataPacket>& packet, double value) {
  if (packet && packet->IsNumber()) *packet->number_value = value;
}

void WriteBool(const std::shared_ptr<DataPacket>& packet, bool value) {
  if (packet && packet->IsBool()) *packet->bool_value = value;
}

// Stateless: every frame reads "rotation" anew and writes "frame_out".
class OpencvRotateCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "rotation": 0,},
    "outputs": {"frame_out": {}, "rotated_flag": 0, "is_rotated": false}
  })";

  Status Process(Interface* interface) override {
    const std::shared_ptr<DataPacket> rotation = interface->Get("rotation");
    const double r = rotation ? rotation->AsNumber() : 0.0;
    const std::shared_ptr<DataPacket> rotated_flag = interface->Get("rotated_flag");
    const std::shared_ptr<DataPacket> is_rotated = interface->Get("is_rotated");
    WriteBool(is_rotated, false);
    VARKON_LOG_TAGGED(kLogDebug, "rotate angle {}", r);
    const Turn turn = TurnOf(r);

    const std::shared_ptr<MemoryObject> in = GetInputObject(interface, "frame_in");
    const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out");
    if (!in) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get input memory");
    if (!out) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get output memory");
    if (turn.code < 0) {
      // Downstream nodes still get this frame, not the last turned one.
      VARKON_LOG_TAGGED(kLogTrace, "No need rotate frame, skip");
      VARKON_RETURN_IF_ERROR(CopyFrame(interface, in, out));
      WriteNumber(rotated_flag, 0);
      return OkStatus();
    }
    VARKON_RETURN_IF_ERROR(out->SetFormat(in->format));
    const bool quarter = turn.code != cv::ROTATE_180;
    if (in->shape.size() < 2 ||
        (quarter && static_cast<uint32_t>(in->shape[0]) != static_cast<uint32_t>(in->shape[1]))) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Only square frame is supported!");
    }
    VARKON_RETURN_IF_ERROR(out->SetShape(in->shape));
    if (!RotateFormat(in->format)) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Format {} don't support", in->format);
    }
    CpuFrameLock in_lock;
    CpuFrameLock out_lock;
    VARKON_RETURN_IF_ERROR(in_lock.Lock(interface, in, false));
    VARKON_RETURN_IF_ERROR(out_lock.Lock(interface, out, true));
    VARKON_LOG_TAGGED(kLogTrace, "height: {}, width: {}, cv_type: {}", in->shape[0], in->shape[1],
                      in->format);
    cv::Mat src;
    cv::Mat dst;
    VARKON_RETURN_IF_ERROR(in_lock.Wrap(&src, in->format, in->shape));
    VARKON_RETURN_IF_ERROR(out_lock.Wrap(&dst, out->format, in->shape));
    cv::Mat result = dst;
    cv::rotate(src, result, turn.code);
    if (result.data != dst.data) {
      return MakeStatus<StatusCode::kInternalError>("Rotated frame does not fit the output");
    }
    VARKON_LOG_TAGGED(kLogTrace, "rotate_flag: {}", turn.code);
    WriteNumber(rotated_flag, turn.flag);
    WriteBool(is_rotated, true);
    return OkStatus();
  }
};

VARKON_REGISTER_CALCULATOR(OpencvRotateCalculator);

}  // namespace
}  // namespace varkon
