/*
 * Copies D3D12 resources to and from host memory and blocks while the GPU works. ReadbackTexture
 * has CaptureToReadbackBuffer provide a mappable resource, allocates a CpuImage to match, and
 * copies row by row because the two sides have different pitches. UploadTexture goes the other
 * way, through a staging buffer. Recorded commands go to Submit, which waits on a fence. CpuImage
 * takes its row and slice sizes from FormatPitch; counting, layout and lookup must agree on the
 * order of levels, items and slices.
 */
#include "memory/texture_readback.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/process/processthreadsapi.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

// Tested on the 64-bit product before the footprint vectors are sized, so the later narrowing to
// uint32_t and UINT keeps the value.
constexpr uint64_t kMaxSubresources = 30720;

// Rounds up, so a partial block counts as a whole one: CeilDiv(5, 4) is 2. b must not be zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
// Adding 1 and clearing the low bit rounds an odd width up: 5 becomes 6, while 6 stays 6.
uint64_t Even(uint64_t w) { return (w + 1) & ~uint64_t{1}; }

bool In(uint32_t f, uint32_t lo, uint32_t hi) { return f >= lo && f <= hi; }

// Returns 0 for a format it has no size for. FormatPitch asks here only after its own special
// cases and turns 0 into E_INVALIDARG, so a format with another layout must be handled there
// first.
uint32_t BitsPerTexel(uint32_t f) {
  if (In(f, 1, 4)) return 128;
  if (In(f, 5, 8)) return 96;
  if (In(f, 9, 22) || f == 102) return 64;
  if (In(f, 23, 47) || f == 67 || In(f, 87, 93) || f == 100 || f == 101 || f == 116 || f == 117 ||
      f == 189) {
    return 32;
  }
  if (In(f, 48, 59) || f == 85 || f == 86 || f == 115) return 16;
  if (In(f, 60, 65) || f == 190) return 8;
  if (f == 66) return 1;
  return 0;
}

// The rows of one side of a copy.
struct Plane {
  uint8_t* data;
  uint64_t row_pitch;
  // Bytes from one depth slice to the next; with a single slice it has no effect.
  uint64_t slice_pitch;
};

// Copies the bytes a row holds, not its pitch, because footprint rows are padded to a multiple of
// 256: 100 texels of 4 bytes fill 400 bytes in rows 512 apart. bytes must fit in both row pitches,
// or rows would run into each other.
void CopyRows(const Plane& dst, const Plane& src, uint64_t bytes, uint64_t rows, uint64_t slices) {
  for (uint64_t z = 0; z < slices; ++z) {
    for (uint64_t y = 0; y < rows; ++y) {
      std::memcpy(dst.data + z * dst.slice_pitch + y * dst.row_pitch,
                  src.data + z * src.slice_pitch + y * src.row_pitch, bytes);
    }
  }
}

void RecordTransition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource,
                      D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  // D3D12 does not accept a transition between equal states, so a resource already in the wanted
  // state gets no barrier.
  if (before == after) return;
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition = {resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
  list->ResourceBarrier(1, &barrier);
}

// Adds up the images and bytes that LayoutImageSet places later, so both must step through the
// same sizes. On failure the outputs stay 0.
bool CountImageSet(const CpuImageDesc& desc, uint32_t flags, uint64_t* count, uint64_t* bytes) {
  *count = 0;
  *bytes = 0;
  uint64_t images = 0;
  uint64_t total = 0;
  if (desc.dimension == 2 || desc.dimension == 3) {
    if (desc.array_size == 0) return true;
    for (uint64_t item = 0; item < desc.array_size; ++item) {
      uint64_t w = desc.width, h = desc.height;
      for (uint64_t level = 0; level < desc.mip_levels; ++level) {
        uint64_t row = 0, slice = 0;
        if (FAILED(FormatPitch(static_cast<DXGI_FORMAT>(desc.format), w, h, &row, &slice, flags))) {
          return false;
        }
        ++images;
        total += slice;
        // Each level halves the sides, rounding down but not below 1: 5 x 3, then 2 x 1, then 1 x
        // 1.
        w = std::max<uint64_t>(1, w / 2);
        h = std::max<uint64_t>(1, h / 2);
      }
    }
  } else if (desc.dimension == 4) {
    if (desc.mip_levels == 0) return true;
    uint64_t w = desc.width, h = desc.height, d = desc.depth;
    for (uint64_t level = 0; level < desc.mip_levels; ++level) {
      uint64_t row = 0, slice = 0;
      if (FAILED(FormatPitch(static_cast<DXGI_FORMAT>(desc.format), w, h, &row, &slice, flags))) {
        return false;
      }
      // Depth shrinks with the levels too, so a depth of 4 with three levels gives 4 + 2 + 1 = 7
      // images.
      images += d;
      total += d * slice;
      w = std::max<uint64_t>(1, w / 2);
      h = std::max<uint64_t>(1, h / 2);
      d = std::max<uint64_t>(1, d / 2);
    }
  } else {
    return false;
  }
  *count = images;
  *bytes = total;
  return true;
}

// Cuts the pixel block into consecutive images and records an entry for each. In 1D and 2D the
// levels of one item lie together; in 3D the slices of one level do. CpuImage::Entry computes its
// indexes from this order, so a change here needs the same change there.
bool LayoutImageSet(uint8_t* pixels, uint64_t size, const CpuImageDesc& desc, uint32_t flags,
                    CpuImageEntry* entries, uint64_t count) {
  if (entries == nullptr) return false;
  uint8_t* cursor = pixels;
  uint8_t* const end = pixels + size;
  uint64_t index = 0;
  // Writes one entry and moves the cursor past its image. It returns false before writing when the
  // entries run out or the slice is larger than the bytes left, which ends the whole walk.
  const auto fill = [&](uint64_t w, uint64_t h) {
    if (index >= count) return false;
    uint64_t row = 0, slice = 0;
    if (FAILED(FormatPitch(static_cast<DXGI_FORMAT>(desc.format), w, h, &row, &slice, flags))) {
      return false;
    }
    if (slice > static_cast<uint64_t>(end - cursor)) return false;
    entries[index++] = {w, h, desc.format, row, slice, cursor};
    cursor += slice;
    return true;
  };
  if (desc.dimension == 2 || desc.dimension == 3) {
    // An empty set is a failure here, while CountImageSet reports it as zero images.
    if (desc.array_size == 0 || desc.mip_levels == 0) return false;
    for (uint64_t item = 0; item < desc.array_size; ++item) {
      uint64_t w = desc.width, h = desc.height;
      for (uint64_t level = 0; level < desc.mip_levels; ++level) {
        if (!fill(w, h)) return false;
        w = std::max<uint64_t>(1, w / 2);
        h = std::max<uint64_t>(1, h / 2);
      }
    }
    return true;
  }
  if (desc.dimension == 4) {
    if (desc.mip_levels == 0 || desc.depth == 0) return false;
    uint64_t w = desc.width, h = desc.height, d = desc.depth;
    for (uint64_t level = 0; level < desc.mip_levels; ++level) {
      for (uint64_t slice = 0; slice < d; ++slice) {
        if (!fill(w, h)) return false;
      }
      w = std::max<uint64_t>(1, w / 2);
      h = std::max<uint64_t>(1, h / 2);
      d = std::max<uint64_t>(1, d / 2);
    }
    return true;
  }
  return false;
}

// Closes the list, runs it on the queue and waits for the fence at most timeout.
HRESULT Submit(ID3D12CommandQueue* queue, ID3D12GraphicsCommandList* list, ID3D12Fence* fence,
               std::chrono::milliseconds timeout) {
  // A queue accepts only closed lists, and errors made while recording also show up in this
  // result.
  HRESULT hr = list->Close();
  if (FAILED(hr)) return hr;
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  // Both callers create the fence at 0, and the signal is queued behind the list, so a value of 1
  // means the copies are done. A fence used a second time would already be at 1 and end the wait
  // at once.
  hr = queue->Signal(fence, 1);
  if (FAILED(hr)) return hr;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Completion is tested before the deadline, so even a timeout of 0 succeeds when the work has
  // already finished.
  while (fence->GetCompletedValue() < 1) {
    if (std::chrono::steady_clock::now() >= deadline) return kHResultTimeout;
    SwitchToThread();
  }
  return S_OK;
}

// The per-subresource footprints, row sizes and row counts of one capture.
struct Footprints {
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts;
  std::vector<UINT64> row_sizes;
  std::vector<UINT> rows;
};

// The copy of every subresource into a read-back buffer, waited for at most timeout.
HRESULT CaptureToReadbackBuffer(ID3D12Device* device, ID3D12CommandQueue* queue,
                                ID3D12Resource* resource, const D3D12_RESOURCE_DESC& desc,
                                ComPtr<ID3D12Resource>* staging, Footprints* footprints,
                                uint32_t* planes, uint32_t* subresources,
                                D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after,
                                std::chrono::milliseconds timeout) {
  if (queue == nullptr || resource == nullptr) return E_INVALIDARG;
  *planes = FormatPlaneCount(device, desc.Format);
  if (*planes == 0) return E_INVALIDARG;
  if (*planes > 1 && IsDepthPlaneFormat(desc.Format)) return kHResultNotSupported;
  // For a 3D texture DepthOrArraySize is the depth, and its slices share one subresource, so it
  // must not multiply the count.
  const uint64_t items =
      desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize;
  // An array of 2 items with 3 levels and 2 planes has 2 * 3 * 2 = 12 subresources.
  const uint64_t count = items * desc.MipLevels * *planes;
  if (count > kMaxSubresources) return E_UNEXPECTED;
  *subresources = static_cast<uint32_t>(count);
  try {
    footprints->layouts.assign(count, {});
    footprints->row_sizes.assign(count, 0);
    footprints->rows.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  UINT64 total = 0;
  device->GetCopyableFootprints(&desc, 0, static_cast<UINT>(count), 0, footprints->layouts.data(),
                                footprints->rows.data(), footprints->row_sizes.data(), &total);
  D3D12_HEAP_PROPERTIES heap = {};
  // A resource in a read-back heap can be mapped as it is, so it becomes the staging resource with
  // no GPU work, and before and after play no part. The footprints are filled ahead of this return
  // because the caller reads them on both paths.
  if (SUCCEEDED(resource->GetHeapProperties(&heap, nullptr)) &&
      heap.Type == D3D12_HEAP_TYPE_READBACK) {
    *staging = resource;
    return S_OK;
  }
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  HRESULT hr =
      device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
  if (FAILED(hr)) return hr;
  hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                 IID_PPV_ARGS(&list));
  if (FAILED(hr)) return hr;
  hr = device->CreateFence(0, 0, IID_PPV_ARGS(&fence));
  if (FAILED(hr)) return hr;
  // The copy source holds a reference of its own, whether it is the caller's resource or a
  // resolved copy, so releasing it never releases the caller's.
  ComPtr<ID3D12Resource> source = resource;
  // A multisampled texture cannot be copied into a buffer directly, so its samples are first
  // resolved into a single-sample texture that takes over as the source.
  if (desc.SampleDesc.Count > 1) {
    const D3D12_HEAP_PROPERTIES local = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                         D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    D3D12_RESOURCE_DESC single = desc;
    // Multisampled textures can have a larger placement alignment than single-sample ones, so the
    // value copied from desc cannot be relied on.
    single.Alignment = 65536;
    single.SampleDesc = {1, 0};
    ComPtr<ID3D12Resource> resolved;
    hr = device->CreateCommittedResource(&local, D3D12_HEAP_FLAG_NONE, &single,
                                         D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                         IID_PPV_ARGS(&resolved));
    if (FAILED(hr)) return hr;
    DXGI_FORMAT format = desc.Format;
    // Resolving needs a typed format. The unorm map runs first and wins where both have an entry:
    // 33 becomes 35, which the float map leaves alone, while 39 passes the first map and becomes
    // 41. A format in neither map stays as it is.
    if (IsTypelessDxgiFormat(format, true)) format = TypelessToFloat(TypelessToUnorm(format));
    D3D12_FEATURE_DATA_FORMAT_SUPPORT support = {format, 0, 0};
    hr = device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof support);
    if (FAILED(hr)) return hr;
    if ((support.Support1 & D3D12_FORMAT_SUPPORT1_TEXTURE2D) == 0) return E_FAIL;
    for (uint32_t p = 0; p < *planes; ++p) {
      for (uint32_t a = 0; a < desc.DepthOrArraySize; ++a) {
        for (uint32_t m = 0; m < desc.MipLevels; ++m) {
          // single keeps the array size and level count of desc, so one index names the same
          // subresource on both sides.
          const UINT index = m + desc.MipLevels * (a + desc.DepthOrArraySize * p);
          list->ResolveSubresource(resolved.Get(), index, resource, index, format);
        }
      }
    }
    source = resolved;
  }
  const D3D12_HEAP_PROPERTIES readback = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  // D3D12 describes a buffer as a single row with one level and row-major layout; only the width
  // carries its size in bytes.
  D3D12_RESOURCE_DESC buffer = {};
  buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  buffer.Width = total;
  buffer.Height = 1;
  buffer.DepthOrArraySize = 1;
  buffer.MipLevels = 1;
  buffer.SampleDesc = {1, 0};
  buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> target;
  hr = device->CreateCommittedResource(&readback, D3D12_HEAP_FLAG_NONE, &buffer,
                                       D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                       IID_PPV_ARGS(&target));
  if (FAILED(hr)) return hr;
  RecordTransition(list.Get(), resource, before, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // Footprint i belongs to subresource i because the footprints were requested from subresource 0
  // on. Each footprint holds its offset in the buffer, so the destination coordinates stay 0.
  for (uint32_t i = 0; i < count; ++i) {
    D3D12_TEXTURE_COPY_LOCATION dst = {};
    dst.pResource = target.Get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = footprints->layouts[i];
    D3D12_TEXTURE_COPY_LOCATION src = {};
    src.pResource = source.Get();
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = i;
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
  // after is the state the caller wants next and need not be the one the resource arrived in.
  RecordTransition(list.Get(), resource, D3D12_RESOURCE_STATE_COPY_SOURCE, after);
  // staging is set only once this wait succeeds, so the caller does not map a buffer the GPU is
  // still filling.
  hr = Submit(queue, list.Get(), fence.Get(), timeout);
  if (FAILED(hr)) return hr;
  *staging = std::move(target);
  return S_OK;
}

}  // namespace

// Lays the host rows out in a staging buffer as GetCopyableFootprints asks, then records one copy
// for a buffer or one for each plane of a texture. The resource must arrive in the COMMON state
// and is returned to it. A row_pitch of 0 means that the host rows are packed.
HRESULT UploadTexture(ID3D12CommandQueue* queue, ID3D12Resource* resource, const void* data,
                      uint64_t size, uint64_t row_pitch, std::chrono::milliseconds timeout) {
  if (queue == nullptr || resource == nullptr || data == nullptr) return E_INVALIDARG;
  ComPtr<ID3D12Device> device;
  HRESULT hr = queue->GetDevice(IID_PPV_ARGS(&device));
  if (FAILED(hr)) return hr;
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  const bool buffer = desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
  // A buffer has no texture format to ask about, so it counts as one plane and shares the
  // footprint path below.
  const uint32_t planes = buffer ? 1 : FormatPlaneCount(device.Get(), desc.Format);
  if (planes == 0) return E_INVALIDARG;
  Footprints footprints;
  footprints.layouts.assign(planes, {});
  footprints.row_sizes.assign(planes, 0);
  footprints.rows.assign(planes, 0);
  UINT64 total = 0;
  device->GetCopyableFootprints(&desc, 0, planes, 0, footprints.layouts.data(),
                                footprints.rows.data(), footprints.row_sizes.data(), &total);
  // GetCopyableFootprints reports a description it cannot lay out by setting the total to the
  // maximum value, which would otherwise become the staging width.
  if (total == UINT64_MAX) return E_INVALIDARG;
  const D3D12_HEAP_PROPERTIES upload = {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  D3D12_RESOURCE_DESC staging_desc = {};
  staging_desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  staging_desc.Width = total;
  staging_desc.Height = 1;
  staging_desc.DepthOrArraySize = 1;
  staging_desc.MipLevels = 1;
  staging_desc.SampleDesc = {1, 0};
  staging_desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> staging;
  hr =
      device->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &staging_desc,
                                      D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&staging));
  if (FAILED(hr)) return hr;
  void* mapped = nullptr;
  hr = staging->Map(0, nullptr, &mapped);
  if (FAILED(hr)) return hr;
  // Host rows, plane after plane, each row only as far as the host memory reaches.
  const auto* source = static_cast<const uint8_t*>(data);
  uint64_t consumed = 0;
  for (uint32_t p = 0; p < planes; ++p) {
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& fp = footprints.layouts[p];
    const uint64_t pitch = row_pitch != 0 ? row_pitch : footprints.row_sizes[p];
    // Depth slices are handled as further rows, since in a footprint each slice starts right after
    // the last padded row of the one before.
    const uint64_t rows = uint64_t{footprints.rows[p]} * std::max(fp.Footprint.Depth, 1u);
    for (uint64_t r = 0; r < rows; ++r) {
      const uint64_t at = consumed + r * pitch;
      // With a size of 100 and a pitch of 40, rows start at 0, 40 and 80, and the third copies at
      // most 20 bytes. A fourth would start at 120 and ends the loop here, before size - at could
      // wrap.
      if (at >= size) break;
      std::memcpy(static_cast<uint8_t*>(mapped) + fp.Offset + r * fp.Footprint.RowPitch,
                  source + at, std::min<uint64_t>(footprints.row_sizes[p], size - at));
    }
    // Advances by the whole plane even if the loop ended early, so a later plane then starts past
    // size and copies nothing.
    consumed += rows * pitch;
  }
  staging->Unmap(0, nullptr);
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
  if (FAILED(hr)) return hr;
  hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                 IID_PPV_ARGS(&list));
  if (FAILED(hr)) return hr;
  hr = device->CreateFence(0, 0, IID_PPV_ARGS(&fence));
  if (FAILED(hr)) return hr;
  RecordTransition(list.Get(), resource, D3D12_RESOURCE_STATE_COMMON,
                   D3D12_RESOURCE_STATE_COPY_DEST);
  if (buffer) {
    list->CopyBufferRegion(resource, 0, staging.Get(), 0, desc.Width);
  } else {
    // With one level and one array item, plane p is subresource p, which is how the footprints
    // were requested above.
    for (uint32_t p = 0; p < planes; ++p) {
      D3D12_TEXTURE_COPY_LOCATION dst = {};
      dst.pResource = resource;
      dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      dst.SubresourceIndex = p;
      D3D12_TEXTURE_COPY_LOCATION src = {};
      src.pResource = staging.Get();
      src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      src.PlacedFootprint = footprints.layouts[p];
      list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
  }
  RecordTransition(list.Get(), resource, D3D12_RESOURCE_STATE_COPY_DEST,
                   D3D12_RESOURCE_STATE_COMMON);
  // D3D12 holds no references for submitted work, so the staging buffer, list and allocator must
  // outlive it; after a successful wait they can go out of scope.
  return Submit(queue, list.Get(), fence.Get(), timeout);
}

// Takes sides in texels and gives pitches in bytes. The outputs are written only on success, so a
// caller's values survive an unknown format.
HRESULT FormatPitch(DXGI_FORMAT format, uint64_t w, uint64_t h, uint64_t* row_pitch,
                    uint64_t* slice_pitch, uint32_t) {
  const auto f = static_cast<uint32_t>(format);
  uint64_t row = 0, slice = 0;
  if (In(f, 70, 72) || In(f, 79, 81)) {
    // Blocks cover 4 x 4 texels and take 8 bytes each, so 5 x 5 texels need 2 x 2 blocks: a row of
    // 16 and a slice of 32. The slice counts rows of blocks, not of texels.
    row = std::max<uint64_t>(1, CeilDiv(w, 4)) * 8;
    slice = row * std::max<uint64_t>(1, CeilDiv(h, 4));
  } else if (In(f, 73, 78) || In(f, 82, 84) || In(f, 94, 99)) {
    row = std::max<uint64_t>(1, CeilDiv(w, 4)) * 16;
    slice = row * std::max<uint64_t>(1, CeilDiv(h, 4));
  } else if (f == 68 || f == 69 || f == 107) {
    row = Even(w) * 2;
    slice = row * h;
  } else if (f == 108 || f == 109) {
    row = Even(w) * 4;
    slice = row * h;
  } else if (f == 103 || f == 106) {
    // The slice holds a full-height plane and then a half-height one with the same row pitch. For
    // 5 x 3 the row is 6 and the slice is 6 * (3 + 2) = 30.
    row = Even(w);
    slice = row * (h + CeilDiv(h, 2));
  } else if (f == 104 || f == 105 || In(f, 118, 120)) {
    row = Even(w) * 2;
    slice = row * (h + CeilDiv(h, 2));
  } else if (f == 110) {
    // The row is rounded up to a multiple of 4, and the slice has room for two planes of full
    // height: 6 x 2 gives a row of 8 and a slice of 32.
    row = (w + 3) / 4 * 4;
    slice = row * h * 2;
  } else if (f == 130) {
    row = Even(w);
    slice = row * h * 2;
  } else if (f == 131) {
    row = w;
    slice = w * (h + Even(h));
  } else if (f == 132) {
    row = w;
    slice = w * (h + 4 * (h / 2));
  } else if (const uint32_t bits = BitsPerTexel(f); bits != 0) {
    // Bits are rounded up to whole bytes: at 1 bit per texel, 10 texels take 2 bytes.
    row = CeilDiv(bits * w, 8);
    slice = row * h;
  } else {
    return E_INVALIDARG;
  }
  *row_pitch = row;
  *slice_pitch = slice;
  return S_OK;
}

// A null device and a failed query both give 0, so callers reject either with one test.
uint8_t FormatPlaneCount(ID3D12Device* device, DXGI_FORMAT format) {
  D3D12_FEATURE_DATA_FORMAT_INFO info = {format, 0};
  if (device == nullptr ||
      FAILED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_INFO, &info, sizeof info))) {
    return 0;
  }
  return info.PlaneCount;
}

namespace {
// Counts the full-size level and each halving until all sides are 1: 5 x 3 x 1 goes to 2 x 1 x 1
// and 1 x 1 x 1, so the length is 3.
uint64_t ChainLength(uint64_t w, uint64_t h, uint64_t d) {
  uint64_t length = 1;
  while (w > 1 || h > 1 || d > 1) {
    w = std::max<uint64_t>(1, w / 2);
    h = std::max<uint64_t>(1, h / 2);
    d = std::max<uint64_t>(1, d / 2);
    ++length;
  }
  return length;
}
// mips is both input and output: 0 asks for the full chain and is replaced by its length, while
// other values stay as they are and must not exceed that length.
bool CheckChain(uint64_t length, uint64_t* mips) {
  if (*mips == 1) return true;
  if (*mips == 0) {
    *mips = length;
    return true;
  }
  return *mips <= length;
}
}  // namespace

bool MipChainLength2D(uint64_t width, uint64_t height, uint64_t* mips) {
  return CheckChain(ChainLength(width, height, 1), mips);
}

bool MipChainLength3D(uint64_t width, uint64_t height, uint64_t depth, uint64_t* mips) {
  return CheckChain(ChainLength(width, height, depth), mips);
}

bool IsDepthPlaneFormat(DXGI_FORMAT format) {
  switch (static_cast<uint32_t>(format)) {
    case 19:
    case 20:
    case 21:
    case 22:
    case 40:
    case 44:
    case 45:
    case 46:
    case 47:
    case 55:
    case 118:
    case 119:
    case 120:
      return true;
    default:
      return false;
  }
}

// partial_typeless decides only the second group of values; the first group counts as typeless
// either way.
bool IsTypelessDxgiFormat(DXGI_FORMAT format, bool partial_typeless) {
  switch (static_cast<uint32_t>(format)) {
    case 1:
    case 5:
    case 9:
    case 15:
    case 19:
    case 23:
    case 27:
    case 33:
    case 39:
    case 44:
    case 48:
    case 53:
    case 60:
    case 70:
    case 73:
    case 76:
    case 79:
    case 82:
    case 90:
    case 92:
    case 94:
    case 97:
      return true;
    case 21:
    case 22:
    case 46:
    case 47:
    case 119:
    case 120:
      return partial_typeless;
    default:
      return false;
  }
}

DXGI_FORMAT TypelessToUnorm(DXGI_FORMAT format) {
  // A format without an entry is returned unchanged, which is what lets this map and the one in
  // TypelessToFloat be applied one after the other.
  constexpr uint32_t kMap[][2] = {{9, 11},  {23, 24}, {27, 28}, {33, 35}, {48, 49},
                                  {53, 56}, {60, 61}, {70, 71}, {73, 74}, {76, 77},
                                  {79, 80}, {82, 83}, {90, 87}, {92, 88}, {97, 98}};
  for (const auto& [from, to] : kMap) {
    if (static_cast<uint32_t>(format) == from) return static_cast<DXGI_FORMAT>(to);
  }
  return format;
}

DXGI_FORMAT TypelessToFloat(DXGI_FORMAT format) {
  constexpr uint32_t kMap[][2] = {{1, 2}, {5, 6}, {9, 10}, {15, 16}, {33, 34}, {39, 41}, {53, 54}};
  for (const auto& [from, to] : kMap) {
    if (static_cast<uint32_t>(format) == from) return static_cast<DXGI_FORMAT>(to);
  }
  return format;
}

// Checks the description before releasing anything, so one refused by these checks leaves the
// current image alone. A failure after Free has already lost it.
HRESULT CpuImage::Allocate(const CpuImageDesc& desc, uint32_t pitch_flags) {
  if (desc.format == 0 || desc.format > 190) return E_INVALIDARG;
  if (In(desc.format, 111, 114)) return kHResultNotSupported;
  // The level checks write to this copy, so a request for 0 levels is stored as the real count
  // that Entry and the layout need.
  CpuImageDesc checked = desc;
  // 2, 3 and 4 stand for 1D, 2D and 3D, the values ReadbackTexture sets for those resource
  // dimensions.
  switch (desc.dimension) {
    case 2:
      if (desc.width == 0 || desc.height != 1 || desc.depth != 1 || desc.array_size == 0 ||
          !MipChainLength2D(desc.width, 1, &checked.mip_levels)) {
        return E_INVALIDARG;
      }
      break;
    case 3:
      // A cube map keeps its six faces as array items, so the item count must be a multiple of 6.
      if (desc.width == 0 || desc.height == 0 || desc.depth != 1 || desc.array_size == 0 ||
          ((desc.flags & kCpuImageCubeMap) != 0 && desc.array_size % 6 != 0) ||
          !MipChainLength2D(desc.width, desc.height, &checked.mip_levels)) {
        return E_INVALIDARG;
      }
      break;
    case 4:
      if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.array_size != 1 ||
          !MipChainLength3D(desc.width, desc.height, desc.depth, &checked.mip_levels)) {
        return E_INVALIDARG;
      }
      break;
    default:
      return kHResultNotSupported;
  }
  Free();
  desc_ = checked;
  uint64_t count = 0, bytes = 0;
  if (!CountImageSet(desc_, pitch_flags, &count, &bytes)) return kHResultArithmeticOverflow;
  // The nothrow form returns null on failure, which the next test turns into an HRESULT.
  entries_.reset(new (std::nothrow) CpuImageEntry[count]());
  if (!entries_) return E_OUTOFMEMORY;
  // aligned_alloc expects a size that is a multiple of the alignment, so 100 bytes are requested
  // as 112. size_ keeps the exact count, and LayoutImageSet checks against that.
  pixels_ = static_cast<uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16));
  if (pixels_ == nullptr) {
    Free();
    return E_OUTOFMEMORY;
  }
  count_ = count;
  size_ = bytes;
  if (!LayoutImageSet(pixels_, size_, desc_, pitch_flags, entries_.get(), count_)) {
    Free();
    return E_FAIL;
  }
  return S_OK;
}

// Returns the image to its empty state. pixels_ comes from aligned_alloc, so std::free is its
// match, and setting it to null allows another call.
void CpuImage::Free() {
  count_ = 0;
  size_ = 0;
  entries_.reset();
  std::free(pixels_);
  pixels_ = nullptr;
  desc_ = {};
}

CpuImageEntry* CpuImage::Entry(uint64_t level, uint64_t item, uint64_t slice) {
  if (level >= desc_.mip_levels || !entries_) return nullptr;
  if (desc_.dimension == 2 || desc_.dimension == 3) {
    if (slice != 0 || item >= desc_.array_size) return nullptr;
    // With 3 levels, level 1 of item 2 is entry 2 * 3 + 1 = 7.
    return &entries_[item * desc_.mip_levels + level];
  }
  if (desc_.dimension == 4) {
    if (item != 0) return nullptr;
    uint64_t index = 0;
    uint64_t d = desc_.depth;
    // Skips the slices of the larger levels. For depth 4, level 1 and slice 1, four entries come
    // first, so the result is entry 5; d is then 2, the bound for slice at that level.
    for (uint64_t l = 0; l < level; ++l) {
      index += d;
      d = std::max<uint64_t>(1, d / 2);
    }
    if (slice >= d) return nullptr;
    return &entries_[index + slice];
  }
  return nullptr;
}

// The capture runs before Allocate, so a failed or timed-out GPU copy leaves the caller's image as
// it was.
HRESULT ReadbackTexture(ID3D12CommandQueue* queue, ID3D12Resource* resource, bool cube_map,
                        CpuImage& image, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after,
                        std::chrono::milliseconds timeout) {
  if (queue == nullptr || resource == nullptr) return E_INVALIDARG;
  ComPtr<ID3D12Device> device;
  HRESULT hr = queue->GetDevice(IID_PPV_ARGS(&device));
  if (FAILED(hr)) return hr;
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  ComPtr<ID3D12Resource> staging;
  Footprints footprints;
  uint32_t planes = 0, subresources = 0;
  hr = CaptureToReadbackBuffer(device.Get(), queue, resource, desc, &staging, &footprints, &planes,
                               &subresources, before, after, timeout);
  if (FAILED(hr)) return hr;
  if (footprints.layouts.empty() || planes == 0 || subresources == 0) return E_UNEXPECTED;
  CpuImageDesc target;
  target.format = desc.Format;
  target.mip_levels = desc.MipLevels;
  switch (desc.Dimension) {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      target = {desc.Width,
                1,
                1,
                desc.DepthOrArraySize,
                desc.MipLevels,
                0,
                0,
                static_cast<uint32_t>(desc.Format),
                2};
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
      target = {desc.Width,
                desc.Height,
                1,
                desc.DepthOrArraySize,
                desc.MipLevels,
                cube_map ? kCpuImageCubeMap : 0,
                0,
                static_cast<uint32_t>(desc.Format),
                3};
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      target = {desc.Width,
                desc.Height,
                desc.DepthOrArraySize,
                1,
                desc.MipLevels,
                0,
                0,
                static_cast<uint32_t>(desc.Format),
                4};
      break;
    default:
      return E_FAIL;
  }
  hr = image.Allocate(target, 0);
  if (FAILED(hr)) return hr;
  void* mapped = nullptr;
  // From here on a failure frees the image, so the caller is not left with pixels that were
  // allocated but not filled.
  if (FAILED(staging->Map(0, nullptr, &mapped))) {
    image.Free();
    return E_FAIL;
  }
  const uint32_t items =
      desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize;
  const auto f = static_cast<uint32_t>(desc.Format);
  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t a = 0; a < items; ++a) {
      for (uint32_t m = 0; m < desc.MipLevels; ++m) {
        // Levels run fastest, then items, then planes: with 3 levels and 2 items, the last level
        // of item 1 in plane 1 is 2 + 3 * (1 + 2 * 1) = 11. The footprints are stored in this
        // order.
        const uint32_t i = m + desc.MipLevels * (a + items * p);
        // An image has one entry for all its planes, so the place of a second plane is worked out
        // from that entry below.
        const CpuImageEntry* e = image.Entry(m, a, 0);
        if (e == nullptr || e->pixels == nullptr) {
          staging->Unmap(0, nullptr);
          image.Free();
          return e == nullptr ? E_FAIL : E_POINTER;
        }
        Plane dst = {e->pixels, e->row_pitch, e->height * e->row_pitch};
        // The second plane follows the full-height first one and keeps its row pitch: at height 4
        // and pitch 8 it starts at byte 32.
        if (p >= 1 && (f == 103 || f == 104 || f == 105 || In(f, 118, 120))) {
          dst.data += e->height * e->row_pitch;
          dst.slice_pitch = CeilDiv(e->height, 2) * e->row_pitch;
        } else if (p >= 1 && f == 110) {
          // This second plane keeps the full height but its rows are half as far apart, so a pitch
          // of 8 becomes 4.
          dst.data += e->height * e->row_pitch;
          dst.row_pitch = e->row_pitch / 2;
          dst.slice_pitch = e->height * dst.row_pitch;
        }
        const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& fp = footprints.layouts[i];
        const Plane src = {static_cast<uint8_t*>(mapped) + fp.Offset, fp.Footprint.RowPitch,
                           uint64_t{footprints.rows[i]} * fp.Footprint.RowPitch};
        CopyRows(dst, src, footprints.row_sizes[i], footprints.rows[i], fp.Footprint.Depth);
      }
    }
  }
  staging->Unmap(0, nullptr);
  return S_OK;
}

}  // namespace varkon
