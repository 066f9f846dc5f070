// D3D11Frames: the host side of a run on Direct3D 11 textures. The device comes from the
// loaded library's D3D11CreateDevice, as a Windows host links d3d11; frames are NV12
// textures that the host fills and reads through the immediate context.
#pragma once

#include <cstdint>
#include <string>

#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"
#include "tools/qorm_run/nv12_image.h"
#include "tools/qorm_run/qorm_library.h"

namespace varkon::host {

class D3D11Frames {
 public:
  // False, with the reason, when the library offers no device.
  bool Create(const QormLibrary& library, std::string* error);
  ID3D11Device* device() const { return device_.Get(); }
  // A shareable NV12 texture of that size; null on failure.
  Microsoft::WRL::ComPtr<ID3D11Texture2D> MakeNv12(uint64_t width, uint64_t height,
                                                   std::string* error);
  void Upload(ID3D11Texture2D* texture, const Nv12Image& image);
  // The texture's packed pixels into the image (width × height × 3 / 2 bytes, packed).
  bool Download(ID3D11Texture2D* texture, Nv12Image* image, std::string* error);
  // Copies between textures and host memory the device made so far; -1 when unknown.
  int64_t Copies() const { return copies_ != nullptr ? copies_() : -1; }

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  int64_t (*copies_)() = nullptr;
};

}  // namespace varkon::host
