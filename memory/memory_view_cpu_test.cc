/*
 * Checks the CPU view both through getView and by direct calls: how pitches and sizes come about,
 * who frees a buffer, when one is kept and which locks are refused. Ownership is tested by
 * counting live VirtualAlloc blocks before and after a scope, so a leaked block shows up as a
 * wrong count. Lock refuses memory whose rows do not form one solid frame, while LockND hands out
 * the same memory with its pitches. Tests that provoke errors raise the log level first, and the
 * fixture sets it back to info before each test.
 */
#include "memory/memory_view_cpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "calculators/core/block_matcher/memory_to_cv_mat.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "platform/memory/memoryapi.h"
#include "testing/log_capture.h"
#include "testing/memory_desc.h"

namespace varkon {
namespace {

using testing::Desc;

constexpr uint64_t k64K = 65536;

// A test that changes the shape or layout afterwards has to pass the matching mutable bit in the
// mask.
std::shared_ptr<MemoryObject> Object(Shape shape, MemoryFormat format,
                                     MemoryLayout layout = MemoryLayout::kHw, uint32_t mask = 0) {
  return std::make_shared<MemoryObject>(Desc(std::move(shape), format, layout, mask));
}

class MemoryViewCpuTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
};

TEST_F(MemoryViewCpuTest, AllocationTakesPitchesFromThePlanarExtent) {
  // NV12 has one byte per pixel in a row, and its chroma adds half a frame: 1280 * 720 * 3 / 2 =
  // 1382400 bytes. RGBA rows take 1280 * 4 = 5120 bytes. The NCHW case puts 3 * 10 * 20 = 600
  // floats in its single row, 2400 bytes. The rank 3 grey case keeps rows of 4 bytes and counts 2
  // * 3 = 6 of them, 24 bytes.
  const struct {
    Shape shape;
    MemoryFormat format;
    MemoryLayout layout;
    uint64_t row;
    uint64_t slice;
  } cases[] = {
      {{720, 1280}, MemoryFormat::kNv12, MemoryLayout::kHw, 1280, 720 * 1280 * 3 / 2},
      {{720, 1280}, MemoryFormat::kRgba, MemoryLayout::kHw, 5120, 720 * 5120},
      {{1, 3, 10, 20}, MemoryFormat::kFloat32, MemoryLayout::kNchw, 2400, 2400},
      {{2, 3, 4}, MemoryFormat::kL, MemoryLayout::kHw, 4, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    const auto object = Object(c.shape, c.format, c.layout);
    // The lookup creates the view and allocates its buffer, so the pitches are set without a call
    // to Allocate here.
    const auto view = getView<MemoryViewCPU>(nullptr, object);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetPitch(), std::make_pair(c.row, c.slice));
    StatusOr<Memory> locked = view->Lock(false);
    ASSERT_TRUE(locked.ok());
    EXPECT_EQ(locked->size, c.slice);
    EXPECT_EQ(locked->strides, Shape({c.row, c.slice}));
    EXPECT_EQ(locked->inject, nullptr);
    EXPECT_EQ(locked->data, view->NativeHandle());
    // The lock returns the start of the block and no offset into it, so the 64 KiB alignment of
    // the allocation carries over to the caller.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(locked->data) % k64K, 0u);
    const auto* bytes = static_cast<const uint8_t*>(locked->data);
    EXPECT_TRUE(std::all_of(bytes, bytes + c.slice, [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(MemoryViewCpuTest, HostBuffersComeInWholeGranules) {
  // 1382400 bytes fill 21 granules and part of another, so they take 22. An exact multiple takes
  // no extra granule, and one byte more takes a second.
  const struct {
    uint64_t size;
    uint64_t rounded;
  } cases[] = {
      {720 * 1280 * 3 / 2, 22 * k64K},
      {k64K, k64K},
      {k64K + 1, 2 * k64K},
      {1, k64K},
  };
  for (const auto& c : cases) {
    void* block = nullptr;
    const StatusOr<uint64_t> rounded = AllocateHostBuffer(&block, c.size);
    ASSERT_TRUE(rounded.ok()) << c.size;
    EXPECT_EQ(*rounded, c.rounded) << c.size;
    // The whole rounded block is ours.
    static_cast<uint8_t*>(block)[*rounded - 1] = 1;
    // AllocateHostBuffer leaves ownership with its caller, so the test frees each block itself.
    EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
  }
  SetLogLevel(kLogError);
  void* block = nullptr;
  // The two sizes fail at different steps. 2^64 - 6 needs 2^48 granules, whose product with 65536
  // wraps, and 2^60 rounds without overflow but is more than VirtualAlloc can supply. Neither call
  // writes to block.
  EXPECT_EQ(AllocateHostBuffer(&block, ~uint64_t{0} - 5).status(), StatusCode::kBadAlloc);
  EXPECT_EQ(AllocateHostBuffer(&block, uint64_t{1} << 60).status(), StatusCode::kBadAlloc);
  EXPECT_EQ(block, nullptr);
}

TEST_F(MemoryViewCpuTest, WrittenBytesReadBackAndTheViewFreesItsBuffer) {
  // Taken before the object exists, so the count has to return to this value once the inner scope
  // has destroyed view and object.
  const size_t live = platform::LiveVirtualAllocBlocks();
  {
    const auto object = Object({3, 5}, MemoryFormat::kRgb);
    const auto view = getView<MemoryViewCPU>(nullptr, object);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(platform::LiveVirtualAllocBlocks(), live + 1);
    StatusOr<Memory> written = view->Lock(true);
    ASSERT_TRUE(written.ok());
    std::memset(written->data, 0x42, written->size);
    ASSERT_TRUE(view->Unlock(*written).ok());
    // The same view comes back from the object.
    EXPECT_EQ(getView<MemoryViewCPU>(nullptr, object), view);
    StatusOr<Memory> read = view->Lock(false);
    ASSERT_TRUE(read.ok());
    // 3 rows of 5 pixels at 3 bytes make 45 bytes, so index 44 is the last one written.
    EXPECT_EQ(static_cast<uint8_t*>(read->data)[44], 0x42);
    EXPECT_EQ(object->last_writer, DeviceType::kCpu);
  }
  EXPECT_EQ(platform::LiveVirtualAllocBlocks(), live);
}

TEST_F(MemoryViewCpuTest, ReleasedViewRefusesLocksAndCopies) {
  SetLogLevel(kLogError);
  const auto object = Object({2, 2}, MemoryFormat::kL);
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_TRUE(view->Release().ok());
  EXPECT_EQ(view->NativeHandle(), nullptr);
  EXPECT_EQ(view->LockND(false).status(), StatusCode::kNullPointer);
  EXPECT_EQ(view->LockND(true).status(), StatusCode::kNullPointer);
  // The empty records are not looked at: the view checks its own buffer before it copies in either
  // direction.
  EXPECT_EQ(view->Update(Memory()), StatusCode::kNullPointer);
  EXPECT_EQ(view->download(Memory()), StatusCode::kNullPointer);
  // Allocating again brings a buffer back.
  ASSERT_TRUE(view->Allocate().ok());
  EXPECT_TRUE(view->LockND(false).ok());
}

TEST_F(MemoryViewCpuTest, LargeEnoughBufferIsKeptWhenAllocatingAgain) {
  const auto object = Object({8, 8}, MemoryFormat::kL, MemoryLayout::kHw, kMutableShape);
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  void* const first = view->NativeHandle();
  // The 64 bytes of the first shape already occupy a whole granule, so 16 bytes fit the same block
  // while the pitches go from {8, 64} to {4, 16}.
  ASSERT_TRUE(object->SetShape({4, 4}).ok());
  ASSERT_TRUE(view->Allocate().ok());
  EXPECT_EQ(view->NativeHandle(), first);
  EXPECT_EQ(view->GetPitch(), std::make_pair(uint64_t{4}, uint64_t{16}));
  // 320 KiB no longer fit the one granule.
  ASSERT_TRUE(object->SetShape({320, 1024}).ok());
  ASSERT_TRUE(view->Allocate().ok());
  // The address is not compared with the first one, because the system may place the new block
  // where the freed one was. Writing the last of the 327680 bytes shows instead that the block
  // grew, to five granules.
  EXPECT_NE(view->NativeHandle(), nullptr);
  static_cast<uint8_t*>(view->NativeHandle())[320 * 1024 - 1] = 1;
}

TEST_F(MemoryViewCpuTest, SyncFromAnotherCpuViewCopiesNothing) {
  const auto a = Object({2, 2}, MemoryFormat::kL);
  const auto b = Object({2, 2}, MemoryFormat::kL);
  const auto view_a = getView<MemoryViewCPU>(nullptr, a);
  const auto view_b = getView<MemoryViewCPU>(nullptr, b);
  // The 9 would reveal a copy: the target still reads 0 afterwards, because sync returns as soon
  // as it sees that the source is a CPU view too.
  static_cast<uint8_t*>(view_b->NativeHandle())[0] = 9;
  EXPECT_TRUE(view_a->sync(view_b).ok());
  EXPECT_EQ(static_cast<uint8_t*>(view_a->NativeHandle())[0], 0);
  SetLogLevel(kLogError);
  // An empty source is refused before its device type is asked for.
  EXPECT_EQ(view_a->sync(std::weak_ptr<MemoryViewBase>()), StatusCode::kBadAlloc);
}

TEST_F(MemoryViewCpuTest, AttachTakesPitchesFromTheInjectedMemory) {
  // The attached size matters to the pitches only when there are no strides: a single stride of
  // 4096 gives a slice of 4096 although 8192 bytes are attached.
  const struct {
    const char* name;
    Shape strides;
    uint64_t size;
    uint64_t row;
    uint64_t slice;
  } cases[] = {
      {"one stride", {4096}, 8192, 4096, 4096},
      {"no strides", {}, 8192, 8192, 8192},
      {"row and slice", {2048, 720 * 2048}, 720 * 2048, 2048, 720 * 2048},
      {"Level Zero strides", {1280, 720 * 1280, 720 * 1280}, 720 * 1280, 1280, 720 * 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto object = Object({4, 4}, MemoryFormat::kL);
    const auto view = getView<MemoryViewCPU>(nullptr, object);
    std::vector<uint8_t> caller(c.size);
    // With no release function the vector stays the owner. It is destroyed before the view in each
    // pass, which works because the view does not touch such memory when it ends.
    InjectInfo info;
    Memory memory;
    memory.data = caller.data();
    memory.size = c.size;
    memory.strides = c.strides;
    memory.inject = &info;
    ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());
    EXPECT_EQ(view->GetPitch(), std::make_pair(c.row, c.slice));
    EXPECT_EQ(view->NativeHandle(), caller.data());
  }
}

TEST_F(MemoryViewCpuTest, InjectedMemoryIsFreedOnlyByItsReleaseFunction) {
  const size_t live = platform::LiveVirtualAllocBlocks();
  std::vector<uint8_t> kept(64, 7);
  std::vector<void*> released;
  {
    const auto object = Object({8, 8}, MemoryFormat::kL);
    const auto view = getView<MemoryViewCPU>(nullptr, object);
    InjectInfo info;
    // Only notes the pointer and frees nothing, since the vector below still owns the bytes. That
    // way calls can be counted without a double free.
    info.release = [&](void* data) { released.push_back(data); };
    std::vector<uint8_t> owned(64);
    Memory memory;
    memory.data = owned.data();
    memory.size = owned.size();
    memory.inject = &info;
    // The view's own buffer goes back to the system when the caller's replaces it.
    ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());
    // The count was taken before the view allocated, so being back at it means the view's own
    // block is gone.
    EXPECT_EQ(platform::LiveVirtualAllocBlocks(), live);
    EXPECT_TRUE(released.empty());

    // Replacing injected memory releases it once.
    InjectInfo no_release;
    // Only the pointer and the release information change. The size of 64 stays right because both
    // vectors have that length.
    memory.data = kept.data();
    memory.inject = &no_release;
    ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());
    EXPECT_THAT(released, ::testing::ElementsAre(owned.data()));
    // A release without a function keeps the memory attached.
    ASSERT_TRUE(view->Release().ok());
    EXPECT_EQ(view->NativeHandle(), kept.data());
  }
  // The end of the view adds no second call, because by then the function in place is the empty
  // one that came with the kept memory.
  EXPECT_EQ(released.size(), 1u);
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](uint8_t b) { return b == 7; }));
  EXPECT_EQ(platform::LiveVirtualAllocBlocks(), live);
}

TEST_F(MemoryViewCpuTest, PitchedCallerMemoryIsLockedWithItsPitch) {
  // A 4 x 6 grey frame in caller memory with rows of 8 bytes.
  const auto object = Object({4, 6}, MemoryFormat::kL);
  // Keeps the lookup from allocating for the CPU, so the unchanged block count shows a view that
  // starts without a buffer.
  object->skip_allocate[static_cast<size_t>(DeviceType::kCpu)] = true;
  const size_t live = platform::LiveVirtualAllocBlocks();
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  EXPECT_EQ(platform::LiveVirtualAllocBlocks(), live);
  // Packed caller memory first, so that the next lock must notice the new pitch.
  std::vector<uint8_t> packed(24, 0);
  InjectInfo packed_info;
  Memory packed_memory;
  packed_memory.data = packed.data();
  packed_memory.size = packed.size();
  // Rows of 6 bytes for 6 grey pixels leave no gaps, so the plain lock succeeds on this memory.
  packed_memory.strides = {6, 24};
  packed_memory.inject = &packed_info;
  ASSERT_TRUE(view->Inject(packed_memory, DeviceType::kCpu).ok());
  ASSERT_TRUE(view->Lock(false).ok());
  std::vector<uint8_t> caller(32, 0);
  // Only the first byte of each 8-byte row is set, to 1, 2, 3 and 4. Read with a pitch of 6, the
  // later rows would show 0, so the matrix check below proves that the pitch of 8 got through.
  for (int r = 0; r < 4; ++r) caller[r * 8] = static_cast<uint8_t>(r + 1);
  InjectInfo info;
  Memory memory;
  memory.data = caller.data();
  memory.size = caller.size();
  memory.strides = {8, 32};
  memory.inject = &info;
  ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());

  SetLogLevel(kLogError);
  // Each row of 8 bytes carries 6 bytes of pixels, so the frame has gaps and the plain lock turns
  // it down.
  EXPECT_EQ(view->Lock(false).status(), StatusCode::kUnsupported);
  SetLogLevel(kLogInfo);
  StatusOr<Memory> locked = view->LockND(false);
  ASSERT_TRUE(locked.ok());
  cv::Mat mat;
  ASSERT_TRUE(MemoryToCvMat(mat, object->format, object->shape, *locked).ok());
  for (int r = 0; r < 4; ++r) EXPECT_EQ(mat.at<uint8_t>(r, 0), r + 1) << r;
  EXPECT_TRUE(view->Unlock(*locked).ok());
}

TEST_F(MemoryViewCpuTest, LayoutStepBetweenHwAndUnknownIsSeenByTheNextLock) {
  // As "hw" the rows are [24, 5] and fit the buffer; as "unknown" the extent is [6, 4, 5],
  // whose rows of 5 do not run on as one block of that rank. The step does not remake views.
  const auto object = Object({2, 3, 4, 5}, MemoryFormat::kL, MemoryLayout::kHw, kMutableLayout);
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_TRUE(view->Lock(false).ok());
  ASSERT_TRUE(object->SetLayout(MemoryLayout::kUnknown).ok());
  // The unset flag shows that the view was not marked for remaking, so the refusal below comes
  // from the lock looking at the layout again.
  ASSERT_FALSE(object->modified);
  SetLogLevel(kLogError);
  EXPECT_EQ(view->Lock(false).status(), StatusCode::kUnsupported);
  // A refused lock leaves nothing behind: with the earlier layout the same buffer locks again.
  ASSERT_TRUE(object->SetLayout(MemoryLayout::kHw).ok());
  EXPECT_TRUE(view->Lock(false).ok());
}

TEST_F(MemoryViewCpuTest, UndersizedCallerMemoryIsNotHandedOutAsAWholeFrame) {
  // Caller memory of half a frame, kept across an allocation because nobody may free it.
  const auto object = Object({4, 16}, MemoryFormat::kL);
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  std::vector<uint8_t> caller(32);
  InjectInfo info;
  Memory memory;
  memory.data = caller.data();
  memory.size = caller.size();
  memory.inject = &info;
  ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());
  // The frame needs 64 bytes and finds 32. Release cannot free memory that has no release
  // function, so Allocate keeps it, returns OK and still sets the pitches to {16, 64}.
  ASSERT_TRUE(view->Allocate().ok());
  StatusOr<Memory> nd = view->LockND(true);
  ASSERT_TRUE(nd.ok());
  // The record is cut to the buffer, min(64, 32), so a writer that respects its size stays inside
  // the caller's memory.
  EXPECT_EQ(nd->size, 32u);
  SetLogLevel(kLogError);
  // A plain lock promises the whole frame of 64 bytes, which this buffer cannot give.
  EXPECT_EQ(view->Lock(true).status(), StatusCode::kUnsupported);
}

TEST_F(MemoryViewCpuTest, OversizedDescriptionsAreRefusedNotWrapped) {
  SetLogLevel(kLogError);
  const struct {
    const char* name;
    Shape shape;
    MemoryFormat format;
    StatusCode code;
  } cases[] = {
      // 2^62 pixels of 4 bytes wrap to 0 bytes.
      {"byte size beyond 64 bits",
       {uint64_t{1} << 31, uint64_t{1} << 31},
       MemoryFormat::kRgba,
       StatusCode::kInvalidMemoryShape},
      {"element count beyond 64 bits",
       {uint64_t{1} << 40, uint64_t{1} << 40},
       MemoryFormat::kL,
       StatusCode::kInvalidMemoryShape},
      {"nv12 chroma beyond 64 bits",
       {uint64_t{1} << 32, uint64_t{1} << 31},
       MemoryFormat::kNv12,
       StatusCode::kInvalidMemoryShape},
      // Representable, but more than any machine maps.
      {"a pebibyte",
       {uint64_t{1} << 25, uint64_t{1} << 25},
       MemoryFormat::kL,
       StatusCode::kBadAlloc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto object = Object({}, c.format);
    // The setters refuse a wrapped size; the view refuses one that reached it anyway.
    object->shape = c.shape;
    // Made directly, because getView answers a failure with null and would hide the status code.
    const auto view = std::make_shared<MemoryViewCPU>(object);
    // Where kInvalidMemoryShape is expected, Allocate returns before it touches pitches or buffer.
    // The last case passes the size check with 2^50 bytes and fails only in VirtualAlloc.
    EXPECT_EQ(view->Allocate(), c.code);
    EXPECT_EQ(view->NativeHandle(), nullptr);
    // Through the lookup it stays an error, every time.
    EXPECT_EQ(getView<MemoryViewCPU>(nullptr, object), nullptr);
    // Asked twice, because a failed view left in the object's table would be returned by the
    // second lookup.
    EXPECT_EQ(getView<MemoryViewCPU>(nullptr, object), nullptr);
    EXPECT_EQ(object->views.count(DeviceType::kCpu), 0u);
    EXPECT_EQ(object->last_writer, DeviceType::kNumberOfViewDefined);
  }
}

TEST_F(MemoryViewCpuTest, EmptyDescriptionHasNoBufferYet) {
  SetLogLevel(kLogError);
  const auto object = Object({}, MemoryFormat::kL, MemoryLayout::kHw, kMutableShape);
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  // Having nothing to allocate is no error: Allocate returns OK without a block, so the lookup
  // succeeds and only the lock reports the missing buffer.
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->LockND(false).status(), StatusCode::kNullPointer);
}

// Threads lock, write their own row, unlock and mark one view of one object at once. Run
// under the thread sanitizer this shows any record touched outside the view's mutex.
TEST_F(MemoryViewCpuTest, SeveralThreadsLockAndMarkOneView) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  constexpr int kWidth = 64;
  const auto object = Object({kThreads, kWidth}, MemoryFormat::kL);
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_NE(view, nullptr);
  // Holds each thread until all four have arrived, so that their rounds overlap.
  std::latch start(kThreads);
  // One counter per thread, since separate elements of a vector of int may be written at the same
  // time without a lock.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        StatusOr<Memory> locked = view->Lock(round % 2 == 0);
        if (!locked.ok()) {
          ++failures[t];
          continue;
        }
        // Rows are 64 bytes without padding, so thread 2 starts at byte 128 and no two threads
        // write the same bytes.
        auto* row = static_cast<uint8_t*>(locked->data) + t * kWidth;
        std::memset(row, round % 256, kWidth);
        if (!view->Unlock(*locked).ok()) ++failures[t];
        if (!view->MarkAsNew().ok()) ++failures[t];
        // The first row is thread 0's own; the others only pass through the records, as
        // reading rows that other threads are writing would be a race of the test itself.
        std::vector<uint8_t> copy(kWidth, 0);
        Memory host;
        host.data = copy.data();
        host.size = t == 0 ? copy.size() : 0;
        if (!view->Download(host).ok()) ++failures[t];
        // No other thread writes the first row, so the copy must hold the value of this very
        // round.
        if (t == 0 && copy[kWidth - 1] != round % 256) ++failures[t];
      }
    });
  }
  // Joining puts the threads' writes before the reads below, so counters and buffer can be read
  // without a lock.
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::Each(0));
  const auto* bytes = static_cast<const uint8_t*>(view->NativeHandle());
  // The last round is 199, which is below 256, so each row must end up filled with 199.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bytes[t * kWidth], (kRounds - 1) % 256) << t;
  EXPECT_EQ(object->last_writer, DeviceType::kCpu);
  EXPECT_TRUE(object->newest[DeviceType::kCpu]);
}

}  // namespace
}  // namespace varkon
