// The stand-in's video-processor objects: an enumerator and a processor made for one content
// description, views that hold their texture, and the processor's stream settings.
#pragma once

#include <array>
#include <type_traits>

#include "platform/com/com_object.h"
#include "platform/d3d11/d3d11_video.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

// Settings of one input stream, kept by the processor.
struct VideoStreamState {
  // The one setting that starts on; a caller that wants it off has to say so for the stream.
  bool auto_processing = true;
  // With this off, source_rect is ignored and the whole input frame is taken. The zero rectangle
  // below is therefore harmless as a default.
  bool source_rect_enabled = false;
  RECT source_rect = {};
  // When off, the picture fills the whole output. When on, the area outside dest_rect is filled
  // with black.
  bool dest_rect_enabled = false;
  RECT dest_rect = {};
  // Gates the two flip flags, which keep their values on their own.
  bool mirror_enabled = false;
  bool flip_horizontal = false;
  bool flip_vertical = false;
};

// Holds just a device reference and a description that does not change after construction.
class D3D11VideoProcessorEnumerator final
    : public ComObject<D3D11VideoProcessorEnumerator, ID3D11VideoProcessorEnumerator> {
 public:
  static constexpr std::string_view kKind = "ID3D11VideoProcessorEnumerator";

  // Both arguments are retained: the device by reference count, the description by copy.
  D3D11VideoProcessorEnumerator(ID3D11Device* device,
                                const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
      : device_(device), desc_(desc) {}

  // CopyTo adds a reference that the caller must release.
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { device_.CopyTo(device); }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override;
  // Reports success without storing the data, so GetPrivateData goes on answering that nothing was
  // found.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE
  GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override;

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

// Pairs a fixed description with settings that change between blits. Settings persist until they
// are set again, so a second blit reuses the rectangles and mirror of the first.
class D3D11VideoProcessor final : public ComObject<D3D11VideoProcessor, ID3D11VideoProcessor> {
 public:
  static constexpr std::string_view kKind = "ID3D11VideoProcessor";
  // Streams whose settings are kept; settings of other streams are ignored.
  static constexpr UINT kStreams = 8;

  // The description arrives as a value taken from the enumerator, so the processor does not depend
  // on the enumerator's lifetime.
  D3D11VideoProcessor(ID3D11Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
      : device_(device), desc_(desc) {}

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { device_.CopyTo(device); }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override;
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return S_OK; }
  void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override {
    *desc = desc_;
  }

  // Index 7 gives the last slot and 8 gives null. The pointer leads into streams_, so it is good
  // only while the processor lives.
  VideoStreamState* stream(UINT index) {
    return index < kStreams ? &streams_[index] : nullptr;
  }

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
  // Stored inline with the defaults of VideoStreamState, so an unconfigured stream is already
  // usable.
  std::array<VideoStreamState, kStreams> streams_;
};

// A view holds a reference to its texture, so a texture outlives every view made on it.
template <typename Interface, typename Desc>
class D3D11VideoView final : public ComObject<D3D11VideoView<Interface, Desc>, Interface> {
 public:
  // Chosen at compile time from Interface, which lets one template serve both kinds of view under
  // the right name.
  static constexpr std::string_view kKind =
      std::is_same_v<Interface, ID3D11VideoProcessorInputView> ? "ID3D11VideoProcessorInputView"
                                                               : "ID3D11VideoProcessorOutputView";

  // The ComPtr members add references here, so the caller may release its own texture pointer
  // right after creating the view.
  D3D11VideoView(ID3D11Device* device, ID3D11Resource* resource, const Desc& desc)
      : device_(device), resource_(resource), desc_(desc) {}

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { device_.CopyTo(device); }
  // Defined inline because the class is a template; it gives the same answer as the enumerator and
  // the processor.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return S_OK; }
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override {
    resource_.CopyTo(resource);
  }
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override { *desc = desc_; }

  // Borrowed pointer with no reference added, unlike GetResource. It must not be released or kept
  // beyond the view's life.
  ID3D11Resource* resource() const { return resource_.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  // Released with the view; if this is the last reference, the texture goes too.
  Microsoft::WRL::ComPtr<ID3D11Resource> resource_;
  Desc desc_;
};

using D3D11VideoInputView =
    D3D11VideoView<ID3D11VideoProcessorInputView, D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC>;
using D3D11VideoOutputView =
    D3D11VideoView<ID3D11VideoProcessorOutputView, D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC>;

}  // namespace varkon::platform
