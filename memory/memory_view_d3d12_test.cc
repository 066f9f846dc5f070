// The Direct3D 12 view over the stand-in device: heaps on unified memory and off it, the kinds
// and pitch records, host locks that map, share the CPU view's buffer or read back, the
// refused write lock, attached heaps, the Direct3D 11 import and shared handles.
#include "memory/memory_view_d3d12.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"
#include "memory/testing/view_test.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/dxgi/adapters.h"
#include "platform/handle/handleapi.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::SizeIs;
using testing::Object;
using testing::Pattern;
using testing::ReadOwn;
using testing::WriteOwn;

// Each test picks its adapter through UseAdapter before it asks for a view, because whether memory
// is unified decides where the heap lies and what the host can map. Views asked for on one object
// then share or copy its memory, and the tests tell which by comparing pointers, bytes, sharing
// flags and logged lines.
class MemoryViewD3D12Test : public testing::ViewTest {
 protected:
  // Replaces the adapter list with a single copy of the first default adapter, so that unified
  // memory is the only property in which two tests' devices differ.
  void UseAdapter(bool uma) {
    platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
    adapter.uma = uma;
    platform::SetAdapters({adapter});
  }
  template <typename T>
  std::shared_ptr<T> View(const std::shared_ptr<MemoryObject>& object) {
    return getView<T>(context(), object);
  }
  // The stand-in resource behind the view, whose bytes a test may read and write.
  static platform::D3D12Resource* StandIn(MemoryViewD3D12& view) {
    // A void pointer must first go back to the interface type it was made from; only then can the
    // dynamic cast find the derived object, even if its base lies at an offset. The result is
    // borrowed and carries no reference.
    return dynamic_cast<platform::D3D12Resource*>(
        static_cast<ID3D12Resource*>(view.NativeHandle()));
  }
};

TEST_F(MemoryViewD3D12Test, UsmObjectsShareTheCpuViewsBufferOnUnifiedMemory) {
  UseAdapter(true);
  const auto object = Object({16, 256}, MemoryFormat::kRgba);
  // Set before the first view is asked for, since the choice of host memory is made when the view
  // allocates. Here the Direct3D 12 view comes first and the CPU view joins it.
  object->usm = true;
  const auto view = View<MemoryViewD3D12>(object);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsUma());
  const auto cpu = View<MemoryViewCPU>(object);
  EXPECT_TRUE(view->IsSharedWith(DeviceType::kCpu));
  EXPECT_TRUE(cpu->IsSharedWith(DeviceType::kD3d12));
  EXPECT_THAT(log_.Matching("heap flags=[shared,shared cross adapter]"), SizeIs(1));
  StatusOr<Memory> locked = view->LockND(true);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked->data, cpu->NativeHandle());
  // 16 rows of 256 four-byte pixels take 1024 bytes each, already a multiple of the 256-byte pitch
  // alignment, so packed rows and the texture's rows coincide and one memcmp covers the whole
  // frame.
  const std::vector<uint8_t> frame = Pattern(16 * 1024, 1);
  std::memcpy(locked->data, frame.data(), frame.size());
  ASSERT_TRUE(view->Unlock(*locked).ok());
  // The placed texture addresses the same pages.
  EXPECT_EQ(0, std::memcmp(StandIn(*view)->bytes(), frame.data(), frame.size()));
  EXPECT_TRUE(log_.Matching("memory sync: from d3d12 to cpu").empty());
  EXPECT_EQ(ReadOwn(*cpu, frame.size()), frame);
}

TEST_F(MemoryViewD3D12Test, KindsAndPitchRecordsFollowTheLayoutAndFootprint) {
  UseAdapter(true);
  // Pitches round up to 256 bytes, but the total leaves the last row unpadded. The NCHW case is a
  // single row of 3 * 10 * 20 * 4 = 2400 bytes, hence a pitch of 2560 for both row and slice. A
  // width of 1280 is 5 * 256 and stays as it is; 1000 becomes 1024, with a slice of 4 * 1024 =
  // 4096 and a total of 3 * 1024 + 1000 = 4072.
  const struct {
    Shape shape;
    MemoryFormat format;
    MemoryLayout layout;
    uint32_t kind;
    Shape pitch;
  } cases[] = {
      {{1, 3, 10, 20}, MemoryFormat::kFloat32, MemoryLayout::kNchw, MemoryViewD3D12::kBuffer,
       {2560, 2560, 2400}},
      {{720, 1280}, MemoryFormat::kL, MemoryLayout::kHw, MemoryViewD3D12::kTexture2D,
       {1280, 720 * 1280, 1280 * 719 + 1280}},
      {{4, 1000}, MemoryFormat::kL, MemoryLayout::kHw, MemoryViewD3D12::kTexture2D,
       {1024, 4096, 1024 * 3 + 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    const auto object = Object(c.shape, c.format, c.layout);
    const auto view = View<MemoryViewD3D12>(object);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetResourceKind(), c.kind);
    EXPECT_EQ(view->GetPitchRecord(), c.pitch);
    EXPECT_EQ(view->GetPitch(), std::make_pair(c.pitch[0], c.pitch[1]));
    // Allocating again with a resource in place changes nothing.
    void* resource = view->NativeHandle();
    ASSERT_TRUE(view->Allocate().ok());
    EXPECT_EQ(view->NativeHandle(), resource);
  }
}

TEST_F(MemoryViewD3D12Test, DeviceHeapsReadBackAndRefuseWrites) {
  UseAdapter(false);
  // A frame whose rows are not a multiple of the footprint's pitch.
  const auto object = Object({4, 1000}, MemoryFormat::kL);
  // The same request as on unified memory, yet no buffer is shared with the CPU view: the adapter
  // decides first.
  object->usm = true;
  const auto view = View<MemoryViewD3D12>(object);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->IsUma());
  EXPECT_THAT(log_.Matching("Adapter is not UMA architecture, performance may be reduced"),
              SizeIs(1));
  EXPECT_FALSE(view->IsSharedWith(DeviceType::kCpu));
  EXPECT_THAT(log_.Matching("heap flags=[create not zeroed]"), SizeIs(1));
  // Rows written on the device at the footprint's pitch.
  const std::vector<uint8_t> rows = Pattern(4 * 1024, 2);
  // Stops at 4072 bytes, the footprint's total, because the last row has no padding after it.
  std::memcpy(StandIn(*view)->bytes(), rows.data(), 1024 * 3 + 1000);
  StatusOr<Memory> locked = view->LockND(false);
  ASSERT_TRUE(locked.ok()) << locked.status();
  // The read-back's own pitch, so the frame comes out straight.
  EXPECT_EQ(locked->strides, Shape({1000, 4000}));
  for (int y = 0; y < 4; ++y) {
    // Row 2, for example, starts at byte 2000 in the lock and at byte 2048 in the resource.
    EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(locked->data) + y * 1000,
                             rows.data() + y * 1024, 1000))
        << y;
  }
  ASSERT_TRUE(view->Unlock(*locked).ok());
  const StatusOr<Memory> packed = view->Lock(false);
  ASSERT_TRUE(packed.ok()) << packed.status();
  EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(packed->data) + 1000, rows.data() + 1024, 1000));
  ASSERT_TRUE(view->Unlock(*packed).ok());

  // Device memory can be read through a copy, but a write lock needs a mapping, so it fails while
  // read locks on the same view succeed.
  EXPECT_EQ(view->LockND(true).status().code(), -14);
  EXPECT_THAT(log_.Matching("varkon::MemoryViewD3D12::MemoryViewImpl::Writelock"), SizeIs(1));
  EXPECT_EQ(view->unlock(nullptr).code(), -14);
  // This heap was created without the shared flag, which Direct3D 12 requires before it gives out
  // an NT handle.
  EXPECT_EQ(view->CreateSharedNTHandle(), nullptr);
  EXPECT_THAT(log_.Matching("Commited resource or heap should create with D3D12_HEAP_FLAG_SHARED."),
              SizeIs(1));
}

TEST_F(MemoryViewD3D12Test, AllocationOverTheCpuBufferKeepsNewerDataOfAnotherView) {
  UseAdapter(true);
  const auto object = Object({8, 256}, MemoryFormat::kL);
  // The CPU view has to exist first: the object does not set usm, and it is this view's buffer
  // that the later heap is laid over.
  const auto cpu = View<MemoryViewCPU>(object);
  const auto l0 = View<MemoryViewL0>(object);
  const std::vector<uint8_t> frame = Pattern(8 * 256, 3);
  WriteOwn(*l0, frame);
  // The Level Zero view wrote last; the Direct3D 12 view now comes over the CPU buffer.
  const auto view = View<MemoryViewD3D12>(object);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->IsSharedWith(DeviceType::kCpu));
  // Sharing the buffer must not count as being up to date. Both reads have to give the Level Zero
  // frame, through the new view first and then through the CPU view on the same bytes.
  EXPECT_EQ(ReadOwn(*view, frame.size()), frame);
  EXPECT_EQ(ReadOwn(*cpu, frame.size()), frame);
}

TEST_F(MemoryViewD3D12Test, HeapsAttachToBufferViewsOnly) {
  UseAdapter(true);
  const auto texture_object = Object({4, 256}, MemoryFormat::kL);
  const auto texture = View<MemoryViewD3D12>(texture_object);
  // One row of 4096 bytes in NCHW layout makes this view a buffer, and the size and strides passed
  // to Attach below match it.
  const auto buffer_object = Object({1, 1, 4096}, MemoryFormat::kL, MemoryLayout::kNchw);
  const auto buffer = View<MemoryViewD3D12>(buffer_object);
  ComPtr<ID3D12Device> device = context()->GetDeviceHandle(DeviceType::kD3d12).value().d3d12_device;
  // 65536 bytes is the default placement alignment for resources, more than the 4096 the buffer
  // needs. The shared flag is what lets the handle at the end of the test be created.
  const D3D12_HEAP_DESC desc = {65536,
                                {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                 D3D12_MEMORY_POOL_UNKNOWN, 0, 0},
                                0,
                                D3D12_HEAP_FLAG_SHARED};
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&desc, IID_PPV_ARGS(&heap)), S_OK);
  InjectInfo inject;
  inject.shared = true;
  // The data pointer is untyped, so this entry tells Attach that it holds a heap and not a
  // resource or a host address.
  inject.type = typeid(ID3D12Heap*);
  Memory memory;
  memory.data = heap.Get();
  memory.size = 4096;
  memory.strides = Shape{4096, 4096};
  memory.inject = &inject;
  EXPECT_EQ(texture->Attach(memory).code(), -6);
  EXPECT_THAT(log_.Matching("Attach heap only supports for 1D buffer, but current type is 1"),
              SizeIs(1));
  // Set before Attach, which then keeps the heap and places no resource in it; that is why the
  // native handle is null afterwards.
  buffer_object->skip_allocate[static_cast<size_t>(DeviceType::kD3d12)] = true;
  ASSERT_TRUE(buffer->Attach(memory).ok());
  EXPECT_EQ(buffer->NativeHandle(), nullptr);
  EXPECT_THAT(log_.Matching("Skip resource create, only use its heap to do memory share"),
              SizeIs(1));
  // The handle is made from the heap, so it works without a resource. It belongs to the caller,
  // who closes it.
  HANDLE handle = buffer->CreateSharedNTHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(MemoryViewD3D12Test, SyncFromADirect3D11ViewOpensItsTexture) {
  UseAdapter(false);
  // 64 four-byte pixels give rows of exactly 256 bytes, so the texture has no padding and the
  // frame compares in one piece.
  const auto object = Object({8, 64}, MemoryFormat::kRgba);
  const auto d3d11 = View<MemoryViewD3D11>(object);
  const std::vector<uint8_t> frame = Pattern(8 * 256, 4);
  WriteOwn(*d3d11, frame);
  const auto view = View<MemoryViewD3D12>(object);
  // After the import both views report sharing with each other, and the frame written through
  // Direct3D 11 is found in the Direct3D 12 resource.
  ASSERT_TRUE(view->sync(d3d11).ok());
  EXPECT_THAT(log_.Matching("Try import d3d11 resource"), SizeIs(1));
  EXPECT_TRUE(view->IsSharedWith(DeviceType::kD3d11));
  EXPECT_TRUE(d3d11->IsSharedWith(DeviceType::kD3d12));
  EXPECT_EQ(0, std::memcmp(StandIn(*view)->bytes(), frame.data(), frame.size()));
}

}  // namespace
}  // namespace varkon
