// OpencvResizeCalculator: crops, mirrors, scales and converts one frame on the CPU.
//
// Ports (all read on every frame): "frame_in"; "target_size" [height, width], used when
// "frame_out" has no shape yet; "target_format" (empty: the input's); "input_crop" and
// "output_crop" (four numbers, else none) with "input_crop_type" / "output_crop_type"
// ("xywh" or "xyxy", read in Open); the flags "keep_ratio", "mirror", "nearest" and
// "clear_output"; output "frame_out". Example node:
//   {"tag": "scale", "type": "varkon::OpencvResizeCalculator",
//    "inputs": {"target_size": [360, 640], "target_format": "rgb"}}
#include "calculators/core/opencv_resize_calculator.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <opencv2/imgproc.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/block_matcher/safe_divide.h"
#include "calculators/core/cpu_frame.h"
#include "calculators/core/opencv_color_convert_calculator.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon {

// With nv12 the one buffer is cut into its two planes here. Both are views, so the scaled bytes
// land in the memory behind dst although the header is const.
Status ResizeFrame(const cv::Mat& src, const cv::Mat& dst, cv::Size size, bool nearest, bool nv12) {
  if (!nv12) return ResizeInto(src, dst, size, nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR);
  // Multiplied before it is divided: a buffer of 75 rows gives 50 luma rows and 25 chroma rows.
  const int luma_rows = dst.rows * 2 / 3;
  return ResizeNv12(src, dst.rowRange(0, luma_rows), dst.rowRange(luma_rows, dst.rows), size,
                    nearest);
}

// Takes the two planes as separate matrices because an output crop leaves them as regions of one
// frame that do not adjoin. ResizeFrame passes adjoining halves instead.
Status ResizeNv12(const cv::Mat& src, const cv::Mat& luma, const cv::Mat& chroma, cv::Size size,
                  bool nearest) {
  const int interpolation = nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  // Each chroma row serves two luma rows, so a height of 5 becomes 4 and the chroma gets exactly 2
  // rows.
  if (size.height % 2 != 0) size.height -= 1;
  const int luma_rows = src.rows * 2 / 3;
  const cv::Size half(size.width / 2, size.height / 2);
  // A destination of an odd height keeps its last rows as they were.
  const cv::Mat luma_dst = luma.rows > size.height ? luma.rowRange(0, size.height) : luma;
  // Trimmed like the luma, so that the destination has the very size that is asked of ResizeInto.
  const cv::Mat chroma_dst = chroma.rows > half.height ? chroma.rowRange(0, half.height) : chroma;
  VARKON_RETURN_IF_ERROR(ResizeInto(src.rowRange(0, luma_rows), luma_dst, size, interpolation));
  // Seen as two-channel pixels of half the width, U is blended with U and V with V. On single
  // bytes the interpolation would mix the two.
  return ResizeInto(src.rowRange(luma_rows, src.rows).reshape(2), chroma_dst.reshape(2), half,
                    interpolation);
}

namespace {

enum class BoxType : uint32_t { kXyxy = 0, kXywh = 1 };

// Kept as doubles until CheckBox has passed, since converting a double outside int's range is
// undefined behaviour.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// Ties to even, as the default rounding mode does.
int Round(double v) { return static_cast<int>(std::nearbyint(v)); }

// The list must hold at least four numbers, which Process checks first. With kXyxy the corners
// become an extent: {1, 2, 5, 6} gives x 1, y 2, w 4, h 4.
Box ReadBox(const std::vector<double>& c, BoxType type) {
  if (type == BoxType::kXywh) return {c[0], c[1], c[2], c[3]};
  return {c[0], c[1], c[2] - c[0], c[3] - c[1]};
}

// Crop boxes are converted to int: beyond this (or not a number) they are refused first.
constexpr double kMaxCropCoordinate = 1 << 30;

Status CheckBox(const Box& box, const char* port) {
  for (const double v : {box.x, box.y, box.w, box.h}) {
    // The comparison is negated on purpose: NaN compares false with any bound, so it is refused
    // here, where a plain "greater than" would let it through.
    if (!(std::fabs(v) <= kMaxCropCoordinate)) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "{} [{}, {}, {}, {}] has a coordinate beyond {}", port, box.x, box.y, box.w, box.h,
          kMaxCropCoordinate);
    }
  }
  return Status();
}

// An odd NV12 extent is lowered by one, with the warning the caller names.
int EvenNv12(int value, const char* what) {
  if (value % 2 == 0) return value;
  VARKON_LOG(kLogWarn, "For NV12 format, {} as odd is not supported {}, so change it to {}", what,
             value, value - 1);
  return value - 1;
}

// The input region (x, y, w, h) of an NV12 frame as a compact NV12 image of w x h; the
// pairs stay pairs.
cv::Mat CropNv12(const cv::Mat& src, int x, int y, int w, int h) {
  const int luma_rows = src.rows * 2 / 3;
  const cv::Mat pairs = src.rowRange(luma_rows, src.rows).reshape(2);
  // Needs an even h: 50 luma rows make a buffer of 75, whose last 25 hold the pairs.
  cv::Mat cropped(h * 3 / 2, w, CV_8UC1);
  // The destination already has the right size and type, so copyTo fills that part of cropped and
  // does not allocate a new matrix.
  src(cv::Rect(x, y, w, h)).copyTo(cropped.rowRange(0, h));
  cv::Mat cropped_pairs = cropped.rowRange(h, h * 3 / 2).reshape(2);
  // In pair units both offsets are halved: x 10, y 20 starts at pair column 5, chroma row 10.
  pairs(cv::Rect(x / 2, y / 2, w / 2, h / 2)).copyTo(cropped_pairs);
  return cropped;
}

// A mirrored copy; the input's memory is never written. NV12 chroma turns as pairs, so U
// stays before V.
cv::Mat Mirror(const cv::Mat& src, bool nv12) {
  cv::Mat mirrored(src.size(), src.type());
  if (!nv12) {
    cv::flip(src, mirrored, 1);
    return mirrored;
  }
  const int luma_rows = src.rows * 2 / 3;
  // cv::flip writes through this view into mirrored, because its size and type already match the
  // result.
  cv::Mat luma = mirrored.rowRange(0, luma_rows);
  cv::flip(src.rowRange(0, luma_rows), luma, 1);
  cv::Mat pairs = mirrored.rowRange(luma_rows, src.rows).reshape(2);
  cv::flip(src.rowRange(luma_rows, src.rows).reshape(2), pairs, 1);
  return mirrored;
}

// Open settles the two box types, which are the state kept between frames; Process reads the other
// ports anew each time. A box type changed after Open therefore has no effect on later frames.
class OpencvResizeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "target_size": [], "target_format": "",
               "input_crop": [], "input_crop_type": "xywh",
               "output_crop": [], "output_crop_type": "xywh",
               "keep_ratio": false, "mirror": false, "nearest": false, "clear_output": false},
    "outputs": {"frame_out": {}}
  })";

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(ReadBoxType(interface, "input_crop_type", &input_crop_type_));
    VARKON_RETURN_IF_ERROR(ReadBoxType(interface, "output_crop_type", &output_crop_type_));
    return OkStatus();
  }

  Status Process(Interface* interface) override;

 private:
  static Status ReadBoxType(const Interface* interface, const char* tag, BoxType* type) {
    const std::shared_ptr<DataPacket> packet = interface->Get(tag);
    // A missing packet reads as empty text, which is neither type and so fails Open just as an
    // unknown word does.
    const std::string text = packet ? packet->ToString() : std::string();
    if (text == "xyxy") {
      *type = BoxType::kXyxy;
    } else if (text == "xywh") {
      *type = BoxType::kXywh;
    } else {
      VARKON_RETURN_IF_ERROR(
          MakeStatus<StatusCode::kInvalidArguments>("Invalid box type: {}", text));
    }
    return OkStatus();
  }

  BoxType input_crop_type_ = BoxType::kXywh;
  BoxType output_crop_type_ = BoxType::kXywh;
};

// A missing packet gives an empty list, which Process takes as no crop.
std::vector<double> ListOf(const Interface* interface, const char* tag) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet ? packet->AsList() : std::vector<double>();
}

bool FlagOf(const Interface* interface, const char* tag) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet && packet->AsBool();
}

// Settles the output's format and shape first, then locks and wraps both frames. The input is
// cropped, then mirrored; the output is narrowed to its crop. Equal formats are scaled straight
// into the output, others are scaled into an intermediate matrix and converted from there.
Status OpencvResizeCalculator::Process(Interface* interface) {
  const std::shared_ptr<MemoryObject> in = GetInputObject(interface, "frame_in");
  const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out");
  const std::vector<double> input_crop = ListOf(interface, "input_crop");
  const std::vector<double> output_crop = ListOf(interface, "output_crop");
  const std::shared_ptr<DataPacket> format_packet = interface->Get("target_format");
  const std::string target_format = format_packet ? format_packet->ToString() : std::string();
  const std::shared_ptr<DataPacket> size_packet = interface->Get("target_size");
  const std::vector<size_t> target_size =
      size_packet ? size_packet->AsVector<size_t>() : std::vector<size_t>();
  const bool keep_ratio = FlagOf(interface, "keep_ratio");
  const bool mirror = FlagOf(interface, "mirror");
  const bool nearest = FlagOf(interface, "nearest");
  const bool clear_output = FlagOf(interface, "clear_output");
  if (!in || !out) return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't get memory!");

  if (!target_format.empty()) {
    VARKON_RETURN_IF_ERROR(out->SetFormatByName(target_format));
  } else {
    VARKON_RETURN_IF_ERROR(out->SetFormat(in->format));
  }
  // An NV12 shape is also [height, width] of the picture; the chroma rows are not counted in it,
  // though the wrapped matrix has them.
  if (in->shape.size() != 2) {
    return MakeStatus<StatusCode::kInvalidArguments>("Wrong frame shape: [{}]", in->shape);
  }
  // The shape is chosen while the output has none. On later frames it stays, even if target_size
  // or the input's size has changed.
  if (out->shape.numel() == 0) {
    const Shape shape =
        target_size.empty() ? in->shape : Shape(target_size.begin(), target_size.end());
    VARKON_LOG_TAGGED(kLogTrace, "target size [{}]", shape);
    // Refused before the output's memory is made for it.
    constexpr uint64_t kMaxExtent = 65535;
    if (shape.size() != 2 || shape[0] > kMaxExtent || shape[1] > kMaxExtent) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>(
          "Target size [{}] is no height and width of at most {}", shape, kMaxExtent);
    }
    VARKON_RETURN_IF_ERROR(out->SetShape(shape));
  }

  // Declared before the matrices that wrap the locked memory, so the locks outlive them on each
  // return path. The last argument of Lock is false for the frame read and true for the one
  // written.
  CpuFrameLock in_lock;
  CpuFrameLock out_lock;
  VARKON_RETURN_IF_ERROR(in_lock.Lock(interface, in, false));
  VARKON_RETURN_IF_ERROR(out_lock.Lock(interface, out, true));
  cv::Mat src;
  cv::Mat dst;
  VARKON_RETURN_IF_ERROR(in_lock.Wrap(&src, in->format, in->shape));
  VARKON_RETURN_IF_ERROR(out_lock.Wrap(&dst, out->format, out->shape));
  const bool nv12_in = in->format == MemoryFormat::kNv12;
  const bool nv12_out = out->format == MemoryFormat::kNv12;

  if (input_crop.size() >= 4) {
    Box box = ReadBox(input_crop, input_crop_type_);
    VARKON_LOG_TAGGED(kLogTrace, "input crop: [{}]",
                      fmt::join(std::vector<double>{box.x, box.y, box.w, box.h}, ","));
    // The width given is replaced: h 4 on an input of 8 rows and 12 columns gives w 6. This comes
    // before CheckBox so that the derived width is checked too.
    if (keep_ratio) box.w = box.h * SafeDivide(in->shape[1], in->shape[0]);
    VARKON_RETURN_IF_ERROR(CheckBox(box, "input_crop"));
    if (!nv12_in) {
      // A view into the input, not a copy, so nothing may write to src from here on.
      src = src(cv::Rect(Round(box.x), Round(box.y), Round(box.w), Round(box.h)));
    } else {
      // Halves go away from zero here but to even in Round: 2.5 gives 3 here, and 2 as an offset.
      // The result is then made even, so 3 ends as 2.
      const int w = EvenNv12(static_cast<int>(std::round(box.w)), "crop width");
      const int h = EvenNv12(static_cast<int>(std::round(box.h)), "crop height");
      src = CropNv12(src, Round(box.x), Round(box.y), w, h);
    }
  }
  // Mirrored after the crop, so input_crop is measured on the frame as it came in.
  if (mirror) src = Mirror(src, nv12_in);

  // The size of the picture, not of the buffer: an NV12 output of 75 rows has a target height of
  // 50.
  cv::Size target(dst.cols, nv12_out ? dst.rows * 2 / 3 : dst.rows);
  cv::Mat luma_region;
  cv::Mat chroma_region;
  const bool has_output_crop = output_crop.size() >= 4;
  if (has_output_crop) {
    Box box = ReadBox(output_crop, output_crop_type_);
    VARKON_LOG_TAGGED(kLogTrace, "output crop: [{}]",
                      fmt::join(std::vector<double>{box.x, box.y, box.w, box.h}, ","));
    // Here the ratio is the output frame's, not the input's: h 3 in an output of 6 rows and 10
    // columns gives w 5.
    if (keep_ratio) box.w = box.h * SafeDivide(out->shape[1], out->shape[0]);
    VARKON_RETURN_IF_ERROR(CheckBox(box, "output_crop"));
    // Must come before dst is narrowed, or the margins around the crop would keep their old
    // content. Without an output crop the flag has no effect.
    if (clear_output) dst.setTo(cv::Scalar::all(0));
    int x = Round(box.x), y = Round(box.y), w = Round(box.w), h = Round(box.h);
    if (!nv12_out) {
      dst = dst(cv::Rect(x, y, w, h));
    } else {
      // Even, so that the pairs stay pairs and the scaled luma fills its region.
      x = EvenNv12(x, "output crop x");
      y = EvenNv12(y, "output crop y");
      w = EvenNv12(w, "output crop width");
      h = EvenNv12(h, "output crop height");
      const int luma_rows = dst.rows * 2 / 3;
      luma_region = dst(cv::Rect(x, y, w, h));
      // Rows are halved but x and w are not, since a pair takes two bytes. With 50 luma rows and y
      // 20 the region starts at row 60.
      chroma_region = dst(cv::Rect(x, luma_rows + y / 2, w, h / 2));
    }
    target = cv::Size(w, h);
  }

  if (in->format == out->format) {
    // The two regions do not adjoin in memory, so ResizeFrame could not cut them out of a single
    // matrix.
    if (nv12_in && has_output_crop) {
      return ResizeNv12(src, luma_region, chroma_region, target, nearest);
    }
    return ResizeFrame(src, dst, target, nearest, nv12_in);
  }

  const auto unsupported = [&] {
    return MakeStatus<StatusCode::kUnsupported>("Unsupport target format {}->{}", in->format,
                                                target_format);
  };
  // Tested before the conversion code is looked up, so that RGB to NV12 reports kNotImplemented
  // and not kUnsupported.
  if (nv12_out) {
    if (in->format != MemoryFormat::kRgba && in->format != MemoryFormat::kBgra) {
      return MakeStatus<StatusCode::kNotImplemented>("Resize to nv12 from {} not implemented yet.",
                                                     in->format);
    }
    // For an NV12 output dst still spans the whole frame here, as the crop lives in the two region
    // matrices that the conversion below does not take.
    if (has_output_crop) return unsupported();
  }
  const int code =
      nv12_out ? I420ConversionCode(in->format) : ColorConversionCode(in->format, out->format);
  // A negative code means that there is no conversion between these two formats.
  if (code < 0) return unsupported();

  cv::Mat intermediate;
  if (nv12_in) {
    // NV12 has no odd height: for a target of 5 rows the intermediate gets 4 luma and 2 chroma
    // rows, and dst is cut to 4 rows so that the converted picture fits. The fifth row keeps its
    // content.
    const int odd = target.height % 2;
    dst = dst.rowRange(0, dst.rows - odd);
    intermediate.create((target.height - odd) * 3 / 2, target.width, CV_8UC1);
  } else {
    // Still in the input's type, since the colours are converted after scaling.
    intermediate.create(target, src.type());
  }
  // The odd target height may be passed on unchanged, because ResizeNv12 lowers it by the same one
  // row.
  VARKON_RETURN_IF_ERROR(ResizeFrame(src, intermediate, target, nearest, nv12_in));
  VARKON_LOG_TAGGED(kLogTrace, "convert color to {}", target_format);
  if (nv12_out) return ConvertColorIntoNv12(intermediate, dst, code);
  return ConvertColorInto(intermediate, dst, code);
}

VARKON_REGISTER_CALCULATOR(OpencvResizeCalculator);

}  // namespace
}  // namespace varkon
