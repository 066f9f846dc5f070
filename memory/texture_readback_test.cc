// Read-back of Direct3D 12 textures into host image sets: pitches per format, the image set's
// checks and layout, rows read back from textures the host cannot map, a resource already in
// a read-back heap, and a queue that never finishes.
#include "memory/texture_readback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/entry_points.h"
#include "platform/com/live_objects.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

// Each row gives a format, a size in pixels and the packed pitches worked out by hand, so partial
// bytes, blocks and pixel pairs all get rounded up. R1_UNORM at width 9 needs 9 bits, hence 2
// bytes; YUY2 at width 5 needs three pairs of 4 bytes, hence 12. In the planar formats the slice
// holds the chroma rows too: P010 at 4 x 4 has 4 + 2 rows of 8 bytes, which is 48.
TEST(FormatPitchTest, RowAndSlicePitchPerFormatFamily) {
  const struct {
    uint32_t format;
    uint64_t width, height, row, slice;
  } cases[] = {
      {28, 1280, 720, 5120, 3686400},   // R8G8B8A8_UNORM
      {61, 1000, 3, 1000, 3000},        // R8_UNORM
      {2, 3, 2, 48, 96},                // R32G32B32A32_FLOAT
      {6, 3, 2, 36, 72},                // R32G32B32_FLOAT
      {66, 9, 2, 2, 4},                 // R1_UNORM
      {71, 10, 6, 24, 48},              // BC1: 3 blocks a row, 2 block rows
      {77, 3, 3, 16, 16},               // BC3: one block
      {103, 1280, 720, 1280, 1382400},  // NV12
      {103, 5, 3, 6, 30},               // NV12 odd: even width, 3 + 2 rows
      {104, 4, 4, 8, 48},               // P010
      {107, 5, 2, 12, 24},              // YUY2
      {110, 5, 2, 8, 32},               // NV11
      {131, 4, 3, 4, 28},               // V208
      {132, 4, 3, 4, 28},               // V408
  };
  for (const auto& c : cases) {
    uint64_t row = 0, slice = 0;
    // Asserted, since after a failure the two pitches below would say nothing.
    ASSERT_EQ(FormatPitch(static_cast<DXGI_FORMAT>(c.format), c.width, c.height, &row, &slice),
              S_OK)
        << c.format;
    EXPECT_EQ(row, c.row) << c.format;
    EXPECT_EQ(slice, c.slice) << c.format;
  }
  uint64_t row = 0, slice = 0;
  EXPECT_EQ(FormatPitch(DXGI_FORMAT_UNKNOWN, 4, 4, &row, &slice), E_INVALIDARG);
}

TEST(CpuImageTest, ChecksDescriptionsAndLaysOutEveryImage) {
  CpuImage image;
  // The braces follow CpuImageDesc's field order: width, height, depth, array size, mip levels,
  // flags, flags2, format, dimension. A cube map needs six faces per cube, so 8 items are refused
  // while 12 make two cubes.
  CpuImageDesc cube = {16, 16, 1, 8, 1, kCpuImageCubeMap, 0, 28, 3};
  EXPECT_EQ(image.Allocate(cube), E_INVALIDARG);
  cube.array_size = 12;
  EXPECT_EQ(image.Allocate(cube), S_OK);
  EXPECT_EQ(image.count(), 12u);
  const CpuImageDesc unknown = {16, 16, 1, 1, 1, 0, 0, 0, 3};
  EXPECT_EQ(image.Allocate(unknown), E_INVALIDARG);
  // A format or dimension that the set cannot hold gives a different code from a malformed
  // description, which gives E_INVALIDARG.
  EXPECT_EQ(image.Allocate({4, 4, 1, 1, 1, 0, 0, 113, 3}), kHResultNotSupported);
  EXPECT_EQ(image.Allocate({4, 4, 1, 1, 1, 0, 0, 28, 9}), kHResultNotSupported);

  // A full chain: 11 levels for 1280 x 720, each half the last, packed one after another.
  ASSERT_EQ(image.Allocate({1280, 720, 1, 1, 0, 0, 0, 28, 3}), S_OK);
  // The 0 asked for is replaced by the resolved count: 1280, 640, 320, 160, 80, 40, 20, 10, 5, 2,
  // 1.
  EXPECT_EQ(image.desc().mip_levels, 11u);
  const CpuImageEntry* last = image.Entry(10, 0, 0);
  ASSERT_NE(last, nullptr);
  // The height gets to 1 one level before the width does and stays there instead of falling to 0.
  EXPECT_EQ(last->width, 1u);
  EXPECT_EQ(last->height, 1u);
  // The last image ends exactly where the block ends, so size() counts no tail padding.
  EXPECT_EQ(last->pixels + last->slice_pitch, image.pixels() + image.size());
  EXPECT_EQ(image.Entry(11, 0, 0), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.pixels()) % 16, 0u);

  // A volume: each level's depth slices, the depth halving.
  ASSERT_EQ(image.Allocate({8, 8, 4, 1, 2, 0, 0, 61, 4}), S_OK);
  // Four slices at level 0 and two at level 1.
  EXPECT_EQ(image.count(), 6u);
  ASSERT_NE(image.Entry(1, 0, 1), nullptr);
  EXPECT_EQ(image.Entry(1, 0, 2), nullptr);
  // Level 0 takes four slices of 8 x 8 one-byte pixels, 64 bytes each; slice 1 of level 1 then
  // lies one 4 x 4 slice of 16 bytes further on, at byte 272.
  EXPECT_EQ(image.Entry(1, 0, 1)->pixels, image.Entry(0, 0, 0)->pixels + 4 * 64 + 16);
  // A volume cannot also be an array.
  EXPECT_EQ(image.Allocate({8, 8, 4, 2, 1, 0, 0, 61, 4}), E_INVALIDARG);
}

class ReadbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the fixture creates anything, so TearDown can tell whether a test left an
    // object alive.
    live_ = platform::LiveObjectsTotal();
    platform::ResetEntryPoints();
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device_)), S_OK);
    const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0,
                                           D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device_->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue_)), S_OK);
  }
  void TearDown() override {
    // The stall is switched by a free function, not on one queue, so it is lifted here even when a
    // test stopped early.
    platform::StallD3D12Queues(false);
    // The fixture's own references go first, or they would be counted as live below.
    queue_.Reset();
    device_.Reset();
    EXPECT_EQ(platform::LiveObjectsTotal(), live_);
  }
  // A texture on a device heap, filled through the stand-in's bytes with a pattern.
  ComPtr<ID3D12Resource> Texture(
      UINT64 width, UINT height, DXGI_FORMAT format, D3D12_HEAP_TYPE heap = D3D12_HEAP_TYPE_DEFAULT,
      D3D12_RESOURCE_DIMENSION dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = dimension;
    desc.Width = width;
    desc.Height = dimension == D3D12_RESOURCE_DIMENSION_BUFFER ? 1 : height;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    const D3D12_HEAP_PROPERTIES properties = {heap, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                              D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    ComPtr<ID3D12Resource> resource;
    EXPECT_EQ(device_->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COMMON, nullptr,
                                               IID_PPV_ARGS(&resource)),
              S_OK);
    auto* own = dynamic_cast<platform::D3D12Resource*>(resource.Get());
    for (size_t i = 0; i < own->memory()->size(); ++i) {
      // i * 13 alone repeats every 256 bytes, which would hide a row read from a wrong multiple of
      // 256. The added i >> 8 tells them apart: byte 0 holds 0 and byte 256 holds 1.
      own->bytes()[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    }
    return resource;
  }
  // COM has no getter for the count; Release returns the new one, and the pair leaves it
  // unchanged.
  static ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }

  ComPtr<ID3D12Device> device_;
  ComPtr<ID3D12CommandQueue> queue_;
  int64_t live_ = 0;
};

TEST_F(ReadbackTest, RowsComeOutPackedFromTheFootprint) {
  const struct {
    const char* name;
    UINT64 width;
    UINT height;
    DXGI_FORMAT format;
    uint64_t row_pitch;
    uint64_t slice_pitch;
  } cases[] = {
      {"rgba", 1280, 720, DXGI_FORMAT_R8G8B8A8_UNORM, 5120, 3686400},
      {"l of 1000", 1000, 4, DXGI_FORMAT_R8_UNORM, 1000, 4000},
      {"nv12", 1280, 720, DXGI_FORMAT_NV12, 1280, 1382400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ID3D12Resource> texture = Texture(c.width, c.height, c.format);
    // Compared again after the read-back, which must keep no reference to the texture.
    const ULONG references = References(texture.Get());
    CpuImage image;
    ASSERT_EQ(ReadbackTexture(queue_.Get(), texture.Get(), false, image,
                              D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COMMON),
              S_OK);
    EXPECT_EQ(References(texture.Get()), references);
    ASSERT_EQ(image.count(), 1u);
    const CpuImageEntry* e = image.Entry(0, 0, 0);
    EXPECT_EQ(e->row_pitch, c.row_pitch);
    EXPECT_EQ(e->slice_pitch, c.slice_pitch);
    // Every row equals the texture's row at its footprint.
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    // Each plane of NV12 is a subresource with its own footprint.
    const UINT planes = c.format == DXGI_FORMAT_NV12 ? 2 : 1;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp[2] = {};
    UINT rows[2] = {};
    UINT64 sizes[2] = {};
    // sizes receives the bytes of a row without padding, while Footprint.RowPitch includes it: a
    // row of 1000 bytes is 1024 apart.
    device_->GetCopyableFootprints(&desc, 0, planes, 0, fp, rows, sizes, nullptr);
    const uint8_t* bytes = dynamic_cast<platform::D3D12Resource*>(texture.Get())->bytes();
    const uint8_t* out = image.pixels();
    for (UINT p = 0; p < planes; ++p) {
      for (UINT r = 0; r < rows[p]; ++r) {
        ASSERT_EQ(0,
                  std::memcmp(out, bytes + fp[p].Offset + r * fp[p].Footprint.RowPitch, sizes[p]))
            << "plane " << p << " row " << r;
        // The output advances by the unpadded size, so any padding copied into the image would
        // shift the next row and fail its comparison.
        out += sizes[p];
      }
    }
    EXPECT_EQ(out, image.pixels() + image.size());
  }
}

TEST_F(ReadbackTest, ReadbackHeapResourcesAreReadWithoutGpuWork) {
  ComPtr<ID3D12Resource> buffer = Texture(256, 1, DXGI_FORMAT_R8_UNORM, D3D12_HEAP_TYPE_READBACK,
                                          D3D12_RESOURCE_DIMENSION_BUFFER);
  // The count of calls so far; finding it unchanged afterwards shows that no command list was
  // created.
  const int64_t lists = platform::EntryPointCalls("ID3D12Device::CreateCommandList");
  CpuImage image;
  // Filled beforehand, so that the refused read-back has a set it could wrongly clear.
  ASSERT_EQ(image.Allocate({4, 4, 1, 1, 1, 0, 0, 28, 3}), S_OK);
  // A buffer cannot fill an image set: refused after the capture, the set left as it was.
  EXPECT_EQ(ReadbackTexture(queue_.Get(), buffer.Get(), false, image, D3D12_RESOURCE_STATE_COMMON,
                            D3D12_RESOURCE_STATE_COMMON),
            E_FAIL);
  EXPECT_EQ(image.count(), 1u);
  EXPECT_EQ(platform::EntryPointCalls("ID3D12Device::CreateCommandList"), lists);
  // The queue is required even for a resource that needs no GPU copy.
  EXPECT_EQ(ReadbackTexture(nullptr, buffer.Get(), false, image, D3D12_RESOURCE_STATE_COMMON,
                            D3D12_RESOURCE_STATE_COMMON),
            E_INVALIDARG);
}

TEST_F(ReadbackTest, AHungQueueFailsTheReadbackInsteadOfWaitingForEver) {
  ComPtr<ID3D12Resource> texture = Texture(64, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  const ULONG references = References(texture.Get());
  // Stalled only once the texture exists, so the read-back is what meets the hung queue.
  platform::StallD3D12Queues(true);
  CpuImage image;
  // 20 ms in place of the default 5000 keeps the test short.
  EXPECT_EQ(ReadbackTexture(queue_.Get(), texture.Get(), false, image, D3D12_RESOURCE_STATE_COMMON,
                            D3D12_RESOURCE_STATE_COMMON, std::chrono::milliseconds(20)),
            kHResultTimeout);
  // The timeout path must drop its references too, and it leaves the image unallocated.
  EXPECT_EQ(References(texture.Get()), references);
  EXPECT_EQ(image.count(), 0u);
}

}  // namespace
}  // namespace varkon
