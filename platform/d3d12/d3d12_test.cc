// Stand-in Direct3D 12 devices: the adapter's unified-memory report and direct queues.
#include <gtest/gtest.h>

#include "platform/com/entry_points.h"
#include "platform/com/live_objects.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/dxgi/adapters.h"
#include "platform/handle/handleapi.h"
#include "platform/memory/memoryapi.h"

#include <cstring>
#include <vector>

namespace varkon::platform {
namespace {

using Microsoft::WRL::ComPtr;

// Exercises the devices through their public interfaces: what they report about the adapter, which
// requests they refuse, how footprints are laid out, and how bytes travel from an upload buffer
// through a texture to a read-back buffer. Architecture swaps in a single adapter with the given
// unified-memory setting, queries a new device and restores the adapters. The fixture holds a
// device for the resource tests and compares the count of live objects before and after, so a test
// that keeps a reference fails in TearDown.
D3D12_FEATURE_DATA_ARCHITECTURE1 Architecture(bool uma) {
  AdapterConfig adapter = DefaultAdapters()[0];
  adapter.uma = uma;
  SetAdapters({adapter});
  ComPtr<ID3D12Device> device;
  // Null picks the first adapter, which is the one set above. EXPECT is used rather than ASSERT,
  // because ASSERT returns without a value and this function returns a record.
  EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  D3D12_FEATURE_DATA_ARCHITECTURE1 data = {};
  EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &data, sizeof data), S_OK);
  // The adapter list is shared by the tests, so it goes back to the defaults before the next one
  // runs.
  ResetAdapters();
  return data;
}

TEST(D3D12DeviceTest, ArchitectureReportsTheAdaptersUnifiedMemory) {
  const D3D12_FEATURE_DATA_ARCHITECTURE1 uma = Architecture(true);
  EXPECT_TRUE(uma.UMA);
  EXPECT_TRUE(uma.CacheCoherentUMA);
  const D3D12_FEATURE_DATA_ARCHITECTURE1 discrete = Architecture(false);
  EXPECT_FALSE(discrete.UMA);
  EXPECT_FALSE(discrete.CacheCoherentUMA);
}

TEST(D3D12DeviceTest, ArchitectureOfAnotherNodeOrSizeIsRefused) {
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  D3D12_FEATURE_DATA_ARCHITECTURE1 data = {};
  data.NodeIndex = 1;
  EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &data, sizeof data),
            E_INVALIDARG);
  // Back to a valid node, so that the size of 4 is the one thing left to refuse.
  data.NodeIndex = 0;
  EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &data, 4), E_INVALIDARG);
}

TEST(D3D12DeviceTest, QueueKeepsItsDeviceAndDescription) {
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_COMPUTE, 0,
                                         D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_EQ(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), S_OK);
  EXPECT_EQ(queue->GetDesc().Type, D3D12_COMMAND_LIST_TYPE_COMPUTE);
  device.Reset();
  // The queue's own reference keeps the device alive after the test's pointer is gone.
  EXPECT_EQ(LiveObjects("ID3D12Device"), 1);
  ComPtr<ID3D12Device> back;
  ASSERT_EQ(queue->GetDevice(IID_PPV_ARGS(&back)), S_OK);
  EXPECT_TRUE(back);
  // This pointer holds a device reference too and would otherwise leave the count at 1.
  back.Reset();
  queue.Reset();
  EXPECT_EQ(LiveObjects("ID3D12Device"), 0);
  EXPECT_EQ(LiveObjects("ID3D12CommandQueue"), 0);
}

TEST(D3D12DeviceTest, BundleQueuesAreRefused) {
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_BUNDLE, 0,
                                         D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  EXPECT_EQ(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), E_INVALIDARG);
  EXPECT_FALSE(queue);
}

// One mip level is what CopyableFootprints can lay out; Alignment and Flags stay zero from the
// initialiser.
D3D12_RESOURCE_DESC Texture2D(UINT64 width, UINT height, DXGI_FORMAT format) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = width;
  d.Height = height;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.Format = format;
  d.SampleDesc = {1, 0};
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return d;
}

// Format stays DXGI_FORMAT_UNKNOWN, which is zero, as a buffer has no texel format. Width carries
// the byte count.
D3D12_RESOURCE_DESC Buffer(UINT64 bytes) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = bytes;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.SampleDesc = {1, 0};
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return d;
}

class D3D12ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the fixture's device exists, so TearDown compares with this baseline rather
    // than with zero.
    live_ = LiveObjectsTotal();
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device_)), S_OK);
    // As is a QueryInterface, so device_ and device3_ are two references to one object.
    ASSERT_EQ(device_.As(&device3_), S_OK);
  }
  void TearDown() override {
    // The stall switch affects all queues and outlives a test, so it is cleared here even when a
    // test ends early.
    StallD3D12Queues(false);
    // Both references must go before the count; the members would otherwise be released only with
    // the fixture, after TearDown.
    device3_.Reset();
    device_.Reset();
    EXPECT_EQ(LiveObjectsTotal(), live_);
  }
  ComPtr<ID3D12Device> device_;
  ComPtr<ID3D12Device3> device3_;
  int64_t live_ = 0;
};

// Row pitch is the row size rounded up to 256, so 5120 stays and 1000 becomes 1024. The total
// leaves out padding after the last row: 1024 * 3 + 1000 = 4072 for the 1000x4 case. In NV12 the
// chroma has half the rows and 500 two-byte pairs, again 1000 bytes a row, and ends at 6144 + 2048
// + 1000 = 9192.
TEST_F(D3D12ResourceTest, FootprintsAlignRowsAndPlacePlanes) {
  const struct {
    const char* name;
    D3D12_RESOURCE_DESC desc;
    std::vector<UINT64> offsets;
    std::vector<UINT> pitches;
    std::vector<UINT> rows;
    std::vector<UINT64> row_sizes;
    std::vector<DXGI_FORMAT> formats;
    UINT64 total;
  } cases[] = {
      {"rgba 1280x720",
       Texture2D(1280, 720, DXGI_FORMAT_R8G8B8A8_UNORM),
       {0},
       {5120},
       {720},
       {5120},
       {DXGI_FORMAT_R8G8B8A8_UNORM},
       5120ull * 720},
      {"l 1000x4",
       Texture2D(1000, 4, DXGI_FORMAT_R8_UNORM),
       {0},
       {1024},
       {4},
       {1000},
       {DXGI_FORMAT_R8_UNORM},
       1024 * 3 + 1000},
      {"nv12 1000x6",
       Texture2D(1000, 6, DXGI_FORMAT_NV12),
       {0, 6144},
       {1024, 1024},
       {6, 3},
       {1000, 1000},
       {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8G8_TYPELESS},
       6144 + 1024 * 2 + 1000},
      {"buffer", Buffer(100), {0}, {256}, {1}, {100}, {DXGI_FORMAT_UNKNOWN}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list has one entry for each subresource, so its size gives the count to ask for: 2 for
    // NV12, 1 otherwise.
    const size_t n = c.offsets.size();
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts(n);
    std::vector<UINT> rows(n);
    std::vector<UINT64> sizes(n);
    UINT64 total = 0;
    device_->GetCopyableFootprints(&c.desc, 0, static_cast<UINT>(n), 0, layouts.data(), rows.data(),
                                   sizes.data(), &total);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(layouts[i].Offset, c.offsets[i]) << i;
      EXPECT_EQ(layouts[i].Footprint.RowPitch, c.pitches[i]) << i;
      EXPECT_EQ(layouts[i].Footprint.Format, c.formats[i]) << i;
      EXPECT_EQ(rows[i], c.rows[i]) << i;
      EXPECT_EQ(sizes[i], c.row_sizes[i]) << i;
    }
    EXPECT_EQ(total, c.total);
  }
}

TEST_F(D3D12ResourceTest, HeapOverAHostBlockIsThatBlocksPages) {
  void* block = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  {
    // The inner scope releases heap and texture before the block is freed below.
    ComPtr<ID3D12Heap> heap;
    ASSERT_EQ(device3_->OpenExistingHeapFromAddress(block, IID_PPV_ARGS(&heap)), S_OK);
    EXPECT_EQ(heap->GetDesc().SizeInBytes, 65536u);
    const D3D12_RESOURCE_DESC desc = Texture2D(64, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D12Resource> texture;
    ASSERT_EQ(device_->CreatePlacedResource(heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON,
                                            nullptr, IID_PPV_ARGS(&texture)),
              S_OK);
    // A row is 64 * 4 = 256 bytes with no padding, so this fills row 0 exactly; byte 255 is its
    // last and byte 256 the first of row 1.
    std::memset(block, 0x5A, 256);
    void* mapped = nullptr;
    // Allowed here because a heap over host memory is custom and write-back, thus visible to the
    // CPU.
    ASSERT_EQ(texture->Map(0, nullptr, &mapped), S_OK);
    EXPECT_EQ(static_cast<uint8_t*>(mapped)[255], 0x5A);
    static_cast<uint8_t*>(mapped)[256] = 0xA5;
    texture->Unmap(0, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(block)[256], 0xA5);
    // The heap can be shared; a placed texture larger than the heap cannot be made.
    HANDLE handle = nullptr;
    ASSERT_EQ(device_->CreateSharedHandle(heap.Get(), nullptr, GENERIC_ALL, nullptr, &handle),
              S_OK);
    EXPECT_TRUE(CloseHandle(handle));
    // 4096 * 4 bytes * 8 rows = 131072 bytes, twice the 65536 of the heap.
    const D3D12_RESOURCE_DESC large = Texture2D(4096, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    ComPtr<ID3D12Resource> none;
    EXPECT_EQ(device_->CreatePlacedResource(heap.Get(), 0, &large, D3D12_RESOURCE_STATE_COMMON,
                                            nullptr, IID_PPV_ARGS(&none)),
              E_INVALIDARG);
  }
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  ComPtr<ID3D12Heap> heap;
  // The address no longer belongs to an allocated block, so no heap can be made over it.
  EXPECT_EQ(device3_->OpenExistingHeapFromAddress(block, IID_PPV_ARGS(&heap)), E_INVALIDARG);
}

TEST_F(D3D12ResourceTest, DeviceHeapsNeitherMapNorShareWithoutTheFlag) {
  // DEFAULT memory is not CPU-visible and the flags lack D3D12_HEAP_FLAG_SHARED, which sets up
  // both refusals below.
  const D3D12_HEAP_DESC heap_desc = {
      65536,
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0},
      0,
      D3D12_HEAP_FLAG_CREATE_NOT_ZEROED};
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device_->CreateHeap(&heap_desc, IID_PPV_ARGS(&heap)), S_OK);
  const D3D12_RESOURCE_DESC desc = Texture2D(16, 4, DXGI_FORMAT_R8_UNORM);
  ComPtr<ID3D12Resource> texture;
  ASSERT_EQ(device_->CreatePlacedResource(heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON,
                                          nullptr, IID_PPV_ARGS(&texture)),
            S_OK);
  void* mapped = nullptr;
  EXPECT_EQ(texture->Map(0, nullptr, &mapped), E_INVALIDARG);
  HANDLE handle = nullptr;
  EXPECT_EQ(device_->CreateSharedHandle(heap.Get(), nullptr, GENERIC_ALL, nullptr, &handle),
            E_INVALIDARG);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(D3D12ResourceTest, ListsCopyIntoReadbackBuffersWhenExecutedAndFencesFollow) {
  const D3D12_HEAP_PROPERTIES upload = {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  const D3D12_HEAP_PROPERTIES readback = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  const D3D12_HEAP_PROPERTIES local = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                       D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  // Rows of 8 bytes at a pitch of 256 need 256 * 2 + 8 = 520 bytes, which fits the 1024-byte
  // buffers.
  const D3D12_RESOURCE_DESC texture_desc = Texture2D(8, 3, DXGI_FORMAT_R8_UNORM);
  ComPtr<ID3D12Resource> source, texture, target;
  const D3D12_RESOURCE_DESC buffer = Buffer(1024);
  ASSERT_EQ(
      device_->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &buffer,
                                       D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&source)),
      S_OK);
  ASSERT_EQ(device_->CreateCommittedResource(&local, D3D12_HEAP_FLAG_NONE, &texture_desc,
                                             D3D12_RESOURCE_STATE_COMMON, nullptr,
                                             IID_PPV_ARGS(&texture)),
            S_OK);
  ASSERT_EQ(device_->CreateCommittedResource(&readback, D3D12_HEAP_FLAG_NONE, &buffer,
                                             D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                             IID_PPV_ARGS(&target)),
            S_OK);
  uint8_t* up = nullptr;
  ASSERT_EQ(source->Map(0, nullptr, reinterpret_cast<void**>(&up)), S_OK);
  for (int i = 0; i < 1024; ++i) up[i] = static_cast<uint8_t>(i);
  source->Unmap(0, nullptr);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  device_->GetCopyableFootprints(&texture_desc, 0, 1, 0, &footprint, nullptr, nullptr, nullptr);

  const D3D12_COMMAND_QUEUE_DESC queue_desc = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0,
                                               D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  ASSERT_EQ(device_->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&queue)), S_OK);
  ASSERT_EQ(
      device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
      S_OK);
  ASSERT_EQ(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                       IID_PPV_ARGS(&list)),
            S_OK);
  ASSERT_EQ(device_->CreateFence(0, 0, IID_PPV_ARGS(&fence)), S_OK);
  D3D12_TEXTURE_COPY_LOCATION placed = {};
  placed.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  placed.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION sub = {};
  sub.pResource = texture.Get();
  sub.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  sub.SubresourceIndex = 0;
  placed.pResource = source.Get();
  list->CopyTextureRegion(&sub, 0, 0, 0, &placed, nullptr);
  // The location is changed after the first copy was recorded, and the list runs later, so
  // CopyTextureRegion has to keep its values, not the pointer to it.
  placed.pResource = target.Get();
  list->CopyTextureRegion(&placed, 0, 0, 0, &sub, nullptr);
  ASSERT_EQ(list->Close(), S_OK);
  uint8_t* down = nullptr;
  // Stays mapped across the execution; the copy writes the same memory, so down shows the result
  // without a second Map.
  ASSERT_EQ(target->Map(0, nullptr, reinterpret_cast<void**>(&down)), S_OK);
  EXPECT_EQ(down[256], 0);  // nothing runs before the list is executed
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // Comes after ExecuteCommandLists, so reaching 1 means that the copies are done.
  ASSERT_EQ(queue->Signal(fence.Get(), 1), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(0, std::memcmp(down + row * 256, up + row * 256, 8)) << row;
  }
  target->Unmap(0, nullptr);
  // A stalled queue never reaches the value.
  StallD3D12Queues(true);
  // The call still succeeds while stalled, so a caller notices the hang only because the value
  // stays at 1.
  ASSERT_EQ(queue->Signal(fence.Get(), 2), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
}

}  // namespace
}  // namespace varkon::platform
