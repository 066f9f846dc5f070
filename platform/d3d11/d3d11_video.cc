// The stand-in's video device and video context: processor objects, views and the blit.
#include "platform/d3d11/d3d11_video.h"

#include "platform/com/entry_points.h"
#include "platform/d3d11/d3d11_objects.h"
#include "platform/d3d11/d3d11_resources.h"
#include "platform/d3d11/d3d11_video_objects.h"
#include "platform/d3d11/video_blit.h"

namespace varkon::platform {
namespace {

// Checks arguments and keeps state for a small video-processing API, and hands the pixel work to
// BlitFrame. The device's create methods clear the caller's output pointer, pass through
// EnterEntryPoint, validate, and then build the object. The context's setters write into the
// VideoStreamState kept inside the processor, and VideoProcessorBlt reads that state later, so
// settings must be made before the blit they are meant for. Interface pointers coming from the
// caller are narrowed with dynamic_cast wherever the concrete object is needed, so null and
// foreign implementations end in the same refusal or no-op.
HRESULT NoPrivateData(UINT* size) {
  if (size != nullptr) *size = 0;
  return DXGI_ERROR_NOT_FOUND;
}

// Zero in either size is refused, as is interlaced input. Frame rates and Usage are not examined,
// so a 64x64 to 32x32 description passes with whatever rates it carries.
bool ValidContent(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& d) {
  return d.InputWidth > 0 && d.InputHeight > 0 && d.OutputWidth > 0 && d.OutputHeight > 0 &&
         d.InputFrameFormat == D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
}

// The stand-in 2-D texture of a format the processor takes, else null.
D3D11ResourceBase* VideoTexture(ID3D11Resource* resource) {
  // The null test comes first so that the lookup is handed a real resource.
  D3D11ResourceBase* texture = resource != nullptr ? AsStandInD3D11Resource(resource) : nullptr;
  // The dimension is settled before the shape is read below; a buffer has no picture format to
  // test.
  if (texture == nullptr || texture->dimension() != D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    return nullptr;
  }
  return IsVideoFormat(texture->memory()->shape().format) ? texture : nullptr;
}

// Both failures collapse into null: a processor that is null or of another class, and a stream
// index of kStreams or more. Callers therefore need a single test before writing settings.
VideoStreamState* Stream(ID3D11VideoProcessor* processor, UINT stream) {
  auto* own = dynamic_cast<D3D11VideoProcessor*>(processor);
  return own != nullptr ? own->stream(stream) : nullptr;
}

}  // namespace

HRESULT D3D11VideoProcessorEnumerator::GetPrivateData(REFGUID, UINT* size, void*) {
  return NoPrivateData(size);
}

HRESULT D3D11VideoProcessorEnumerator::GetVideoProcessorContentDesc(
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) {
  // A missing output pointer is reported instead of written through; otherwise the caller gets a
  // copy and cannot alter desc_.
  if (desc == nullptr) return E_POINTER;
  *desc = desc_;
  return S_OK;
}

HRESULT D3D11VideoProcessor::GetPrivateData(REFGUID, UINT* size, void*) {
  return NoPrivateData(size);
}

// While device12_ is set, the video interface is withheld although this class implements its
// methods. Other interface ids take the normal ComObject path.
HRESULT D3D11Device::QueryInterface(REFIID riid, void** object) {
  if (riid == ID3D11VideoDevice::kIid && device12_) {
    // COM callers expect a null output after a failed query, so it is cleared before the refusal.
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  return ComObject::QueryInterface(riid, object);
}

// The new enumerator takes its own copy of the description, so the caller's struct may go away
// after the call.
HRESULT D3D11Device::CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                    ID3D11VideoProcessorEnumerator** enumerator) {
  // Clearing comes before any return, so a failure at the entry point or in validation still
  // leaves null and not a stale pointer.
  if (enumerator != nullptr) *enumerator = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D11VideoDevice::CreateVideoProcessorEnumerator");
      FAILED(hr)) {
    return hr;
  }
  // The pointer tests stand before ValidContent because that takes a reference, and desc must be
  // non-null to be dereferenced.
  if (desc == nullptr || enumerator == nullptr || !ValidContent(*desc)) return E_INVALIDARG;
  *enumerator = new D3D11VideoProcessorEnumerator(this, *desc);
  return S_OK;
}

// The processor receives a copy of the enumerator's description and keeps no link to the
// enumerator, which may be released afterwards.
HRESULT D3D11Device::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                          UINT rate_conversion_index,
                                          ID3D11VideoProcessor** processor) {
  if (processor != nullptr) *processor = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D11VideoDevice::CreateVideoProcessor"); FAILED(hr)) {
    return hr;
  }
  auto* own = dynamic_cast<D3D11VideoProcessorEnumerator*>(enumerator);
  // Index 0 is the one rate conversion accepted; index 1 already gives E_INVALIDARG.
  if (own == nullptr || processor == nullptr || rate_conversion_index != 0) return E_INVALIDARG;
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc;
  // The result needs no check: the method fails just for a null pointer, and this one is the
  // address of a local.
  own->GetVideoProcessorContentDesc(&desc);
  *processor = new D3D11VideoProcessor(this, desc);
  return S_OK;
}

HRESULT D3D11Device::CreateVideoProcessorInputView(
    ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
    const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc, ID3D11VideoProcessorInputView** view) {
  if (view != nullptr) *view = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D11VideoDevice::CreateVideoProcessorInputView");
      FAILED(hr)) {
    return hr;
  }
  // Order matters here: desc is tested before its fields, and ViewDimension before the union
  // member it selects. The enumerator must be non-null but its sizes are not compared with the
  // texture. Only mip 0 of slice 0 is accepted, with FourCC left at 0.
  if (VideoTexture(resource) == nullptr || enumerator == nullptr || desc == nullptr ||
      view == nullptr || desc->FourCC != 0 ||
      desc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0 ||
      desc->Texture2D.ArraySlice != 0) {
    return E_INVALIDARG;
  }
  *view = new D3D11VideoInputView(this, resource, *desc);
  return S_OK;
}

HRESULT D3D11Device::CreateVideoProcessorOutputView(
    ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
    const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc, ID3D11VideoProcessorOutputView** view) {
  if (view != nullptr) *view = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D11VideoDevice::CreateVideoProcessorOutputView");
      FAILED(hr)) {
    return hr;
  }
  // Same pattern as the input view, without FourCC or a slice. The array dimension is turned down
  // before Texture2D is read from the union.
  if (VideoTexture(resource) == nullptr || enumerator == nullptr || desc == nullptr ||
      view == nullptr || desc->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D ||
      desc->Texture2D.MipSlice != 0) {
    return E_INVALIDARG;
  }
  *view = new D3D11VideoOutputView(this, resource, *desc);
  return S_OK;
}

void D3D11DeviceContext::VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                   UINT stream, BOOL enable) {
  // The method returns void, so a failure from the entry point cannot be reported and the setting
  // is still applied.
  EnterEntryPoint("ID3D11VideoContext::VideoProcessorSetStreamAutoProcessingMode");
  if (VideoStreamState* state = Stream(processor, stream)) state->auto_processing = enable != 0;
}

void D3D11DeviceContext::VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                           UINT stream, BOOL enable,
                                                           const RECT* rect) {
  EnterEntryPoint("ID3D11VideoContext::VideoProcessorSetStreamSourceRect");
  VideoStreamState* state = Stream(processor, stream);
  if (state == nullptr) return;
  // Enabling without a rectangle counts as disabled, so the flag is never true without a rectangle
  // having been supplied in the same call.
  state->source_rect_enabled = enable != 0 && rect != nullptr;
  // The rectangle is stored even when enable is FALSE; the flag alone says whether it applies. No
  // bounds are checked here.
  if (rect != nullptr) state->source_rect = *rect;
}

void D3D11DeviceContext::VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor,
                                                         UINT stream, BOOL enable,
                                                         const RECT* rect) {
  EnterEntryPoint("ID3D11VideoContext::VideoProcessorSetStreamDestRect");
  VideoStreamState* state = Stream(processor, stream);
  if (state == nullptr) return;
  // Follows the source rectangle's rule: a null rect switches the setting off and leaves the old
  // coordinates in place.
  state->dest_rect_enabled = enable != 0 && rect != nullptr;
  if (rect != nullptr) state->dest_rect = *rect;
}

void D3D11DeviceContext::VideoProcessorSetStreamMirror(ID3D11VideoProcessor* processor,
                                                       UINT stream, BOOL enable,
                                                       BOOL flip_horizontal, BOOL flip_vertical) {
  EnterEntryPoint("ID3D11VideoContext1::VideoProcessorSetStreamMirror");
  VideoStreamState* state = Stream(processor, stream);
  if (state == nullptr) return;
  // The switch and the two directions are stored separately, so turning the mirror off does not
  // erase a direction passed as TRUE.
  state->mirror_enabled = enable != 0;
  state->flip_horizontal = flip_horizontal != 0;
  state->flip_vertical = flip_vertical != 0;
}

// One enabled stream is blitted; the stand-in composes no more than that.
HRESULT D3D11DeviceContext::VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                              ID3D11VideoProcessorOutputView* view,
                                              UINT output_frame, UINT stream_count,
                                              const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
  if (HRESULT hr = EnterEntryPoint("ID3D11VideoContext::VideoProcessorBlt"); FAILED(hr)) return hr;
  auto* own = dynamic_cast<D3D11VideoProcessor*>(processor);
  auto* output = dynamic_cast<D3D11VideoOutputView*>(view);
  // The count and the null test come before streams[0] is touched. A count of 2 is refused even if
  // the second stream is disabled, and past or future frames are refused because a single input
  // picture is processed.
  if (own == nullptr || output == nullptr || output_frame != 0 || stream_count != 1 ||
      streams == nullptr || !streams[0].Enable || streams[0].PastFrames != 0 ||
      streams[0].FutureFrames != 0) {
    return E_INVALIDARG;
  }
  // A null pInputSurface also casts to null, so one test covers both cases.
  auto* input = dynamic_cast<D3D11VideoInputView*>(streams[0].pInputSurface);
  if (input == nullptr) return E_INVALIDARG;
  D3D11ResourceBase* from = VideoTexture(input->resource());
  D3D11ResourceBase* to = VideoTexture(output->resource());
  // With one texture on both sides, the blit would overwrite pixels it still has to read.
  if (from == nullptr || to == nullptr || from == to) return E_INVALIDARG;
  // stream(0) cannot be null since 0 is below kStreams. Rectangles were not checked on the way
  // here, so BlitFrame's result is passed straight to the caller.
  return BlitFrame(from->memory()->shape(), from->memory()->data(), to->memory()->shape(),
                   to->memory()->data(), *own->stream(0));
}

}  // namespace varkon::platform
