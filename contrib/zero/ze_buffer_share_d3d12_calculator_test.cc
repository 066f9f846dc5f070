// Frames that arrive as Direct3D 12 heaps share their memory into Level Zero: imports are
// cached per heap, emptied before each share by default, and never freed under a frame that
// still holds them; a frame that lives in Level Zero first is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "contrib/zero/testing/d3d12_heap_frames.h"
#include "memory/get_view.h"
#include "memory/memory_view_d3d12.h"
#include "memory/memory_view_l0.h"
#include "memory/testing/view_test.h"
#include "platform/dxgi/adapters.h"
#include "testing/memory_desc.h"

namespace varkon {
namespace {

using ::testing::SizeIs;
using Microsoft::WRL::ComPtr;

constexpr uint64_t kRows = 6, kColumns = 40, kPitch = 128, kBytes = kRows * kPitch;

class ZeBufferShareD3D12Test : public testing::ViewTest {
 protected:
  void SetUp() override {
    testing::ViewTest::SetUp();
    platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
    adapter.uma = true;
    platform::SetAdapters({adapter});
    ASSERT_TRUE(node_.Create("varkon::ZeBufferShareD3D12Calculator").ok());
    ASSERT_TRUE(node_.interface.SetContext(context()).ok());
    ASSERT_TRUE(node_.calculator->SetupInterfaceAndOpen(&node_.interface).ok());
  }
  void TearDown() override {
    EXPECT_TRUE(node_.calculator->Close(&node_.interface).ok());
    node_.Port("frame").object_value.reset();
    frames_.clear();
    heaps_.clear();
    node_.calculator.reset();
    testing::ViewTest::TearDown();
  }

  std::shared_ptr<MemoryObject> NewFrame(MemoryLayout layout = MemoryLayout::kNchw) {
    frames_.push_back(std::make_shared<MemoryObject>(
        testing::Desc({kRows, kColumns}, MemoryFormat::kUint16, layout,
                      kMutableShape | kMutableFormat | kMutableLayout)));
    return frames_.back();
  }
  // A heap of the host, filled with a pattern of the seed.
  ID3D12Heap* NewHeap(uint8_t seed) {
    heaps_.push_back(testing::SharedHeap(context(), 65536));
    const std::vector<uint8_t> bytes = testing::Pattern(kBytes, seed);
    std::memcpy(testing::HeapBytes(heaps_.back().Get()), bytes.data(), bytes.size());
    return heaps_.back().Get();
  }
  Status Bind(const std::shared_ptr<MemoryObject>& frame, ID3D12Heap* heap) {
    return testing::BindHeapFrame(context(), frame, heap, kRows, kColumns, kPitch,
                                  MemoryFormat::kUint16);
  }
  Status Share(const std::shared_ptr<MemoryObject>& frame) {
    node_.Port("frame").object_value = frame;
    return node_.Process();
  }
  // What the frame's Level Zero view reads, row by row.
  std::vector<uint8_t> ReadL0(const std::shared_ptr<MemoryObject>& frame) {
    const auto l0 = getView<MemoryViewL0>(context(), frame);
    return testing::ReadOwn(*l0, kBytes);
  }

  testing::CalculatorHarness node_;
  std::vector<std::shared_ptr<MemoryObject>> frames_;
  std::vector<ComPtr<ID3D12Heap>> heaps_;
};

TEST_F(ZeBufferShareD3D12Test, TheFrameIsSharedOnceAndKeepsItsShare) {
  *node_.Port("reset_cache").bool_value = false;
  const auto frame = NewFrame();
  ASSERT_TRUE(Bind(frame, NewHeap(3)).ok());
  ASSERT_TRUE(Share(frame).ok());
  const auto l0 = getView<MemoryViewL0>(context(), frame);
  EXPECT_EQ(l0->GetKind(), L0MemoryKind::kBuffer);
  EXPECT_TRUE(l0->IsSharedWith(DeviceType::kD3d12));
  EXPECT_EQ(l0->GetPitch().first, kPitch);
  EXPECT_EQ(ReadL0(frame), testing::Pattern(kBytes, 3));
  ASSERT_TRUE(Share(frame).ok());
  EXPECT_THAT(log_.Matching("[dx12 cache] Alloc L0 buffer"), SizeIs(1));
}

TEST_F(ZeBufferShareD3D12Test, WithoutResetAResourceSeenBeforeComesFromTheCache) {
  *node_.Port("reset_cache").bool_value = false;
  // The first frame's own texture, over a shared heap of the host's memory.
  const auto first = NewFrame(MemoryLayout::kHw);
  first->usm = true;
  const auto d3d12 = getView<MemoryViewD3D12>(context(), first);
  ASSERT_NE(d3d12, nullptr);
  ASSERT_TRUE(Share(first).ok());
  // The host hands the same resource over in another frame.
  const auto second = NewFrame();
  ASSERT_TRUE(BindD3D12Resource(context(), second, static_cast<ID3D12Resource*>(d3d12->NativeHandle()),
                                Shape{kRows, kColumns}, Shape{})
                  .ok());
  ASSERT_TRUE(Share(second).ok());
  EXPECT_EQ(getView<MemoryViewL0>(context(), second)->NativeHandle(),
            getView<MemoryViewL0>(context(), first)->NativeHandle());
  EXPECT_THAT(log_.Matching("[dx12 cache] Alloc L0 buffer"), SizeIs(1));
}

// Without a reset the cache is kept per heap: a host that binds its heaps anew on every
// frame (each binding places a new resource) imports each heap once, however many frames,
// and every import goes with Close.
TEST_F(ZeBufferShareD3D12Test, WithoutResetEachHeapIsImportedOnceAcrossBindings) {
  struct Binding {
    int heap;       // index into the case's heaps
    uint64_t rows;  // of the frame laid in it
  };
  const struct {
    const char* name;
    int heaps;
    bool heap_only;  // the frame's view gets no resource of its own
    std::vector<Binding> bindings;
    size_t imports;
  } cases[] = {
      {"one heap bound on every frame", 1, false,
       {{0, kRows}, {0, kRows}, {0, kRows}, {0, kRows}}, 1},
      {"two heaps in turn", 2, false, {{0, kRows}, {1, kRows}, {0, kRows}, {1, kRows}}, 2},
      {"a taller frame in a heap seen before", 1, false, {{0, kRows}, {0, 10 * kRows}}, 1},
      {"a heap without a resource", 1, true, {{0, kRows}, {0, kRows}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    *node_.Port("reset_cache").bool_value = false;
    std::vector<ID3D12Heap*> heaps;
    for (int i = 0; i < c.heaps; ++i) heaps.push_back(NewHeap(0));
    const auto frame = NewFrame();
    frame->skip_allocate[static_cast<size_t>(DeviceType::kD3d12)] = c.heap_only;
    uint8_t seed = 20;
    for (const Binding& b : c.bindings) {
      // The host writes this frame's rows into its heap, then binds the heap.
      const uint64_t bytes = b.rows * kPitch;
      const std::vector<uint8_t> rows = testing::Pattern(bytes, ++seed);
      std::memcpy(testing::HeapBytes(heaps[b.heap]), rows.data(), rows.size());
      ASSERT_TRUE(testing::BindHeapFrame(context(), frame, heaps[b.heap], b.rows, kColumns, kPitch,
                                         MemoryFormat::kUint16)
                      .ok());
      ASSERT_TRUE(Share(frame).ok());
      const auto l0 = getView<MemoryViewL0>(context(), frame);
      EXPECT_EQ(testing::ReadOwn(*l0, bytes), rows) << "binding with seed " << int{seed};
    }
    EXPECT_THAT(log_.Matching("[dx12 cache] Alloc L0 buffer"), SizeIs(c.imports));
    EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(0));
    EXPECT_TRUE(node_.calculator->Close(&node_.interface).ok());
    EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(c.imports));
    EXPECT_THAT(log_.Matching("ZE_RESULT_ERROR"), ::testing::IsEmpty());
    ASSERT_TRUE(node_.calculator->SetupInterfaceAndOpen(&node_.interface).ok());
  }
}

TEST_F(ZeBufferShareD3D12Test, WithResetEveryShareImportsAfresh) {
  const auto frame = NewFrame();
  ID3D12Heap* a = NewHeap(1);
  ID3D12Heap* b = NewHeap(2);
  for (ID3D12Heap* heap : {a, b, a}) {
    // A host binding makes the views share anew on the next frame.
    ASSERT_TRUE(Bind(frame, heap).ok());
    ASSERT_TRUE(Share(frame).ok());
    EXPECT_EQ(ReadL0(frame), testing::Pattern(kBytes, heap == a ? 1 : 2));
  }
  EXPECT_THAT(log_.Matching("[dx12 cache] Alloc L0 buffer"), SizeIs(3));
  // Each share dropped the import before it, which the frame no longer held; the last one
  // goes with Close.
  EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(2));
  EXPECT_TRUE(node_.calculator->Close(&node_.interface).ok());
  EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(3));
}

TEST_F(ZeBufferShareD3D12Test, EmptyingTheCacheNeverFreesMemoryAFrameStillHolds) {
  // Two frame objects take turns through the port, each keeping its share.
  auto first = NewFrame();
  const auto second = NewFrame();
  ASSERT_TRUE(Bind(first, NewHeap(5)).ok());
  ASSERT_TRUE(Bind(second, NewHeap(6)).ok());
  ASSERT_TRUE(Share(first).ok());
  const void* first_buffer = getView<MemoryViewL0>(context(), first)->NativeHandle();
  ASSERT_TRUE(Share(second).ok());
  ASSERT_TRUE(Share(first).ok());
  // The first frame's import is still the memory its view reads.
  EXPECT_EQ(getView<MemoryViewL0>(context(), first)->NativeHandle(), first_buffer);
  EXPECT_EQ(ReadL0(first), testing::Pattern(kBytes, 5));
  EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(0));
  ASSERT_TRUE(node_.calculator->Clear(&node_.interface).ok());
  EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(0));
  // Once a frame is gone, its import goes at the next emptying.
  node_.Port("frame").object_value.reset();
  frames_.erase(frames_.begin());
  first.reset();
  ASSERT_TRUE(node_.calculator->Clear(&node_.interface).ok());
  EXPECT_THAT(log_.Matching("[dx12 cache] release l0 handle"), SizeIs(1));
  EXPECT_EQ(ReadL0(second), testing::Pattern(kBytes, 6));
}

TEST_F(ZeBufferShareD3D12Test, AfterClearTheNextFrameSharesAgain) {
  const auto frame = NewFrame();
  ID3D12Heap* heap = NewHeap(7);
  ASSERT_TRUE(Bind(frame, heap).ok());
  ASSERT_TRUE(Share(frame).ok());
  ASSERT_TRUE(node_.calculator->Clear(&node_.interface).ok());
  ASSERT_TRUE(Bind(frame, heap).ok());
  ASSERT_TRUE(Share(frame).ok());
  EXPECT_EQ(ReadL0(frame), testing::Pattern(kBytes, 7));
}

TEST_F(ZeBufferShareD3D12Test, AFrameThatLivesInLevelZeroFirstIsRefusedEveryTime) {
  const auto frame = NewFrame();
  ASSERT_NE(getView<MemoryViewL0>(context(), frame), nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Share(frame).code(), -6);
    EXPECT_EQ(Share(frame).code(), -6);
    ASSERT_TRUE(node_.calculator->Clear(&node_.interface).ok());
  }
  EXPECT_THAT(log_.Matching("Not support l0 -> d3d12"), SizeIs(4));
}

TEST_F(ZeBufferShareD3D12Test, RefusesMissingAndNonPlanarFrames) {
  EXPECT_EQ(Share(nullptr).code(), -9);
  EXPECT_THAT(log_.Matching("Can't get memory!"), SizeIs(1));
  frames_.push_back(std::make_shared<MemoryObject>(
      testing::Desc({2, kRows, kColumns}, MemoryFormat::kUint16, MemoryLayout::kNchw, 0)));
  EXPECT_EQ(Share(frames_.back()).code(), -6);
  EXPECT_THAT(log_.Matching("Memory should have dimension of 2"), SizeIs(1));
}

TEST(ZeBufferShareD3D12OpenTest, ANodeWithoutAContextDoesNotOpen) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.Create("varkon::ZeBufferShareD3D12Calculator").ok());
  EXPECT_FALSE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
}

}  // namespace
}  // namespace varkon
