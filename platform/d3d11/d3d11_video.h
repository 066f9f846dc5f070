// Direct3D 11 video processing (the subset the system calls): a processor crops, scales,
// converts and mirrors one input stream into an output texture.
#pragma once

#include "platform/d3d11/d3d11.h"

// Declares the plain structs and abstract interfaces through which a caller sets up and runs a
// video blit. A content description makes an enumerator, the enumerator makes a processor, and
// input and output views wrap the two textures. The context then stores per-stream settings on the
// processor and runs the blit with a stream struct that points at the input view. The device and
// context interfaces are reached through QueryInterface, so the kIid values must stay distinct
// from one another.
enum D3D11_VIDEO_FRAME_FORMAT {
  D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST = 1,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST = 2,
};

enum D3D11_VIDEO_USAGE {
  D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
  D3D11_VIDEO_USAGE_OPTIMAL_SPEED = 1,
  D3D11_VIDEO_USAGE_OPTIMAL_QUALITY = 2,
};

// A rate as a fraction, which keeps values such as 30000/1001 (about 29.97) exact.
struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

// Describes the input and output pictures a processor is made for. It is passed by pointer and
// copied into the enumerator, then from there into the processor.
struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
  // Creation of an enumerator accepts the progressive value and no other.
  D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
  DXGI_RATIONAL InputFrameRate;
  // The four sizes must be above zero or the enumerator is refused.
  UINT InputWidth;
  UINT InputHeight;
  DXGI_RATIONAL OutputFrameRate;
  UINT OutputWidth;
  UINT OutputHeight;
  // Stored and handed back with the description, but not checked at creation.
  D3D11_VIDEO_USAGE Usage;
};

// A zero-filled description holds UNKNOWN, which view creation refuses, so the caller has to set
// the dimension explicitly.
enum D3D11_VPIV_DIMENSION { D3D11_VPIV_DIMENSION_UNKNOWN = 0, D3D11_VPIV_DIMENSION_TEXTURE2D = 1 };
enum D3D11_VPOV_DIMENSION {
  D3D11_VPOV_DIMENSION_UNKNOWN = 0,
  D3D11_VPOV_DIMENSION_TEXTURE2D = 1,
  // Can be named in a description, yet creation of an output view accepts TEXTURE2D alone.
  D3D11_VPOV_DIMENSION_TEXTURE2DARRAY = 2,
};

struct D3D11_TEX2D_VPIV {
  // View creation takes 0 here and in ArraySlice, the values a zero-filled struct already has.
  UINT MipSlice;
  UINT ArraySlice;
};
struct D3D11_TEX2D_VPOV {
  UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_VPOV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};

struct D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC {
  // Must be 0; the view then goes by the texture's own format.
  UINT FourCC;
  D3D11_VPIV_DIMENSION ViewDimension;
  // ViewDimension is the tag of this union and has to be checked before the member is read.
  union {
    D3D11_TEX2D_VPIV Texture2D;
  };
};

struct D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC {
  D3D11_VPOV_DIMENSION ViewDimension;
  // ViewDimension tells which member is meant. Both begin with MipSlice, and the array form adds
  // the slice range.
  union {
    D3D11_TEX2D_VPOV Texture2D;
    D3D11_TEX2D_ARRAY_VPOV Texture2DArray;
  };
};

// Carries the content description from which CreateVideoProcessor builds a processor.
struct ID3D11VideoProcessorEnumerator : ID3D11DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x20);
  using Base = ID3D11DeviceChild;
  virtual HRESULT STDMETHODCALLTYPE
  GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) = 0;
};

// Owns the stream settings that the context's setters change, so two processors can be configured
// independently.
struct ID3D11VideoProcessor : ID3D11DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x21);
  using Base = ID3D11DeviceChild;
  // Returns nothing, so there is no way to report a bad pointer; desc must point to writable
  // storage.
  virtual void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x22);
  using Base = ID3D11DeviceChild;
  // The viewed resource, with a reference added.
  virtual void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) = 0;
};

// The read side of a blit, handed over through pInputSurface and not as a direct argument.
struct ID3D11VideoProcessorInputView : ID3D11View {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x23);
  using Base = ID3D11View;
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc) = 0;
};

// The write side of a blit, passed directly to VideoProcessorBlt.
struct ID3D11VideoProcessorOutputView : ID3D11View {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x24);
  using Base = ID3D11View;
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc) = 0;
};

// Answered by the device's QueryInterface.
struct ID3D11VideoDevice : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x25);
  using Base = IUnknown;
  // On failure the output pointer is left null, as with the other three create methods.
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(
      const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
      ID3D11VideoProcessorEnumerator** enumerator) = 0;
  // rate_conversion_index has to be 0.
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessor(
      ID3D11VideoProcessorEnumerator* enumerator, UINT rate_conversion_index,
      ID3D11VideoProcessor** processor) = 0;
  // The texture must be two-dimensional and of a format the processor takes.
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(
      ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
      const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
      ID3D11VideoProcessorInputView** view) = 0;
  // The same texture may be wrapped for output as for input, but one blit cannot use it for both.
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(
      ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
      const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
      ID3D11VideoProcessorOutputView** view) = 0;
};

// One input of a blit. The pointers are raw and own nothing, so the caller must hold the views
// until the call returns. Zero-filling the struct and then setting Enable and pInputSurface is
// enough.
struct D3D11_VIDEO_PROCESSOR_STREAM {
  // A stream with FALSE here makes the blit fail with E_INVALIDARG instead of producing an empty
  // picture.
  BOOL Enable;
  UINT OutputIndex;
  UINT InputFrameOrField;
  // This and FutureFrames must be 0, so the arrays of past and future surfaces are not read.
  UINT PastFrames;
  UINT FutureFrames;
  ID3D11VideoProcessorInputView** ppPastSurfaces;
  // The picture that is processed; null is refused.
  ID3D11VideoProcessorInputView* pInputSurface;
  ID3D11VideoProcessorInputView** ppFutureSurfaces;
  ID3D11VideoProcessorInputView** ppPastSurfacesRight;
  ID3D11VideoProcessorInputView* pInputSurfaceRight;
  ID3D11VideoProcessorInputView** ppFutureSurfacesRight;
};

// Stream settings belong to the processor they are set on. Answered by the immediate
// context's QueryInterface; the blit runs at once on the calling thread.
struct ID3D11VideoContext : ID3D11DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x26);
  using Base = ID3D11DeviceChild;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(
      ID3D11VideoProcessor* processor, UINT stream, BOOL enable) = 0;
  // A null rect disables the crop whatever enable says. The edges follow the RECT convention, with
  // right and bottom exclusive.
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                                   UINT stream, BOOL enable,
                                                                   const RECT* rect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor,
                                                                 UINT stream, BOOL enable,
                                                                 const RECT* rect) = 0;
  // output_frame must be 0 and stream_count 1. The settings come from stream 0 of the processor.
  virtual HRESULT STDMETHODCALLTYPE VideoProcessorBlt(
      ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view, UINT output_frame,
      UINT stream_count, const D3D11_VIDEO_PROCESSOR_STREAM* streams) = 0;
};

// Adds mirroring to the first context interface; callers that need it must query for this one.
struct ID3D11VideoContext1 : ID3D11VideoContext {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 0x27);
  using Base = ID3D11VideoContext;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamMirror(ID3D11VideoProcessor* processor,
                                                               UINT stream, BOOL enable,
                                                               BOOL flip_horizontal,
                                                               BOOL flip_vertical) = 0;
};
