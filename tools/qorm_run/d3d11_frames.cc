/*
 * Makes a Direct3D 11 device through the loaded library, creates NV12 textures on it and moves
 * pixels in and out through the immediate context. Create has to succeed before textures are made,
 * filled or read, because those steps use the device and context it stores. Reading back goes
 * through a CPU-readable staging copy, since a default-usage texture cannot be mapped.
 */
#include "tools/qorm_run/d3d11_frames.h"

#include <cstring>

#include <fmt/format.h>

namespace varkon::host {

using Microsoft::WRL::ComPtr;

bool D3D11Frames::Create(const QormLibrary& library, std::string* error) {
  using CreateDevice = decltype(&::D3D11CreateDevice);
  const auto create = reinterpret_cast<CreateDevice>(library.Lookup("D3D11CreateDevice"));
  // The counter is optional: when the lookup yields null, Copies() reports -1 and the device still
  // works.
  copies_ = reinterpret_cast<int64_t (*)()>(library.Lookup("VarkonD3D11CopyCount"));
  if (create == nullptr) {
    *error = "the library offers no D3D11CreateDevice (use --library with libvarkon.so)";
    return false;
  }
  // Only this level is offered, so there is no fallback to a lower one.
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
  const HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                            D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                            device_.GetAddressOf(), nullptr, nullptr);
  if (FAILED(hr) || !device_) {
    *error = fmt::format("D3D11CreateDevice failed: 0x{:08X}", static_cast<uint32_t>(hr));
    return false;
  }
  device_->GetImmediateContext(context_.GetAddressOf());
  return true;
}

ComPtr<ID3D11Texture2D> D3D11Frames::MakeNv12(uint64_t width, uint64_t height,
                                              std::string* error) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  // The NT-handle flag is valid only together with a sharing flag, so the two belong together.
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  ComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
  if (FAILED(hr)) {
    *error = fmt::format("CreateTexture2D of {}x{} NV12 failed: 0x{:08X}", width, height,
                         static_cast<uint32_t>(hr));
    return nullptr;
  }
  return texture;
}

void D3D11Frames::Upload(ID3D11Texture2D* texture, const Nv12Image& image) {
  context_->UpdateSubresource(texture, 0, nullptr, image.bytes.data(),
                              static_cast<UINT>(image.pitch), 0);
}

bool D3D11Frames::Download(ID3D11Texture2D* texture, Nv12Image* image, std::string* error) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // The copy keeps the source's size and format, but a staging texture may have no bind flags and
  // cannot be shared.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  if (FAILED(device_->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()))) {
    *error = "cannot make a staging texture to read the output";
    return false;
  }
  context_->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Without the do-not-wait flag, Map blocks until the queued copy has finished.
  if (FAILED(context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    *error = "cannot map the output's staging texture";
    return false;
  }
  image->width = desc.Width;
  image->height = desc.Height;
  image->pitch = desc.Width;
  image->bytes.resize(size_t{desc.Width} * desc.Height * 3 / 2);
  const auto* rows = static_cast<const uint8_t*>(mapped.pData);
  // Chroma rows follow the luma rows at the same pitch.
  for (size_t y = 0; y < size_t{desc.Height} * 3 / 2; ++y) {
    // RowPitch may exceed the width, so rows are copied singly to drop the padding.
    std::memcpy(image->bytes.data() + y * desc.Width, rows + y * mapped.RowPitch, desc.Width);
  }
  context_->Unmap(staging.Get(), 0);
  return true;
}

}  // namespace varkon::host
