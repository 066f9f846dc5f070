// MFBlitCalculator: crops, scales, converts and mirrors a Direct3D 11 frame into another in
// one Direct3D 11 video-processor blit on the device's immediate context. The smart resize
// creates it by name for frames last written on Direct3D 11.
//
// Ports (read on every frame but the crop types, read in Open): "frame_in"; "target_size"
// [height, width] when "frame_out" has no shape yet; "target_format" (empty: the input's);
// "input_crop" / "output_crop" (four numbers, else the whole frame) with "input_crop_type" /
// "output_crop_type" ("xywh" or "xyxy"); "keep_ratio" (each rectangle's width from its height
// and the input's aspect); "mirror" (horizontal); output "frame_out". Example node:
//   {"tag": "blit", "type": "varkon::MFBlitCalculator",
//    "inputs": {"target_size": [720, 1280], "target_format": "bgra"}}
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "calculators/calculator_registry.h"
#include "framework/logged.h"
#include "calculators/core/block_matcher/safe_divide.h"
#include "device/context.h"
#include "device/hresult_to_string.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/interop/import_handles.h"
#include "memory/memory_view_d3d11.h"
#include "platform/d3d11/d3d11_video.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

// Wraps the Direct3D 11 video processor and keeps its objects between frames, because creating
// them is separate from blitting. Open obtains the video interfaces and the crop types, which
// Process relies on. Process settles the shape and format of the output, then rebuilds the
// processor if a shape changed, or just the output view if the texture did. It finds or creates
// the input view, sets the crops and the mirroring, and blits. Close and the destructor release
// everything, and the stored shapes are cleared with the objects they describe.
enum class BoxType : uint32_t { kXyxy = 0, kXywh = 1 };

constexpr const char* kProcess = "varkon::MFBlitCalculator::Process";

// Input views kept before the cache is emptied.
constexpr size_t kMaxInputViews = 10;

// A missing packet reads as an empty list, which for a crop means the whole frame.
std::vector<double> ListOf(const Interface* interface, const char* tag) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet ? packet->AsList() : std::vector<double>();
}

bool FlagOf(const Interface* interface, const char* tag) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet && packet->AsBool();
}

// The device objects depend on one another: the processor and both kinds of view are created from
// the enumerator, and the output view also belongs to one particular texture.
class MFBlitCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "target_size": [], "target_format": "",
               "input_crop": [], "input_crop_type": "xywh",
               "output_crop": [], "output_crop_type": "xywh",
               "keep_ratio": false, "mirror": false},
    "outputs": {"frame_out": {}}
  })";

  ~MFBlitCalculator() override { ReleaseAll(); }

  // Each failure here is an error in setting up the node, so it is reported before a frame is
  // accepted. The crop types are fixed at this point; changing their ports later has no effect
  // until the node is opened again.
  Status Open(Interface* interface) override {
    Context* context = interface->GetContext();
    if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("No context for the node");
    ID3D11Device* device = context->GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
    if (device == nullptr) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't query video device! {}",
                                                          HResultToString(E_POINTER));
    }
    // The video interface is queried from the ordinary device, and the query fails on a device
    // without video support.
    if (HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&video_device_)); FAILED(hr)) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't query video device! {}",
                                                          HResultToString(hr));
    }
    ComPtr<ID3D11DeviceContext> immediate;
    device->GetImmediateContext(immediate.GetAddressOf());
    // A null immediate context is turned into E_POINTER, so it ends in the same error as a failed
    // query and is never dereferenced.
    if (HRESULT hr = immediate ? immediate.As(&video_context_) : E_POINTER; FAILED(hr)) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't query video context! {}",
                                                          HResultToString(hr));
    }
    VARKON_RETURN_IF_ERROR(ReadBoxType(interface, "input_crop_type", &input_crop_type_));
    VARKON_RETURN_IF_ERROR(ReadBoxType(interface, "output_crop_type", &output_crop_type_));
    return OkStatus();
  }

  Status Process(Interface* interface) override;

  Status Close(Interface*) override {
    ReleaseAll();
    return OkStatus();
  }

 private:
  // There is no silent fallback: text other than the two names, including the empty text of a
  // missing packet, is refused and logged.
  static Status ReadBoxType(const Interface* interface, const char* tag, BoxType* type) {
    const std::shared_ptr<DataPacket> packet = interface->Get(tag);
    const std::string text = packet ? packet->ToString() : std::string();
    if (text == "xyxy") {
      *type = BoxType::kXyxy;
    } else if (text == "xywh") {
      *type = BoxType::kXywh;
    } else {
      return Logged(MakeStatus<StatusCode::kInvalidArguments>("Invalid box type: {}", text),
                    "varkon::MFBlitCalculator::Open");
    }
    return OkStatus();
  }

  // Runs from both Close and the destructor; a second run finds null pointers and empty containers
  // and does nothing. Clearing the shapes together with the processor makes the first frame after
  // reopening build everything anew.
  void ReleaseAll() {
    input_views_.clear();
    video_context_.Reset();
    output_view_.Reset();
    output_texture_.Reset();
    processor_.Reset();
    enumerator_.Reset();
    video_device_.Reset();
    input_shape_ = Shape();
    output_shape_ = Shape();
  }

  Status MakeProcessor(const Shape& in, const Shape& out, ID3D11Resource* target);
  Status MakeOutputView(ID3D11Resource* target);
  // Left, top, right, bottom of a crop list, or nothing for fewer than four values.
  static bool Rectangle(const std::vector<double>& crop, BoxType type, bool keep_ratio,
                        double aspect, std::array<double, 4>* rect) {
    // Values after the fourth are ignored. A list that is too short leaves rect untouched, so
    // callers read it only when the result is true.
    if (crop.size() < 4) return false;
    *rect = {crop[0], crop[1], crop[2], crop[3]};
    // Turns width and height into right and bottom edges: 100, 50, 640, 360 becomes 100, 50, 740,
    // 410.
    if (type == BoxType::kXywh) {
      (*rect)[2] += crop[0];
      (*rect)[3] += crop[1];
    }
    // Must follow the conversion above, as it takes the height from the edges. The given width is
    // replaced: with left 100, a height of 360 and an aspect of 2, the right edge becomes 100 + 2
    // x 360 = 820.
    if (keep_ratio) (*rect)[2] = (*rect)[0] + aspect * ((*rect)[3] - (*rect)[1]);
    return true;
  }
  // The casts cut fractions towards zero, so an edge at 740.9 becomes 740.
  static RECT ToRect(const std::array<double, 4>& r) {
    return {static_cast<LONG>(r[0]), static_cast<LONG>(r[1]), static_cast<LONG>(r[2]),
            static_cast<LONG>(r[3])};
  }

  ComPtr<ID3D11VideoDevice> video_device_;
  // The video interface of the device's immediate context: state set through it applies to the
  // processor at once and stays until it is set again.
  ComPtr<ID3D11VideoContext1> video_context_;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
  ComPtr<ID3D11VideoProcessor> processor_;
  ComPtr<ID3D11VideoProcessorOutputView> output_view_;
  // The texture the output view was made for; held so that its address stays its own.
  ComPtr<ID3D11Resource> output_texture_;
  // Keyed by the serial stamped on each texture, never by its address. Each view holds its
  // texture.
  std::unordered_map<uint64_t, ComPtr<ID3D11VideoProcessorInputView>> input_views_;
  // The shapes the current processor was built for. They are empty while there is no complete set
  // of objects, and a two-dimensional frame never equals an empty shape.
  Shape input_shape_;
  Shape output_shape_;
  BoxType input_crop_type_ = BoxType::kXywh;
  BoxType output_crop_type_ = BoxType::kXywh;
};

// Needs a valid enumerator. The old view and texture are dropped first, so after a failure
// output_texture_ is null, differs from the next target, and the view is tried again.
Status MFBlitCalculator::MakeOutputView(ID3D11Resource* target) {
  output_view_.Reset();
  output_texture_.Reset();
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC desc = {};
  desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  desc.Texture2D.MipSlice = 0;
  if (HRESULT hr = video_device_->CreateVideoProcessorOutputView(target, enumerator_.Get(), &desc,
                                                                 output_view_.GetAddressOf());
      FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("Failed CreateVideoProcessorOutputView {}",
                                                        HResultToString(hr));
  }
  // Set only after the view exists, so a match with this pointer means output_view_ is usable for
  // that texture.
  output_texture_ = target;
  return OkStatus();
}

// Rebuilds the enumerator, the processor and the output view in that order, since each later
// object is created from the enumerator.
Status MFBlitCalculator::MakeProcessor(const Shape& in, const Shape& out, ID3D11Resource* target) {
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content = {};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate = {1, 1};
  // Shapes are [height, width], so index 1 is the width.
  content.InputWidth = static_cast<uint16_t>(in[1]);
  content.InputHeight = static_cast<uint16_t>(in[0]);
  content.OutputFrameRate = {1, 1};
  content.OutputWidth = static_cast<uint16_t>(out[1]);
  content.OutputHeight = static_cast<uint16_t>(out[0]);
  content.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
  // GetAddressOf hands out the pointer without releasing what it holds, so the old object has to
  // be released first. The same goes for the processor below.
  enumerator_.Reset();
  if (HRESULT hr =
          video_device_->CreateVideoProcessorEnumerator(&content, enumerator_.GetAddressOf());
      FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("Failed CreateVideoProcessorEnumerator {}",
                                                        HResultToString(hr));
  }
  processor_.Reset();
  if (HRESULT hr =
          video_device_->CreateVideoProcessor(enumerator_.Get(), 0, processor_.GetAddressOf());
      FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("Failed CreateVideoProcessor {}",
                                                        HResultToString(hr));
  }
  return MakeOutputView(target);
}

// Everything that can change the output's shape or format comes before the views are requested,
// and the processor and its views are in place before any stream state is set. Failures return
// before the output is marked as new.
Status MFBlitCalculator::Process(Interface* interface) {
  const std::shared_ptr<MemoryObject> in = GetInputObject(interface, "frame_in");
  const std::shared_ptr<MemoryObject> out = GetInputObject(interface, "frame_out");
  // A frame without memory is a failed frame, not a failed set-up.
  if (!in || !out) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
  const std::shared_ptr<DataPacket> format_packet = interface->Get("target_format");
  const std::string target_format = format_packet ? format_packet->ToString() : std::string();
  const bool mirror = FlagOf(interface, "mirror");
  const std::vector<double> input_crop = ListOf(interface, "input_crop");
  const std::vector<double> output_crop = ListOf(interface, "output_crop");
  const std::shared_ptr<DataPacket> size_packet = interface->Get("target_size");
  const std::vector<uint64_t> target_size =
      size_packet ? size_packet->AsVector<uint64_t>() : std::vector<uint64_t>();
  const bool keep_ratio = FlagOf(interface, "keep_ratio");

  // Later steps index both height and width, so a frame of any other rank is refused here.
  if (in->shape.size() != 2) {
    return MakeStatus<StatusCode::kInvalidArguments>("Wrong frame shape: [{}]",
                                                     fmt::join(in->shape, ","));
  }
  // Only an output without a shape takes target_size, or the input's shape if that list is empty.
  // An output that already has a shape keeps it, and target_size is then ignored.
  if (out->shape.numel() == 0) {
    const Shape shape =
        target_size.empty() ? in->shape : Shape(target_size.begin(), target_size.end());
    VARKON_LOG(kLogTrace, "Blit target size [{}]", fmt::join(shape, ","));
    VARKON_RETURN_IF_ERROR(Logged(out->SetShape(shape), kProcess));
  }
  // Unlike the shape, the format is set on every frame, also for an output that already had one.
  VARKON_RETURN_IF_ERROR(Logged(
      target_format.empty() ? out->SetFormat(in->format) : out->SetFormatByName(target_format),
      kProcess));

  Context* context = interface->GetContext();
  const std::shared_ptr<MemoryViewD3D11> in_view = getView<MemoryViewD3D11>(context, in);
  const std::shared_ptr<MemoryViewD3D11> out_view = getView<MemoryViewD3D11>(context, out);
  auto* source = in_view ? static_cast<ID3D11Resource*>(in_view->GetNativeHandle()) : nullptr;
  auto* target = out_view ? static_cast<ID3D11Resource*>(out_view->NativeHandle()) : nullptr;
  // Either view may be missing or have no texture; both cases end the frame with one error before
  // a Direct3D call is made.
  if (source == nullptr || target == nullptr) {
    return Logged(MakeStatus<StatusCode::kCalculatorAborted>(
                      "The frames of a blit need Direct3D 11 textures"),
                  kProcess);
  }
  // The last condition covers the first frame, when no processor exists yet.
  if (in->shape != input_shape_ || out->shape != output_shape_ || !processor_) {
    // The shapes are cleared before the rebuild and stored only after it succeeds. If it fails
    // halfway, the next frame cannot match them and rebuilds, instead of blitting with an
    // incomplete set.
    input_shape_ = Shape();
    output_shape_ = Shape();
    VARKON_RETURN_IF_ERROR(Logged(MakeProcessor(in->shape, out->shape, target), kProcess));
    input_shape_ = in->shape;
    output_shape_ = out->shape;
  } else if (target != output_texture_.Get()) {
    // Same shapes, another texture: a host alternating output textures blits into each.
    VARKON_RETURN_IF_ERROR(Logged(MakeOutputView(target), kProcess));
  }
  // Emptied before the lookup, because clearing later would invalidate the iterator used for the
  // blit. The test is "more than ten", so the cache can reach eleven views before the next frame
  // clears it, releasing the textures they hold.
  if (input_views_.size() > kMaxInputViews) input_views_.clear();
  // Turns off the driver's automatic processing, so the blit does just the conversion, scaling,
  // cropping and mirroring set here.
  video_context_->VideoProcessorSetStreamAutoProcessingMode(processor_.Get(), 0, FALSE);

  const uint64_t key = internal::ImportSerial(source);
  auto it = input_views_.find(key);
  if (it == input_views_.end()) {
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc = {};
    // Zero makes the view take the texture's own format.
    desc.FourCC = 0;
    desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    // Mip level 0 and array slice 0.
    desc.Texture2D = {0, 0};
    ComPtr<ID3D11VideoProcessorInputView> view;
    if (HRESULT hr = video_device_->CreateVideoProcessorInputView(source, enumerator_.Get(), &desc,
                                                                  view.GetAddressOf());
        FAILED(hr)) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Failed CreateVideoProcessorInputView {}",
                                                       HResultToString(hr));
    }
    it = input_views_.emplace(key, std::move(view)).first;
  }

  // Always the aspect of the whole input frame; with keep_ratio it shapes the output rectangle as
  // well as the input one.
  const double aspect = SafeDivide(in->shape[1], in->shape[0]);
  std::array<double, 4> rect;
  if (Rectangle(input_crop, input_crop_type_, keep_ratio, aspect, &rect)) {
    VARKON_LOG(kLogTrace, "Blit input crop [{:.0f}]", fmt::join(rect, ","));
    const RECT r = ToRect(rect);
    video_context_->VideoProcessorSetStreamSourceRect(processor_.Get(), 0, TRUE, &r);
  } else {
    // The processor remembers its source rectangle between frames, so it must be switched off
    // explicitly; otherwise a crop from an earlier frame would still apply. The destination
    // rectangle below is treated the same way.
    video_context_->VideoProcessorSetStreamSourceRect(processor_.Get(), 0, FALSE, nullptr);
  }
  if (Rectangle(output_crop, output_crop_type_, keep_ratio, aspect, &rect)) {
    VARKON_LOG(kLogTrace, "Blit output crop [{:.0f}]", fmt::join(rect, ","));
    const RECT r = ToRect(rect);
    video_context_->VideoProcessorSetStreamDestRect(processor_.Get(), 0, TRUE, &r);
  } else {
    video_context_->VideoProcessorSetStreamDestRect(processor_.Get(), 0, FALSE, nullptr);
  }
  // Sent on every frame, also when mirror is false, so that an earlier frame's mirroring does not
  // persist. The last argument, the vertical flip, stays off.
  video_context_->VideoProcessorSetStreamMirror(processor_.Get(), 0, TRUE, mirror ? TRUE : FALSE,
                                                FALSE);
  // Zero-initialised, so the stream names no past or future frames and the blit works from the
  // current picture alone.
  D3D11_VIDEO_PROCESSOR_STREAM stream = {};
  stream.Enable = TRUE;
  stream.OutputIndex = 0;
  stream.InputFrameOrField = 0;
  stream.pInputSurface = it->second.Get();
  // Draws output frame 0 from a single stream, using the rectangles and mirroring set above.
  if (HRESULT hr =
          video_context_->VideoProcessorBlt(processor_.Get(), output_view_.Get(), 0, 1, &stream);
      FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorAborted>("Failed VideoProcessorBlt {}",
                                                     HResultToString(hr));
  }
  // Reached only after a successful blit, so a failed one does not mark the output as new.
  return Logged(out_view->MarkAsNew(), kProcess);
}

VARKON_REGISTER_CALCULATOR(MFBlitCalculator);

}  // namespace
}  // namespace varkon
