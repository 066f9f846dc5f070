// OpencvColorConvertCalculator: converts "frame_in" into the format named by
// "target_format" on the CPU and writes it into "frame_out".
//
// Ports: inputs "frame_in" (a frame), "target_format" (text, "rgba"); output "frame_out",
// which takes the format in Open and the input's shape on every frame. Formats: "l",
// "nv12", "rgb", "bgr", "yuv", "rgba", "bgra", and "float32" (gray scaled into 0..1).
// Example node:
//   {"tag": "to_rgb", "type": "varkon::OpencvColorConvertCalculator",
//    "inputs": {"target_format": "rgb"}}
#include "calculators/core/opencv_color_convert_calculator.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/cpu_frame.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "framework/statusor.h"
#include "memory/memory_copy.h"

namespace varkon {
namespace {

constexpr int kNone = -1;

// Row and column of a format in the code table; none for the formats outside it.
std::optional<size_t> TableIndex(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
      return 0;
    case MemoryFormat::kNv12:
      return 1;
    case MemoryFormat::kRgb:
      return 2;
    case MemoryFormat::kBgr:
      return 3;
    case MemoryFormat::kYuv:
      return 4;
    case MemoryFormat::kRgba:
      return 5;
    case MemoryFormat::kBgra:
      return 6;
    default:
      return std::nullopt;
  }
}

// Sources as rows, targets as columns, both in the order l, nv12, rgb, bgr, yuv, rgba,
// bgra. Targets of nv12 go through I420 instead.
constexpr std::array<std::array<int, 7>, 7> kCodes = {{
    {kNone, kNone, cv::COLOR_GRAY2RGB, cv::COLOR_GRAY2BGR, kNone, cv::COLOR_GRAY2RGBA,
     cv::COLOR_GRAY2BGRA},
    {cv::COLOR_YUV2GRAY_NV12, kNone, cv::COLOR_YUV2RGB_NV12, cv::COLOR_YUV2BGR_NV12, kNone,
     cv::COLOR_YUV2RGBA_NV12, cv::COLOR_YUV2BGRA_NV12},
    {cv::COLOR_RGB2GRAY, kNone, kNone, cv::COLOR_RGB2BGR, cv::COLOR_RGB2YUV, cv::COLOR_RGB2RGBA,
     cv::COLOR_RGB2BGRA},
    {cv::COLOR_BGR2GRAY, kNone, cv::COLOR_BGR2RGB, kNone, cv::COLOR_BGR2YUV, cv::COLOR_BGR2RGBA,
     cv::COLOR_BGR2BGRA},
    {kNone, kNone, cv::COLOR_YUV2RGB, cv::COLOR_YUV2BGR, kNone, kNone, kNone},
    {cv::COLOR_RGBA2GRAY, kNone, cv::COLOR_RGBA2RGB, cv::COLOR_RGBA2BGR, kNone, kNone,
     cv::COLOR_RGBA2BGRA},
    {cv::COLOR_BGRA2GRAY, kNone, cv::COLOR_BGRA2RGB, cv::COLOR_BGRA2BGR, kNone, cv::COLOR_BGRA2RGBA,
     kNone},
}};

Status Unsupported() {
  return MakeStatus<StatusCode::kUnsupported>("Unsupported color conversion");
}

// Gray (a gray frame as it is) scaled into 0..1 floats in the output.
Status ToFloat(const cv::Mat& in, MemoryFormat source, const cv::Mat& out) {
  cv::Mat gray = in;
  if (source != MemoryFormat::kL) {
    const int code = ColorConversionCode(source, MemoryFormat::kL);
    if (code == kNone) return Unsupported();
    cv::cvtColor(in, gray, code);
  }
  cv::Mat result = out;
  gray.convertTo(result, CV_32F, 1.0 / 255.0, 0.0);
  if (result.data != out.data) {
    return MakeStatus<StatusCode::kInternalError>("Float result does not fit the output");
  }
  return OkStatus();
}

// Binds its ports once in SetupInterface; the target format is applied to the output in
// Open only. A failed frame leaves nothing behind.
class OpencvColorConvertCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "target_format": "rgba"},
    "outputs": {"frame_out": {}}
  })";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "opencv_color_convert_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    const std::string target = target_format_ ? target_format_->ToString() : std::string();
    if (ParseMemoryFormat(target) == MemoryFormat::kUnknown) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't convert to an unknown format");
    }
    const std::shared_ptr<MemoryObject> out = frame_out_ ? frame_out_->GetObject() : nullptr;
    if (!out) return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't get memory");
    VARKON_RETURN_IF_ERROR(out->SetFormatByName(target));
    return OkStatus();
  }

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> in = frame_in_ ? frame_in_->GetObject() : nullptr;
    const std::shared_ptr<MemoryObject> out = frame_out_ ? frame_out_->GetObject() : nullptr;
    if (!in || !out) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    VARKON_RETURN_IF_ERROR(out->SetShape(in->shape));

    CpuFrameLock in_lock;
    CpuFrameLock out_lock;
    VARKON_RETURN_IF_ERROR(in_lock.Lock(interface, in, false));
    VARKON_RETURN_IF_ERROR(out_lock.Lock(interface, out, true));
    cv::Mat src;
    cv::Mat dst;
    VARKON_RETURN_IF_ERROR(in_lock.Wrap(&src, in->format, in->shape));
    VARKON_RETURN_IF_ERROR(out_lock.Wrap(&dst, out->format, in->shape));

    const MemoryFormat source = in->format;
    const MemoryFormat target = out->format;
    if (target == MemoryFormat::kFloat32) return ToFloat(src, source, dst);
    if (!TableIndex(source) || !TableIndex(target)) return Unsupported();
    if (source == target) {
      CopyMemory(in_lock.memory(), out_lock.memory());
      return OkStatus();
    }
    if (target == MemoryFormat::kNv12) {
      if (source == MemoryFormat::kL) {
        // Only the luma rows: the chroma rows stay as they were.
        src.copyTo(dst.rowRange(0, src.rows));
        return OkStatus();
      }
      const int code = I420ConversionCode(source);
      if (code == kNone) return Unsupported();
      return ConvertColorIntoNv12(src, dst, code);
    }
    const int code = ColorConversionCode(source, target);
    if (code == kNone) return Unsupported();
    return ConvertColorInto(src, dst, code);
  }

 private:
  std::shared_ptr<DataPacket> frame_in_, target_format_, enable_, frame_out_;
  PortBinder binder_{"frame_in , target_format , enable , frame_out", &frame_in_, &target_format_,
                     &enable_, &frame_out_};
};

}  // namespace

int ColorConversionCode(MemoryFormat source, MemoryFormat target) {
  const std::optional<size_t> row = TableIndex(source);
  const std::optional<size_t> column = TableIndex(target);
  if (!row || !column) return kNone;
  return kCodes[*row][*column];
}

int I420ConversionCode(MemoryFormat source) {
  switch (source) {
    case MemoryFormat::kRgb:
      return cv::COLOR_RGB2YUV_I420;
    case MemoryFormat::kBgr:
      return cv::COLOR_BGR2YUV_I420;
    case MemoryFormat::kRgba:
      return cv::COLOR_RGBA2YUV_I420;
    case MemoryFormat::kBgra:
      return cv::COLOR_BGRA2YUV_I420;
    default:
      return kNone;
  }
}

void ConvertI420ToNv12(cv::Mat& m) {
  const int luma = (m.rows / 3) * 2;
  const int half_w = m.cols / 2;
  const int half_h = luma / 2;
  const cv::Mat u = cv::Mat(half_h, half_w, CV_8UC1, m.ptr(luma)).clone();
  const cv::Mat v = cv::Mat(half_h, half_w, CV_8UC1, m.ptr(luma + luma / 4)).clone();
  cv::Mat pairs = m.rowRange(luma, m.rows).reshape(2);
  cv::insertChannel(u, pairs, 0);
  cv::insertChannel(v, pairs, 1);
}

Status ConvertColorIntoNv12(const cv::Mat& src, const cv::Mat& dst, int code) {
  if (dst.isContinuous()) {
    VARKON_RETURN_IF_ERROR(ConvertColorInto(src, dst, code));
    cv::Mat in_place = dst;
    ConvertI420ToNv12(in_place);
    return OkStatus();
  }
  // OpenCV's I420 planes run across pitched rows, so they are rearranged packed.
  cv::Mat packed(dst.size(), dst.type());
  VARKON_RETURN_IF_ERROR(ConvertColorInto(src, packed, code));
  ConvertI420ToNv12(packed);
  packed.copyTo(dst);
  return OkStatus();
}

VARKON_REGISTER_CALCULATOR(OpencvColorConvertCalculator);

}  // namespace varkon
