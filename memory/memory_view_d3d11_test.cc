// The Direct3D 11 view over the stand-in device: what each description creates or refuses,
// the pitch record, host locks through the staging copy, downloads with and without the
// direct read, syncs, attached resources and shared handles.
#include "memory/memory_view_d3d11.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "memory/dxgi_format.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/testing/view_test.h"
#include "platform/com/entry_points.h"
#include "platform/d3d11/d3d11.h"
#include "platform/handle/handleapi.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::IsEmpty;
using testing::Object;
using testing::Pattern;
using testing::ReadOwn;
using ::testing::SizeIs;
using testing::WriteOwn;

// Views fetched through these helpers come from getView already allocated, or null when allocation
// fails. Tests that need the allocation status itself construct the view directly.
class MemoryViewD3D11Test : public testing::ViewTest {
 protected:
  std::shared_ptr<MemoryViewD3D11> D3D11(const std::shared_ptr<MemoryObject>& object) {
    return getView<MemoryViewD3D11>(context(), object);
  }
  std::shared_ptr<MemoryViewCPU> Cpu(const std::shared_ptr<MemoryObject>& object) {
    return getView<MemoryViewCPU>(context(), object);
  }
  ComPtr<ID3D11Device> Device() {
    return context()->GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
  }
  // Copies the view's content into a zeroed host block of exactly size bytes by calling download,
  // with no lock taken by the test. strides gives the host's row and slice pitch, so passing the
  // view's own pitches returns the bytes laid out as the view holds them.
  std::vector<uint8_t> Downloaded(MemoryViewD3D11& view, uint64_t size, Shape strides) {
    std::vector<uint8_t> bytes(size);
    Memory host;
    host.data = bytes.data();
    host.size = size;
    host.strides = std::move(strides);
    EXPECT_TRUE(view.download(host).ok());
    return bytes;
  }
};

// Formats without a texture counterpart must map to DXGI_FORMAT_UNKNOWN. Allocation then depends
// on the device refusing the description, as the kRgb texture case of the next test shows with -15
// and E_INVALIDARG.
TEST(DxgiFormatTest, EachMemoryFormatHasItsTextureFormat) {
  const std::pair<MemoryFormat, DXGI_FORMAT> table[] = {
      {MemoryFormat::kL, DXGI_FORMAT_R8_UNORM},
      {MemoryFormat::kUint16, DXGI_FORMAT_R16_UINT},
      {MemoryFormat::kNv12, DXGI_FORMAT_NV12},
      {MemoryFormat::kRgba, DXGI_FORMAT_R8G8B8A8_UNORM},
      {MemoryFormat::kBgra, DXGI_FORMAT_B8G8R8A8_UNORM},
      {MemoryFormat::kYuva, DXGI_FORMAT_AYUV},
      {MemoryFormat::kInt8, DXGI_FORMAT_R8_SINT},
      {MemoryFormat::kInt32, DXGI_FORMAT_R32_SINT},
      {MemoryFormat::kFloat16, DXGI_FORMAT_R16_FLOAT},
      {MemoryFormat::kFloat32, DXGI_FORMAT_R32_FLOAT},
      {MemoryFormat::kRgb, DXGI_FORMAT_UNKNOWN},
      {MemoryFormat::kBgr, DXGI_FORMAT_UNKNOWN},
      {MemoryFormat::kYuv, DXGI_FORMAT_UNKNOWN},
      {MemoryFormat::kInt64, DXGI_FORMAT_UNKNOWN},
      {MemoryFormat::kUnknown, DXGI_FORMAT_UNKNOWN},
  };
  for (const auto& [format, dxgi] : table)
    EXPECT_EQ(ToDxgiFormat(format), dxgi) << fmt::format("{}", format);
}

// The values the created resource must report about itself. kind selects which fields are
// compared: height and format are ignored for a buffer, stride for a texture.
struct Described {
  uint32_t kind;
  UINT width;  // bytes of a buffer
  UINT height;
  UINT bind;
  UINT cpu_access;
  UINT misc;
  UINT stride;  // buffers only
  DXGI_FORMAT format;
};

// Each case allocates one object and reads the description back from the device resource, not from
// the view. The 25 kFloat32 elements must give a buffer of 25 * 4 = 100 bytes with a stride of 4,
// and the {3, 4, 8} shape must fold its leading dimensions into a texture 8 wide and 3 * 4 = 12
// high.
TEST_F(MemoryViewD3D11Test, DescriptionsCreateTheirResourceOrAreRefused) {
  // The shared flag 0x2 combined with the NT handle flag 0x800. The texture cases expect both
  // bits, the buffer cases neither.
  constexpr UINT kShared = 0x802;
  const struct {
    Shape shape;
    MemoryFormat format;
    bool accessable;
    std::optional<Described> made;  // empty: refused with code
    // Read only for a refused case, together with the text that has to appear in the log.
    int code = 0;
    const char* message = nullptr;
  } cases[] = {
      {{100}, MemoryFormat::kL, true, Described{0, 100, 0, 0x88, 0, 0, 1, DXGI_FORMAT_UNKNOWN}},
      {{25},
       MemoryFormat::kFloat32,
       true,
       Described{0, 100, 0, 0x88, 0, 0x40, 4, DXGI_FORMAT_UNKNOWN}},
      {{25}, MemoryFormat::kInt32, true, Described{0, 100, 0, 0x88, 0, 0, 4, DXGI_FORMAT_UNKNOWN}},
      {{10}, MemoryFormat::kFloat16, true, Described{0, 20, 0, 0x88, 0, 0, 2, DXGI_FORMAT_UNKNOWN}},
      {{720, 1280},
       MemoryFormat::kNv12,
       true,
       Described{2, 1280, 720, 0x28, 0, kShared, 0, DXGI_FORMAT_NV12}},
      {{720, 1280},
       MemoryFormat::kRgba,
       true,
       Described{2, 1280, 720, 0xA8, 0x20000, kShared, 0, DXGI_FORMAT_R8G8B8A8_UNORM}},
      {{720, 1280},
       MemoryFormat::kRgba,
       false,
       Described{2, 1280, 720, 0xA8, 0, kShared, 0, DXGI_FORMAT_R8G8B8A8_UNORM}},
      {{3, 4, 8},
       MemoryFormat::kL,
       true,
       Described{2, 8, 12, 0xA8, 0x20000, kShared, 0, DXGI_FORMAT_R8_UNORM}},
      {{10}, MemoryFormat::kRgba, true, std::nullopt, -6, "Unsupported format: rgba"},
      {{720, 1280}, MemoryFormat::kRgb, true, std::nullopt, -15, "E_INVALIDARG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}] accessable {}", c.format, c.shape, c.accessable));
    const auto object = Object(c.shape, c.format);
    object->accessable = c.accessable;
    // Constructed directly because getView returns a null view on failure, which would hide the
    // status code the refused cases compare.
    MemoryViewD3D11 view(context(), object);
    const Status allocated = view.Allocate();
    if (!c.made) {
      EXPECT_EQ(allocated.code(), c.code);
      EXPECT_THAT(log_.Matching(c.message), ::testing::Not(IsEmpty()));
      // A refused description must leave the view without a resource.
      EXPECT_EQ(view.NativeHandle(), nullptr);
      continue;
    }
    ASSERT_TRUE(allocated.ok()) << allocated;
    const Described& d = *c.made;
    EXPECT_EQ(view.GetResourceKind(), d.kind);
    auto* resource = static_cast<ID3D11Resource*>(view.NativeHandle());
    ASSERT_NE(resource, nullptr);
    // The debug name is read back as private data. size goes in as the capacity of name and comes
    // out as the stored length: six letters plus the terminating zero make 7.
    char name[16] = {};
    UINT size = sizeof name;
    ASSERT_EQ(resource->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name), S_OK);
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(name, "sharev");
    ComPtr<ID3D11Buffer> buffer;
    ComPtr<ID3D11Texture2D> texture;
    if (d.kind == MemoryViewD3D11::kBuffer) {
      ASSERT_EQ(ComPtr<ID3D11Resource>(resource).As(&buffer), S_OK);
      D3D11_BUFFER_DESC b;
      buffer->GetDesc(&b);
      EXPECT_EQ(b.ByteWidth, d.width);
      EXPECT_EQ(b.Usage, D3D11_USAGE_DEFAULT);
      EXPECT_EQ(b.BindFlags, d.bind);
      EXPECT_EQ(b.CPUAccessFlags, d.cpu_access);
      EXPECT_EQ(b.MiscFlags, d.misc);
      EXPECT_EQ(b.StructureByteStride, d.stride);
      // A buffer counts as one row, so row pitch, depth pitch and byte size all equal its width;
      // the first case gives 100 three times.
      EXPECT_EQ(view.GetPitchRecord(), Shape({d.width, d.width, d.width}));
    } else {
      ASSERT_EQ(ComPtr<ID3D11Resource>(resource).As(&texture), S_OK);
      D3D11_TEXTURE2D_DESC t;
      texture->GetDesc(&t);
      EXPECT_EQ(t.Width, d.width);
      EXPECT_EQ(t.Height, d.height);
      EXPECT_EQ(t.MipLevels, 1u);
      EXPECT_EQ(t.ArraySize, 1u);
      EXPECT_EQ(t.Format, d.format);
      EXPECT_EQ(t.SampleDesc.Count, 1u);
      EXPECT_EQ(t.BindFlags, d.bind);
      EXPECT_EQ(t.CPUAccessFlags, d.cpu_access);
      EXPECT_EQ(t.MiscFlags, d.misc);
      const uint64_t size = object->GetByteSize();
      EXPECT_EQ(view.GetPitchRecord()[2], size);
      // NV12 stores its half-height chroma plane below the luma rows, so 720 lines occupy 1080
      // rows and 1382400 / 1080 gives a pitch of 1280. The RGBA cases divide 3686400 bytes by 720
      // rows and get 5120.
      EXPECT_EQ(
          view.GetPitch().first,
          object->GetByteSize() / (c.format == MemoryFormat::kNv12 ? d.height * 3 / 2 : d.height));
    }
  }
}

// Constructing the view still succeeds when no device can be created. The failure surfaces later:
// as -15 from Allocate, as a null shared handle and as a null view from getView.
TEST_F(MemoryViewD3D11Test, WithoutADeviceNothingIsCalledAndAllocationFails) {
  platform::SetEntryPointFailure("D3D11CreateDevice", E_FAIL);
  const auto object = Object({4, 4}, MemoryFormat::kL);
  MemoryViewD3D11 view(context(), object);
  EXPECT_EQ(view.Allocate().code(), -15);
  EXPECT_EQ(view.CreateSharedNTHandle(), nullptr);
  EXPECT_EQ(D3D11(object), nullptr);
}

// A lock hands out staging memory, not the resource itself, so host changes matter only if
// unlocking copies them back. That must happen after a write lock and must not happen after a read
// lock.
TEST_F(MemoryViewD3D11Test, OnlyAWriteLockCopiesTheStagingCopyBack) {
  const auto object = Object({4, 8}, MemoryFormat::kRgba);
  const auto view = D3D11(object);
  ASSERT_NE(view, nullptr);
  const std::vector<uint8_t> written = Pattern(128, 1);
  WriteOwn(*view, written);
  EXPECT_EQ(Downloaded(*view, 128, {32, 128}), written);
  StatusOr<Memory> locked = view->LockND(false);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked->strides, Shape({32, 128}));
  EXPECT_EQ(locked->size, 128u);
  // Scribbles over the staging copy under a read lock. The download after the unlock must still
  // give the written pattern, which proves that the resource was not touched.
  std::memset(locked->data, 0x55, 128);
  ASSERT_TRUE(view->Unlock(*locked).ok());
  EXPECT_EQ(Downloaded(*view, 128, {32, 128}), written);
  // Access is checked when the lock is requested, not when the view is allocated: clearing the
  // flag now is enough to have an existing view refuse with -11.
  object->accessable = false;
  EXPECT_EQ(view->LockND(false).status().code(), -11);
  EXPECT_THAT(log_.Matching("Can't lock from an unaccessable memory."), SizeIs(1));
}

// The host must receive identical bytes on both download paths. Which path ran can be seen only in
// the log, where a failed direct map leaves a message before the staging copy takes over.
TEST_F(MemoryViewD3D11Test, DownloadsReadDirectlyOrThroughTheStagingCopyAlike) {
  const struct {
    Shape shape;
    MemoryFormat format;
    bool direct;
  } cases[] = {
      {{8, 16}, MemoryFormat::kRgba, true},
      {{8, 16}, MemoryFormat::kNv12, false},  // no CPU access
      {{256}, MemoryFormat::kL, false},       // buffers never map
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.format, c.shape));
    // Drops the messages of the previous case, so that its failed map is not counted for this one.
    log_.Clear();
    const auto object = Object(c.shape, c.format);
    const auto view = D3D11(object);
    ASSERT_NE(view, nullptr);
    const uint64_t size = object->GetByteSize();
    const std::vector<uint8_t> frame = Pattern(size, 2);
    WriteOwn(*view, frame);
    // Downloading at the view's own pitches keeps the layouts equal, so the result can be compared
    // with the frame byte for byte.
    const Shape pitch = view->GetPitchRecord();
    EXPECT_EQ(Downloaded(*view, size, {pitch[0], pitch[1]}), frame);
    EXPECT_EQ(log_.Matching("Failed to map surface to read").empty(), c.direct);
  }
}

// The view has 4 rows of 32 bytes and the host block asks for 4 rows of 16. Row n must come from
// frame offset n * 32 and land at host offset n * 16, cut to 16 bytes.
TEST_F(MemoryViewD3D11Test, DownloadIntoNarrowerRowsStaysInsideTheDestination) {
  const auto object = Object({4, 8}, MemoryFormat::kRgba);
  const auto view = D3D11(object);
  const std::vector<uint8_t> frame = Pattern(128, 3);
  WriteOwn(*view, frame);
  // Half of each row, and a guard after the block that no copy may touch.
  std::vector<uint8_t> host(4 * 16 + 16, 0xEE);
  Memory half;
  half.data = host.data();
  half.size = 64;
  half.strides = Shape{16, 64};
  ASSERT_TRUE(view->download(half).ok());
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(0, std::memcmp(host.data() + row * 16, frame.data() + row * 32, 16)) << row;
  }
  // The 16 bytes after the 64-byte block must keep their 0xEE fill; copying the last row at its
  // full 32 bytes would overwrite them.
  EXPECT_EQ(std::vector<uint8_t>(host.begin() + 64, host.end()), std::vector<uint8_t>(16, 0xEE));
}

// The host rows are 10 bytes apart while the object needs only 4 per row. Since each byte holds
// its own index, the expected values name the source offsets directly: rows start at 0, 10 and 20,
// and the six bytes after each row's fourth are skipped.
TEST_F(MemoryViewD3D11Test, UpdateFromWiderHostRowsTakesEachRowsStart) {
  const auto object = Object({3, 4}, MemoryFormat::kL);
  const auto view = D3D11(object);
  std::vector<uint8_t> rows(3 * 10);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
  Memory host;
  host.data = rows.data();
  host.size = rows.size();
  host.strides = Shape{10, 30};
  ASSERT_TRUE(view->Update(host).ok());
  const std::vector<uint8_t> expected = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  EXPECT_EQ(Downloaded(*view, 12, {4, 12}), expected);
}

// A view of a device type the Direct3D 11 view refuses to sync from.
class OtherDeviceView final : public MemoryViewBase {
 public:
  // The type that the Direct3D 11 view's sync refuses; the remaining overrides exist only to make
  // the class concrete.
  static constexpr DeviceType kDeviceType = DeviceType::kD3d12;
  explicit OtherDeviceView(std::weak_ptr<MemoryObject> memory)
      : MemoryViewBase(std::move(memory)) {}
  DeviceType GetDeviceType() const override { return kDeviceType; }
  Status Allocate() override { return OkStatus(); }
  Status Release() override { return OkStatus(); }
  Status sync(std::weak_ptr<MemoryViewBase>) override { return OkStatus(); }
  // Locks fail here, so a sync that went on to read this view could not succeed by accident.
  StatusOr<Memory> Readlock() override { return Status(StatusCode::kNotImplemented); }
  StatusOr<Memory> Writelock() override { return Status(StatusCode::kNotImplemented); }
  Status unlock(void*) override { return OkStatus(); }
  Status Update(const Memory&) override { return OkStatus(); }
  Status download(const Memory&) override { return OkStatus(); }
  void* NativeHandle() override { return nullptr; }
  Status Attach(const Memory&) override { return OkStatus(); }
};

// Covers the four kinds of source: a CPU view is copied, another Direct3D 11 view is accepted
// without a copy, a Direct3D 12 view is refused with -11, and an expired pointer gives -7.
TEST_F(MemoryViewD3D11Test, SyncsCopyFromHostViewsOnly) {
  const auto object = Object({4, 8}, MemoryFormat::kL);
  const auto view = D3D11(object);
  const auto cpu = Cpu(object);
  const std::vector<uint8_t> frame = Pattern(32, 4);
  WriteOwn(*cpu, frame);
  // The frame was written through the CPU view only, so reading it here shows that it was carried
  // across.
  EXPECT_EQ(ReadOwn(*view, 32), frame);
  // Another Direct3D 11 view: nothing is copied.
  const auto other_object = Object({4, 8}, MemoryFormat::kL);
  const auto other = D3D11(other_object);
  WriteOwn(*other, Pattern(32, 5));
  EXPECT_TRUE(view->sync(other).ok());
  // The other view holds a different pattern, so finding the old frame after a successful sync
  // shows that nothing was copied.
  EXPECT_EQ(Downloaded(*view, 32, {8, 32}), frame);
  const auto d3d12 = getView<OtherDeviceView>(context(), object);
  EXPECT_EQ(view->sync(d3d12).code(), -11);
  EXPECT_THAT(log_.Matching("Do not interact D3D11 with D3D12."), SizeIs(1));
  EXPECT_EQ(view->sync(std::weak_ptr<MemoryViewBase>()).code(), -7);
}

// Turns the creation reference into a ComPtr. QueryInterface adds a reference for the returned
// pointer and Release drops the one the create call gave, so the result is the sole owner and made
// must not be used afterwards.
ComPtr<ID3D11Resource> AsResource(IUnknown* made) {
  ComPtr<ID3D11Resource> resource;
  EXPECT_EQ(made->QueryInterface(IID_PPV_ARGS(&resource)), S_OK);
  made->Release();
  return resource;
}

TEST_F(MemoryViewD3D11Test, AttachedResourceDescribesTheView) {
  ComPtr<ID3D11Device> device = Device();
  // The view allocated 8 pixels a row; the caller's texture has 16.
  const auto object = Object({4, 8}, MemoryFormat::kRgba);
  const auto view = D3D11(object);
  ASSERT_EQ(view->GetPitchRecord(), Shape({32, 128, 128}));
  D3D11_TEXTURE2D_DESC desc = {16,
                               4,
                               1,
                               1,
                               DXGI_FORMAT_R8G8B8A8_UNORM,
                               {1, 0},
                               D3D11_USAGE_DEFAULT,
                               D3D11_BIND_SHADER_RESOURCE,
                               0,
                               0};
  ID3D11Texture2D* made = nullptr;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &made), S_OK);
  ComPtr<ID3D11Resource> wide = AsResource(made);
  // Left at its defaults; the device type passed to Inject says what kind of view the pointer is
  // meant for.
  InjectInfo inject;
  Memory memory;
  memory.data = wide.Get();
  memory.inject = &inject;
  ASSERT_TRUE(view->Inject(memory, DeviceType::kD3d11).ok());
  EXPECT_EQ(view->NativeHandle(), wide.Get());
  // Taken from the attached texture, not from the object's shape: 16 pixels * 4 bytes = 64 per
  // row, and 4 rows make 256.
  EXPECT_EQ(view->GetPitchRecord(), Shape({64, 256, 256}));
  EXPECT_EQ(view->GetPitch(), std::make_pair(uint64_t{64}, uint64_t{256}));
  StatusOr<Memory> locked = view->LockND(true);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked->strides, Shape({64, 256}));
  ASSERT_TRUE(view->Unlock(*locked).ok());

  // A volume: kind 3, depth pitch times depth, a 3-D staging copy.
  D3D11_TEXTURE3D_DESC volume = {
      8, 4, 3, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture3D* made3 = nullptr;
  ASSERT_EQ(device->CreateTexture3D(&volume, nullptr, &made3), S_OK);
  ComPtr<ID3D11Resource> deep = AsResource(made3);
  memory.data = deep.Get();
  ASSERT_TRUE(view->Inject(memory, DeviceType::kD3d11).ok());
  // The attached volume must survive an Allocate call; the kind and pitches checked next are still
  // those of the volume.
  ASSERT_TRUE(view->Allocate().ok());
  EXPECT_EQ(view->GetResourceKind(), MemoryViewD3D11::kTexture3D);
  // One byte per pixel: 8 bytes a row, 4 rows make 32 a slice, and 3 slices make 96 in total.
  EXPECT_EQ(view->GetPitchRecord(), Shape({8, 32, 96}));
  const std::vector<uint8_t> frame = Pattern(96, 6);
  WriteOwn(*view, frame);
  EXPECT_EQ(ReadOwn(*view, 96), frame);
  // An empty record carries no resource pointer, which is refused with -13.
  EXPECT_EQ(view->Attach(Memory{}).code(), -13);
}

// The texture's handle belongs to the caller and has to be closed here. A buffer is not created
// shareable, so asking for its handle gives null and one error line in the log.
TEST_F(MemoryViewD3D11Test, SharedHandlesComeFromTexturesOnly) {
  const auto texture = D3D11(Object({4, 8}, MemoryFormat::kRgba));
  HANDLE handle = texture->CreateSharedNTHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(CloseHandle(handle));
  const auto buffer = D3D11(Object({64}, MemoryFormat::kL));
  EXPECT_EQ(buffer->CreateSharedNTHandle(), nullptr);
  EXPECT_THAT(log_.Matching("Failed to create shared handle"), SizeIs(1));
}

}  // namespace
}  // namespace varkon
