// OpencvGammaCalculator: maps every 8-bit sample of a frame through a gamma curve on the
// CPU, out = floor(255 * (in / 255) ^ gamma).
//
// Ports: inputs "frame_in", "gamma" (0.6, read in Open), "skip" (false, read on every
// frame: the frame is copied unchanged); output "frame_out", which takes the input's
// format and shape. Formats: "l", "rgb", "bgr", "yuv", "rgba", "bgra", "yuva". Example:
//   {"tag": "gamma", "type": "varkon::OpencvGammaCalculator"} with the graph input
//   {"gamma:gamma": 0.8}
#include <cmath>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/cpu_frame.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon {
namespace {

bool GammaFormat(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kRgb:
    case MemoryFormat::kBgr:
    case MemoryFormat::kYuv:
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
      return true;
    default:
      return false;
  }
}

// The table is built in Open and read-only afterwards. Frames are written only into the
// output's memory, never into the input's.
class OpencvGammaCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "gamma": 0.6, "skip": false},
    "outputs": {"frame_out": {},}
  })";

  Status Open(Interface* interface) override {
    const std::shared_ptr<DataPacket> packet = interface->Get("gamma");
    const double gamma = packet ? packet->AsNumber() : 0.0;
    VARKON_LOG_TAGGED(kLogDebug, "gamma set as {}", gamma);
    // NaN fails the comparison too.
    if (!(gamma > 0)) return MakeStatus<StatusCode::kCalculatorAborted>("gamma should > 0");
    table_.create(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
      table_.at<uint8_t>(i) = static_cast<uint8_t>(std::pow(i / 255.0, gamma) * 255.0);
    }
    return OkStatus();
  }

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> in = GetInputObject(interface, "frame_in");
    const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out");
    const std::shared_ptr<DataPacket> skip = interface->Get("skip");
    if (!in) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get input memory");
    if (!out) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get output memory");
    if (skip && skip->AsBool()) {
      VARKON_LOG_TAGGED(kLogTrace, "skip gamma correction");
      return CopyFrame(interface, in, out);
    }
    VARKON_RETURN_IF_ERROR(out->SetFormat(in->format));
    VARKON_RETURN_IF_ERROR(out->SetShape(in->shape));
    if (!GammaFormat(in->format)) {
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
    cv::LUT(src, table_, dst);
    return OkStatus();
  }

 private:
  cv::Mat table_;
};

VARKON_REGISTER_CALCULATOR(OpencvGammaCalculator);

}  // namespace
}  // namespace varkon
