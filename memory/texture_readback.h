// Reading a Direct3D 12 texture the host cannot map back into host memory: CpuImage, a set
// of host images for every mip level, array item and depth slice of one description, and
// ReadbackTexture, which copies a texture into one on the GPU's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/d3d12/d3d12.h"

namespace varkon {

inline constexpr uint32_t kCpuImageCubeMap = 0x4;

struct CpuImageDesc {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t depth = 0;
  uint64_t array_size = 0;
  uint64_t mip_levels = 0;  // 0 asks for the full chain
  uint32_t flags = 0;
  uint32_t flags2 = 0;
  uint32_t format = 0;     // DXGI_FORMAT
  uint32_t dimension = 0;  // 2, 3, 4: one-, two-, three-dimensional
};

struct CpuImageEntry {
  uint64_t width = 0;
  uint64_t height = 0;
  uint32_t format = 0;
  uint64_t row_pitch = 0;
  uint64_t slice_pitch = 0;
  uint8_t* pixels = nullptr;
};

// Owns its entries and its 16-byte-aligned pixel block; rows and slices are packed.
class CpuImage {
 public:
  CpuImage() = default;
  ~CpuImage() { Free(); }
  CpuImage(const CpuImage&) = delete;
  CpuImage& operator=(const CpuImage&) = delete;

  HRESULT Allocate(const CpuImageDesc& desc, uint32_t pitch_flags = 0);
  void Free();
  // Null when out of range.
  CpuImageEntry* Entry(uint64_t level, uint64_t item, uint64_t slice);

  uint64_t count() const { return count_; }
  uint64_t size() const { return size_; }
  const CpuImageDesc& desc() const { return desc_; }
  uint8_t* pixels() const { return pixels_; }

 private:
  uint64_t count_ = 0;
  uint64_t size_ = 0;
  CpuImageDesc desc_;
  std::unique_ptr<CpuImageEntry[]> entries_;
  uint8_t* pixels_ = nullptr;
};

// The bound of a read-back's wait for the GPU: a queue that never finishes fails the
// read-back instead of blocking its thread for ever.
inline constexpr std::chrono::milliseconds kReadbackTimeout{5000};

// Copies the resource's subresources into image. A wait past the timeout gives
// HRESULT_FROM_WIN32(ERROR_TIMEOUT).
HRESULT ReadbackTexture(ID3D12CommandQueue* queue, ID3D12Resource* resource, bool cube_map,
                        CpuImage& image, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after,
                        std::chrono::milliseconds timeout = kReadbackTimeout);

// The other way, for resources the host cannot map: host rows at row_pitch bytes apart (0:
// packed; the planes of a two-plane format one after the other) are copied into an upload
// buffer and from there into every subresource of the resource (or the first bytes of a
// buffer), waited for at most timeout.
HRESULT UploadTexture(ID3D12CommandQueue* queue, ID3D12Resource* resource, const void* data,
                      uint64_t size, uint64_t row_pitch,
                      std::chrono::milliseconds timeout = kReadbackTimeout);

// Packed row and slice pitch of a format at a size.
HRESULT FormatPitch(DXGI_FORMAT format, uint64_t width, uint64_t height, uint64_t* row_pitch,
                    uint64_t* slice_pitch, uint32_t flags = 0);
// The format's planes as the device reports them; 0 when it does not answer.
uint8_t FormatPlaneCount(ID3D12Device* device, DXGI_FORMAT format);
bool MipChainLength2D(uint64_t width, uint64_t height, uint64_t* mips);
bool MipChainLength3D(uint64_t width, uint64_t height, uint64_t depth, uint64_t* mips);
bool IsDepthPlaneFormat(DXGI_FORMAT format);
bool IsTypelessDxgiFormat(DXGI_FORMAT format, bool partial_typeless);
DXGI_FORMAT TypelessToUnorm(DXGI_FORMAT format);
DXGI_FORMAT TypelessToFloat(DXGI_FORMAT format);

inline constexpr HRESULT kHResultNotSupported = static_cast<HRESULT>(0x80070032);
inline constexpr HRESULT kHResultArithmeticOverflow = static_cast<HRESULT>(0x80070216);
inline constexpr HRESULT kHResultTimeout = static_cast<HRESULT>(0x800705B4);

}  // namespace varkon
