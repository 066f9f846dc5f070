// The Level Zero view on the CPU driver: the memory kind and strides each description
// gets, round trips with the CPU view, the upload rule of write locks, device copies and
// their pairings, and memory attached in place of the view's own.
#include "memory/memory_view_l0.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <typeindex>
#include <vector>

#include "device/context.h"
#include "framework/fatal_exception.h"
#include "level_zero/ze_api.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/testing/view_test.h"

namespace varkon {
namespace {

using ::testing::HasSubstr;

using testing::Object;
using testing::Pattern;
using testing::ReadOwn;
using testing::WriteOwn;

// Every view here comes from getView with the fixture's context, so allocation and the coherence
// rules between views are exercised along with the Level Zero view itself.
class MemoryViewL0Test : public testing::ViewTest {
 protected:
  std::shared_ptr<MemoryViewL0> L0(const std::shared_ptr<MemoryObject>& object) {
    return getView<MemoryViewL0>(context(), object);
  }
  std::shared_ptr<MemoryViewCPU> Cpu(const std::shared_ptr<MemoryObject>& object) {
    return getView<MemoryViewCPU>(context(), object);
  }
  // The device contents, read without the coherence rules.
  std::vector<uint8_t> Device(MemoryViewL0& view, uint64_t size) {
    // Uses download, which copies into this vector and not through the staging buffer, so neither
    // the staging bytes nor the write mark change.
    std::vector<uint8_t> bytes(size);
    Memory host;
    host.data = bytes.data();
    host.size = size;
    EXPECT_TRUE(view.download(host).ok());
    return bytes;
  }
};

// Covers each kind and the arithmetic behind the strides. A grey {3, 720, 1280} object is one 2-D
// image of 3 * 720 = 2160 rows, while an NCHW float shape {1, 3, 10, 20} is a single row of 600
// values, or 2400 bytes. NV12 adds half a frame of chroma to the luma rows.
TEST_F(MemoryViewL0Test, KindAndStridesFollowTheDescription) {
  const struct {
    Shape shape;
    MemoryFormat format;
    MemoryLayout layout;
    L0MemoryKind kind;
    Shape strides;
  } cases[] = {
      {{1, 1, 4096},
       MemoryFormat::kL,
       MemoryLayout::kHw,
       L0MemoryKind::kBuffer,
       {4096, 4096, 4096}},
      {{720, 1280},
       MemoryFormat::kL,
       MemoryLayout::kHw,
       L0MemoryKind::kImage2d,
       {1280, 720 * 1280, 720 * 1280}},
      {{3, 720, 1280},
       MemoryFormat::kL,
       MemoryLayout::kHw,
       L0MemoryKind::kImage2d,
       {1280, 2160 * 1280, 2160 * 1280}},
      {{720, 1280},
       MemoryFormat::kRgba,
       MemoryLayout::kHw,
       L0MemoryKind::kImage2d,
       {5120, 720 * 5120, 720 * 5120}},
      {{4, 16, 32},
       MemoryFormat::kFloat32,
       MemoryLayout::kUnknown,
       L0MemoryKind::kImage3d,
       {128, 16 * 128, 4 * 16 * 128}},
      {{1, 3, 10, 20},
       MemoryFormat::kFloat32,
       MemoryLayout::kNchw,
       L0MemoryKind::kBuffer,
       {2400, 2400, 2400}},
      {{720, 1280},
       MemoryFormat::kNv12,
       MemoryLayout::kHw,
       L0MemoryKind::kImage2dNv12,
       {1280, 720 * 1280 * 3 / 2, 720 * 1280 * 3 / 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    const auto object = Object(c.shape, c.format, c.layout);
    const auto view = L0(object);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetKind(), c.kind);
    EXPECT_EQ(view->GetStrides(), c.strides);
    EXPECT_NE(view->NativeHandle(), nullptr);
    // Plane views must exist for NV12 and for no other kind, and the two must be different
    // handles.
    const bool nv12 = c.kind == L0MemoryKind::kImage2dNv12;
    EXPECT_EQ(view->GetPlaneImage(0) != nullptr, nv12);
    EXPECT_EQ(view->GetPlaneImage(1) != nullptr, nv12);
    if (nv12) {
      EXPECT_NE(view->GetPlaneImage(0), view->GetPlaneImage(1));
    }
  }
  // 7 is no enumerator, so the switch falls through to its last return.
  EXPECT_EQ(L0MemoryKindName(static_cast<L0MemoryKind>(7)), "unknown");
}

TEST_F(MemoryViewL0Test, FormatsWithoutAnImageOfTheirPixelAreRefused) {
  // Three bytes a pixel fit no image format; a buffer holds them.
  EXPECT_EQ(L0(Object({720, 1280}, MemoryFormat::kRgb)), nullptr);
  // With one row the buffer branch of Allocate is taken, and the image format is never looked up.
  const auto buffer = L0(Object({1, 1, 300}, MemoryFormat::kRgb));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetKind(), L0MemoryKind::kBuffer);
}

// Through the coherence rules: written on one side, read on the other, both ways.
TEST_F(MemoryViewL0Test, FramesRoundTripWithTheCpuView) {
  // The odd sizes give rows such as 53 bytes, or 29 * 4 = 116 bytes for floats, so a copy that
  // rounded the pitch would show up. NV12 keeps even sides because its chroma has half of each.
  const struct {
    Shape shape;
    MemoryFormat format;
    MemoryLayout layout;
  } cases[] = {
      {{1, 1, 4096}, MemoryFormat::kL, MemoryLayout::kHw},
      {{37, 53}, MemoryFormat::kL, MemoryLayout::kHw},
      {{36, 52}, MemoryFormat::kRgba, MemoryLayout::kHw},
      {{17, 29}, MemoryFormat::kFloat32, MemoryLayout::kHw},
      {{36, 52}, MemoryFormat::kNv12, MemoryLayout::kHw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    const auto object = Object(c.shape, c.format, c.layout);
    const uint64_t size = object->GetByteSize();
    const auto cpu = Cpu(object);
    const auto l0 = L0(object);
    ASSERT_NE(cpu, nullptr);
    ASSERT_NE(l0, nullptr);
    // The two patterns differ by seed, so bytes left over from the first direction cannot pass for
    // the second.
    const std::vector<uint8_t> first = Pattern(size, 1);
    WriteOwn(*cpu, first);
    EXPECT_EQ(ReadOwn(*l0, size), first);
    const std::vector<uint8_t> second = Pattern(size, 2);
    WriteOwn(*l0, second);
    // Checked before the CPU view reads, which shows that the unlock has already put the bytes on
    // the device.
    EXPECT_EQ(Device(*l0, size), second);
    EXPECT_EQ(ReadOwn(*cpu, size), second);
  }
}

TEST_F(MemoryViewL0Test, NativeHandleSyncsAndPlaneViewsHoldThePlanes) {
  const auto object = Object({8, 16}, MemoryFormat::kNv12);
  const auto cpu = Cpu(object);
  const auto l0 = L0(object);
  // 16 * 8 luma bytes and half as many for chroma make 192; chroma starts at byte 128, so
  // comparing the whole frame checks both planes.
  const std::vector<uint8_t> frame = Pattern(object->GetByteSize(), 3);
  WriteOwn(*cpu, frame);
  // The handle is asked for after a CPU write: the device is brought up to date first.
  ASSERT_NE(l0->GetNativeHandle(), nullptr);
  EXPECT_EQ(Device(*l0, frame.size()), frame);
  // A device copy moves both planes.
  const std::shared_ptr<MemoryObject> other = Object({8, 16}, MemoryFormat::kNv12);
  const auto copy = L0(other);
  // NV12 is copied view by view, luma first and then chroma, so a missing second copy would leave
  // the last 64 bytes wrong.
  ASSERT_TRUE(l0->CopyTo(copy).ok());
  EXPECT_EQ(Device(*copy, frame.size()), frame);
}

TEST_F(MemoryViewL0Test, WriteLocksUploadOnEveryUnlockUntilARead) {
  const auto object = Object({4, 8}, MemoryFormat::kL);
  const auto l0 = L0(object);
  StatusOr<Memory> locked = l0->LockND(true);
  ASSERT_TRUE(locked.ok());
  // The pointer is used again after unlocking. That works because the staging buffer stays
  // allocated and its size does not change in this test.
  auto* staging = static_cast<uint8_t*>(locked->data);
  std::memset(staging, 1, 32);
  ASSERT_TRUE(l0->Unlock(*locked).ok());
  // Device leaves the write mark set. Reading through a read lock here would clear it and the
  // second unlock would then upload nothing.
  EXPECT_EQ(Device(*l0, 32), std::vector<uint8_t>(32, 1));
  // Still marked: a second unlock uploads what the buffer holds now.
  std::memset(staging, 2, 32);
  ASSERT_TRUE(l0->Unlock(*locked).ok());
  EXPECT_EQ(Device(*l0, 32), std::vector<uint8_t>(32, 2));
  // A read lock downloads and clears the mark; its unlock uploads nothing.
  locked = l0->LockND(false);
  ASSERT_TRUE(locked.ok());
  // Read and write locks hand out the same staging buffer.
  EXPECT_EQ(locked->data, staging);
  // Written under a read lock, so these threes must stay in host memory; the device still has the
  // twos afterwards.
  std::memset(staging, 3, 32);
  ASSERT_TRUE(l0->Unlock(*locked).ok());
  EXPECT_EQ(Device(*l0, 32), std::vector<uint8_t>(32, 2));
}

TEST_F(MemoryViewL0Test, DeviceCopiesPairKindsAndMarkTheDestinationNewest) {
  // The refused pairs have equal byte counts, 256 on both sides of the first and 16 * 32 * 3 / 2 =
  // 24 * 32 = 768 in the second. Only the kinds differ, so it is the kind that causes the refusal.
  const struct {
    Shape from_shape;
    MemoryFormat from_format;
    Shape to_shape;
    MemoryFormat to_format;
    const char* refused;  // null when the pair copies
  } cases[] = {
      {{1, 1, 256}, MemoryFormat::kL, {1, 1, 256}, MemoryFormat::kL, nullptr},
      {{16, 16}, MemoryFormat::kRgba, {16, 16}, MemoryFormat::kRgba, nullptr},
      {{2, 8, 8}, MemoryFormat::kFloat32, {2, 8, 8}, MemoryFormat::kFloat32, nullptr},
      {{16, 32}, MemoryFormat::kNv12, {16, 32}, MemoryFormat::kNv12, nullptr},
      {{1, 1, 256},
       MemoryFormat::kL,
       {16, 16},
       MemoryFormat::kL,
       "Copy from buffer to image2d is not supported"},
      {{16, 32},
       MemoryFormat::kNv12,
       {24, 32},
       MemoryFormat::kL,
       "Copy from image2d_nv12 to image2d is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} [{}] to {} [{}]", c.from_format, c.from_shape, c.to_format, c.to_shape));
    const auto from = Object(c.from_shape, c.from_format, MemoryLayout::kUnknown);
    const auto to = Object(c.to_shape, c.to_format, MemoryLayout::kUnknown);
    const auto source = L0(from);
    const auto destination = L0(to);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    const uint64_t size = from->GetByteSize();
    const std::vector<uint8_t> frame = Pattern(size, 4);
    WriteOwn(*source, frame);
    // The destination's CPU view holds other data, written last.
    const auto host = Cpu(to);
    // This makes the destination's CPU view the newest. If CopyTo did not mark the Level Zero view
    // as newer, the read at the end would return pattern 9 instead of the copied frame.
    WriteOwn(*host, Pattern(to->GetByteSize(), 9));
    const Status copied = source->CopyTo(destination);
    if (c.refused != nullptr) {
      EXPECT_EQ(copied.code(), -6);
      // The refusal is logged once and names both kinds, source first.
      EXPECT_THAT(log_.Matching(c.refused), ::testing::SizeIs(1));
      continue;
    }
    ASSERT_TRUE(copied.ok()) << copied;
    // Reading through the CPU view pulls the copied bytes back from the device, so this checks the
    // copy and the marking together.
    EXPECT_EQ(ReadOwn(*host, size), frame);
  }
  const auto lone = L0(Object({1, 1, 16}, MemoryFormat::kL));
  // A null destination is refused before it is marked or dereferenced.
  EXPECT_EQ(lone->CopyTo(nullptr).code(), -13);
}

// Calls sync directly, outside the coherence rules. It reports success and returns before any lock
// or upload, so the target keeps its own bytes.
TEST_F(MemoryViewL0Test, SyncFromAnotherLevelZeroViewCopiesNothing) {
  const auto a = Object({4, 4}, MemoryFormat::kL);
  const auto b = Object({4, 4}, MemoryFormat::kL);
  const auto view_a = L0(a);
  const auto view_b = L0(b);
  WriteOwn(*view_a, std::vector<uint8_t>(16, 5));
  WriteOwn(*view_b, std::vector<uint8_t>(16, 6));
  EXPECT_TRUE(view_b->sync(view_a).ok());
  EXPECT_EQ(Device(*view_b, 16), std::vector<uint8_t>(16, 6));
}

TEST_F(MemoryViewL0Test, ExpiredObjectsAndMissingContextsAreRefused) {
  auto object = Object({4, 4}, MemoryFormat::kL);
  const auto view = L0(object);
  const std::shared_ptr<MemoryViewCPU> cpu = Cpu(object);
  // The views hold the object weakly, so they outlive it here. They had to be made first, while
  // there was still an object to ask for them.
  object.reset();
  // Allocate locks the weak pointer before it touches the device, so an expired object gives an
  // error and no new memory.
  const Status allocated = view->Allocate();
  EXPECT_EQ(allocated.code(), -7);
  EXPECT_THAT(log_.Matching("Can't get memory object"), ::testing::SizeIs(1));
  // An empty weak pointer stands for a source view that is already gone.
  const Status synced = view->sync(std::weak_ptr<MemoryViewBase>());
  EXPECT_EQ(synced.code(), -7);
  EXPECT_THAT(log_.Matching("Can't get src memory object"), ::testing::SizeIs(1));
  // The constructor turns the null context into an error status, and taking the value of that
  // status throws.
  EXPECT_THROW(MemoryViewL0(nullptr, std::weak_ptr<MemoryObject>()), VarkonFatalException);
}

// Memory made outside the view, as an importer hands it over.
class AttachedMemory {
 public:
  // Uses the same context and device as the views under test, so the handles made here are valid
  // for their command lists.
  explicit AttachedMemory(Context& context) {
    const DeviceHandle handle = context.GetDeviceHandle(DeviceType::kL0).value();
    context_ = handle.ze_context;
    device_ = handle.ze_device;
  }
  // Frees everything made here. A view that also destroyed one of these handles would cause a
  // double free.
  ~AttachedMemory() {
    for (ze_image_handle_t image : images_) zeImageDestroy(image);
    for (void* buffer : buffers_) zeMemFree(context_, buffer);
  }
  // The buffer stays owned by this object; callers only borrow the pointer.
  void* Buffer(uint64_t size) {
    const ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0,
                                             0};
    void* buffer = nullptr;
    EXPECT_EQ(zeMemAllocDevice(context_, &desc, size, 0, device_, &buffer), ZE_RESULT_SUCCESS);
    buffers_.push_back(buffer);
    return buffer;
  }
  // Takes width before height, the reverse of a Shape, where rows come first: Nv12(32, 16) goes
  // with an object of shape {16, 32}.
  ze_image_handle_t Nv12(uint32_t width, uint32_t height) {
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format = ToNv12();
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    ze_image_handle_t image = nullptr;
    EXPECT_EQ(zeImageCreate(context_, device_, &desc, &image), ZE_RESULT_SUCCESS);
    images_.push_back(image);
    return image;
  }
  // Plane views, destroyed here (their owner).
  std::pair<ze_image_handle_t, ze_image_handle_t> Planes(ze_image_handle_t image, uint32_t width,
                                                         uint32_t height) {
    // No format is set because CreateNV12ImageViews gives each plane view its own format and takes
    // only the other fields from here.
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    // Must start as null, since CreateNV12ImageViews destroys any handle it finds in its outputs.
    ze_image_handle_t y = nullptr;
    ze_image_handle_t uv = nullptr;
    EXPECT_EQ(CreateNV12ImageViews(context_, device_, image, desc, &y, &uv), ZE_RESULT_SUCCESS);
    images_.push_back(y);
    images_.push_back(uv);
    return {y, uv};
  }

 private:
  static ze_image_format_t ToNv12() {
    return {ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, ZE_IMAGE_FORMAT_SWIZZLE_R,
            ZE_IMAGE_FORMAT_SWIZZLE_G,   ZE_IMAGE_FORMAT_SWIZZLE_B, ZE_IMAGE_FORMAT_SWIZZLE_A};
  }

  ze_context_handle_t context_ = nullptr;
  ze_device_handle_t device_ = nullptr;
  std::vector<ze_image_handle_t> images_;
  std::vector<void*> buffers_;
};

// The object needs 4 rows of 8 bytes, but the attached rows lie 16 bytes apart, 64 bytes in all.
// The view must follow the attached memory in both kind and pitch.
TEST_F(MemoryViewL0Test, AttachedBufferBringsItsOwnKindAndPitch) {
  // The view allocated an image; the attached memory is a buffer with wider rows.
  const auto object = Object({4, 8}, MemoryFormat::kL);
  const auto l0 = L0(object);
  ASSERT_EQ(l0->GetKind(), L0MemoryKind::kImage2d);
  AttachedMemory made(*context());
  void* buffer = made.Buffer(4 * 16);
  const std::vector<uint8_t> rows = Pattern(64, 7);
  std::memcpy(buffer, rows.data(), rows.size());  // device memory of this driver is host memory
  // No image handle type is set, so the view takes the memory for a buffer, and with no release
  // function it only borrows it.
  InjectInfo inject;
  inject.shared = true;
  Memory memory;
  memory.data = buffer;
  memory.size = 64;
  // Two pitches are enough: the third stride comes from size, which gives {16, 64, 64}.
  memory.strides = Shape{16, 64};
  memory.inject = &inject;
  ASSERT_TRUE(l0->Inject(memory, DeviceType::kCpu).ok());
  // Without this the attached bytes would not count as the newest, and a read could be served from
  // elsewhere.
  ASSERT_TRUE(l0->MarkAsNew().ok());
  EXPECT_EQ(l0->GetKind(), L0MemoryKind::kBuffer);
  EXPECT_EQ(l0->GetStrides(), Shape({16, 64, 64}));
  // The base class keeps a pitch of its own, which Attach sets along with the strides.
  EXPECT_EQ(l0->GetPitch(), std::make_pair(uint64_t{16}, uint64_t{64}));
  StatusOr<Memory> locked = l0->LockND(false);
  ASSERT_TRUE(locked.ok());
  // LockND shows the rows as they lie, padding included, so all 64 bytes compare equal.
  EXPECT_EQ(locked->strides, Shape({16, 64, 64}));
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(locked->data),
                                 static_cast<uint8_t*>(locked->data) + 64),
            rows);
  ASSERT_TRUE(l0->Unlock(*locked).ok());
  // The rows come out packed through the staging lock.
  StatusOr<Memory> packed = l0->Lock(false);
  ASSERT_TRUE(packed.ok()) << packed.status();
  const auto* data = static_cast<const uint8_t*>(packed->data);
  for (int row = 0; row < 4; ++row) {
    // Row 1 starts at byte 8 of the packed lock and at byte 16 of the attached buffer; the 8
    // padding bytes after each row are gone.
    EXPECT_EQ(0, std::memcmp(data + row * 8, rows.data() + row * 16, 8)) << row;
  }
  ASSERT_TRUE(l0->Unlock(*packed).ok());
  // The release function was empty: the buffer stays the maker's, who frees it after the
  // view is gone (a second free would be caught by the sanitizers).
}

TEST_F(MemoryViewL0Test, AttachedNv12UsesGivenPlaneViewsOrMakesItsOwn) {
  // Declared outside the loop so that the images outlive the view of each round, which may hold
  // plane views of its own over them.
  AttachedMemory made(*context());
  for (const bool with_planes : {true, false}) {
    SCOPED_TRACE(with_planes ? "given plane views" : "views made by the view");
    const auto object = Object({16, 32}, MemoryFormat::kNv12);
    // Keeps the view from making an image of its own, so it has no native handle until memory is
    // injected.
    object->skip_allocate[static_cast<size_t>(DeviceType::kL0)] = true;
    const auto l0 = L0(object);
    ASSERT_NE(l0, nullptr);
    EXPECT_EQ(l0->NativeHandle(), nullptr);
    ze_image_handle_t image = made.Nv12(32, 16);
    InjectInfo inject;
    inject.shared = true;
    // This type tells Attach that data is an image handle. Without it the memory would be taken
    // for a buffer and no plane views would be made.
    inject.type = typeid(ze_image_handle_t);
    Memory memory;
    memory.data = image;
    // 32 * 16 = 512 luma bytes plus 256 of chroma make 768. The slice pitch is the same number, as
    // the view works out the luma height from it.
    memory.size = 32 * 16 * 3 / 2;
    memory.strides = Shape{32, memory.size};
    memory.inject = &inject;
    std::pair<ze_image_handle_t, ze_image_handle_t> planes = {nullptr, nullptr};
    if (with_planes) {
      planes = made.Planes(image, 32, 16);
      memory.plane_y = planes.first;
      memory.plane_uv = planes.second;
    }
    ASSERT_TRUE(l0->Inject(memory, DeviceType::kD3d11).ok());
    EXPECT_EQ(l0->GetKind(), L0MemoryKind::kImage2dNv12);
    if (with_planes) {
      // Given views must be used as they are; made still owns them and destroys them at the end.
      EXPECT_EQ(l0->GetPlaneImage(0), planes.first);
      EXPECT_EQ(l0->GetPlaneImage(1), planes.second);
    } else {
      // With none given, the view makes both over the injected image and has to destroy them
      // itself.
      EXPECT_NE(l0->GetPlaneImage(0), nullptr);
      EXPECT_NE(l0->GetPlaneImage(1), nullptr);
    }
    ASSERT_TRUE(l0->MarkAsNew().ok());
    const std::vector<uint8_t> frame = Pattern(memory.size, 8);
    // The write goes through the staging buffer and both plane views to the image, and the CPU
    // view then reads it back. Equal bytes show that either set of plane views can be used for
    // copies both ways.
    WriteOwn(*l0, frame);
    EXPECT_EQ(ReadOwn(*Cpu(object), frame.size()), frame);
  }
}

}  // namespace
}  // namespace varkon
