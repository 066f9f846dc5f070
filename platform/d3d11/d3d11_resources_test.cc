// Stand-in Direct3D 11 resources: which descriptions the device refuses, where the bytes lie,
// and shared NT handles that open the same pages on a Direct3D 12 device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/live_objects.h"
#include "platform/d3d11/d3d11_objects.h"
#include "platform/d3d11/d3d11_resources.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/handle/handleapi.h"

namespace varkon::platform {
namespace {

using Microsoft::WRL::ComPtr;

// Checks resources through the public Direct3D interfaces, then looks behind them with
// AsStandInD3D11Resource to compare shapes and bytes. Device makes a fresh device for each use,
// and Texture gives a valid description that tests alter to reach one rule at a time. The
// parameterized suite covers accepted and refused textures, the fixture covers the immediate
// context and leaks, and the last tests follow a shared handle from a Direct3D 11 texture to a
// Direct3D 12 resource. Live-object counts are compared with a baseline where other objects may
// exist.
ComPtr<ID3D11Device> Device() {
  ComPtr<ID3D11Device> device;
  // EXPECT rather than ASSERT, because the fatal macros return without a value and so cannot be
  // used in a function that returns one.
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr),
            S_OK);
  return device;
}

// The base description is valid as it stands, so a case that changes one field shows the effect of
// that field alone.
D3D11_TEXTURE2D_DESC Texture(UINT w, UINT h, DXGI_FORMAT format) {
  D3D11_TEXTURE2D_DESC d = {};
  d.Width = w;
  d.Height = h;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc = {1, 0};
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  // Both flags are needed: the NT-handle flag makes CreateSharedHandle work, but a texture that
  // has it without the shared flag is refused.
  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  return d;
}

struct TextureCase {
  const char* name;
  D3D11_TEXTURE2D_DESC desc;
  HRESULT expected;
  // The pitch and size are compared only for textures that get made; refused cases fill them with
  // 0, which is not read.
  uint32_t row_pitch;
  uint64_t size;
};

// Works on its own copy, so the change can sit inside the table's initializer. The plain function
// pointer accepts only lambdas without captures.
D3D11_TEXTURE2D_DESC With(D3D11_TEXTURE2D_DESC d, void (*change)(D3D11_TEXTURE2D_DESC&)) {
  change(d);
  return d;
}

class TextureCreationTest : public ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureCreationTest, RefusesWhatThePlatformRefusesAndPacksTheRest) {
  const TextureCase& c = GetParam();
  ComPtr<ID3D11Device> device = Device();
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&c.desc, nullptr, texture.GetAddressOf()), c.expected);
  // Ties the pointer to the result code: success must yield a texture, and a refusal must leave
  // the pointer empty.
  EXPECT_EQ(static_cast<bool>(texture), SUCCEEDED(c.expected));
  if (!texture) return;
  // The shape is a reference into the texture's memory, so the texture has to stay alive through
  // the checks below.
  const ResourceShape& shape = AsStandInD3D11Resource(texture.Get())->memory()->shape();
  EXPECT_EQ(shape.row_pitch, c.row_pitch);
  EXPECT_EQ(shape.size, c.size);
}

// Rows are packed without padding. Rgba: 5 pixels of 4 bytes make a pitch of 20, and 3 rows make
// 60. Nv12: 6x4 luma bytes are 24, and the half-height chroma plane adds 2 rows of 6, giving 36.
// Float: 3 pixels of 4 bytes make 12, and 2 rows make 24.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, TextureCreationTest,
    ::testing::Values(
        TextureCase{"Rgba", Texture(5, 3, DXGI_FORMAT_R8G8B8A8_UNORM), S_OK, 20, 60},
        TextureCase{"Nv12", Texture(6, 4, DXGI_FORMAT_NV12), S_OK, 6, 36},
        TextureCase{"Float", Texture(3, 2, DXGI_FORMAT_R32_FLOAT), S_OK, 12, 24},
        TextureCase{"UnknownFormat", Texture(4, 4, DXGI_FORMAT_UNKNOWN), E_INVALIDARG, 0, 0},
        TextureCase{"ZeroSize", Texture(0, 0, DXGI_FORMAT_R8_UNORM), E_INVALIDARG, 0, 0},
        TextureCase{"OddNv12", Texture(5, 4, DXGI_FORMAT_NV12), E_INVALIDARG, 0, 0},
        TextureCase{"NtHandleWithoutShared",
                    With(Texture(4, 4, DXGI_FORMAT_R8_UNORM),
                         [](D3D11_TEXTURE2D_DESC& d) {
                           // Replaces both default flags, leaving the NT-handle flag on its own.
                           d.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
                         }),
                    E_INVALIDARG, 0, 0},
        TextureCase{"StagingWithBindings",
                    With(Texture(4, 4, DXGI_FORMAT_R8_UNORM),
                         [](D3D11_TEXTURE2D_DESC& d) {
                           // BindFlags keeps its defaults while the other fields suit a staging
                           // texture, so the bindings are the cause of the refusal.
                           d.Usage = D3D11_USAGE_STAGING;
                           d.MiscFlags = 0;
                           d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
                         }),
                    E_INVALIDARG, 0, 0},
        TextureCase{"Staging",
                    With(Texture(4, 4, DXGI_FORMAT_R8_UNORM),
                         [](D3D11_TEXTURE2D_DESC& d) {
                           // The accepted counterpart of the case above: with the bindings
                           // cleared, 4 one-byte pixels by 4 rows give 16 bytes.
                           d.Usage = D3D11_USAGE_STAGING;
                           d.BindFlags = 0;
                           d.MiscFlags = 0;
                           d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
                         }),
                    S_OK, 4, 16},
        TextureCase{"MipChain",
                    With(Texture(4, 4, DXGI_FORMAT_R8_UNORM),
                         [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 3; }),
                    E_INVALIDARG, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D3D11ResourceTest, InitialDataIsCopiedRowByRowFromItsPitch) {
  ComPtr<ID3D11Device> device = Device();
  // Two rows of 3 pixels in a source with 8-byte rows; the padding must not arrive.
  const uint8_t source[16] = {1, 2, 3, 99, 99, 99, 99, 99, 4, 5, 6, 99, 99, 99, 99, 99};
  // 8 is the distance between source rows. The slice pitch can be 0 because a 2D texture has a
  // single slice.
  const D3D11_SUBRESOURCE_DATA initial = {source, 8, 0};
  D3D11_TEXTURE2D_DESC desc = Texture(3, 2, DXGI_FORMAT_R8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &initial, texture.GetAddressOf()), S_OK);
  // The texture's own pitch is 3, so the second row starts at byte 3 and the six pixels lie side
  // by side.
  const uint8_t* bytes = AsStandInD3D11Resource(texture.Get())->memory()->data();
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(D3D11ResourceTest, VolumeTextureStacksItsSlicesAndOneDimensionIsARow) {
  ComPtr<ID3D11Device> device = Device();
  // 3 wide, 2 high, 4 deep, one mip level. At 2 bytes a pixel a row takes 6 bytes, a slice 2 x 6 =
  // 12 and the volume 4 x 12 = 48.
  const D3D11_TEXTURE3D_DESC volume = {
      3, 2, 4, 1, DXGI_FORMAT_R16_UINT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ComPtr<ID3D11Texture3D> texture3d;
  ASSERT_EQ(device->CreateTexture3D(&volume, nullptr, texture3d.GetAddressOf()), S_OK);
  const ResourceShape& shape3d = AsStandInD3D11Resource(texture3d.Get())->memory()->shape();
  EXPECT_EQ(shape3d.row_pitch, 6u);
  EXPECT_EQ(shape3d.slice_pitch, 12u);
  EXPECT_EQ(shape3d.size, 48u);
  D3D11_TEXTURE3D_DESC desc3d = {};
  texture3d->GetDesc(&desc3d);
  EXPECT_EQ(desc3d.Depth, 4u);

  // Width 5, one mip level, one array slice: 5 x 4 bytes = 20.
  const D3D11_TEXTURE1D_DESC row = {
      5, 1, 1, DXGI_FORMAT_R32_FLOAT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ComPtr<ID3D11Texture1D> texture1d;
  ASSERT_EQ(device->CreateTexture1D(&row, nullptr, texture1d.GetAddressOf()), S_OK);
  EXPECT_EQ(AsStandInD3D11Resource(texture1d.Get())->memory()->shape().size, 20u);
  // Starts as UNKNOWN, so the check below fails if GetType writes nothing.
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  texture1d->GetType(&dimension);
  EXPECT_EQ(dimension, D3D11_RESOURCE_DIMENSION_TEXTURE1D);
  // Only one array slice is offered.
  D3D11_TEXTURE1D_DESC array = row;
  array.ArraySize = 2;
  // texture1d still holds the first texture. ReleaseAndGetAddressOf lets it go, where GetAddressOf
  // would have its pointer overwritten and leak the reference.
  EXPECT_EQ(device->CreateTexture1D(&array, nullptr, texture1d.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

TEST(D3D11ResourceTest, StructuredBufferNeedsAStrideThatDividesItsWidth) {
  ComPtr<ID3D11Device> device = Device();
  // 16 bytes in elements of 4 divide evenly. A stride of 3 leaves a remainder of 1, and a stride
  // of 0 has to be refused before it is used as a divisor.
  D3D11_BUFFER_DESC desc = {16, D3D11_USAGE_DEFAULT, 0x88, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
                            4};
  ComPtr<ID3D11Buffer> buffer;
  EXPECT_EQ(device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf()), S_OK);
  desc.StructureByteStride = 3;
  EXPECT_EQ(device->CreateBuffer(&desc, nullptr, buffer.ReleaseAndGetAddressOf()), E_INVALIDARG);
  desc.StructureByteStride = 0;
  EXPECT_EQ(device->CreateBuffer(&desc, nullptr, buffer.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST(D3D11ResourceTest, DebugNameIsKeptAsPrivateData) {
  ComPtr<ID3D11Device> device = Device();
  D3D11_TEXTURE2D_DESC desc = Texture(2, 2, DXGI_FORMAT_R8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
  // 7 bytes are the six letters and the closing zero, which the string comparison below relies on.
  ASSERT_EQ(texture->SetPrivateData(WKPDID_D3DDebugObjectName, 7, "sharev"), S_OK);
  char name[16] = {};
  // The size goes in as the room in name and comes back as the number of bytes stored.
  UINT size = sizeof name;
  ASSERT_EQ(texture->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name), S_OK);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "sharev");
  // Room for 2 bytes cannot take the 7 stored, so the call reports more data instead of success.
  size = 2;
  EXPECT_EQ(texture->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name), DXGI_ERROR_MORE_DATA);
}

// The immediate context: which resources map and how, copies between resources, updates from
// and reads into host rows at pitches of their own.
class ImmediateContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the device exists, so TearDown expects the device, the context and all that a
    // test made to be gone again.
    live_ = LiveObjectsTotal();
    device_ = Device();
    device_->GetImmediateContext(context_.GetAddressOf());
  }
  void TearDown() override {
    // The context goes first, since it points to the device without holding a reference to it.
    context_.Reset();
    device_.Reset();
    // A test's local pointers are already destroyed here, so a higher total means that something
    // leaked a reference.
    EXPECT_EQ(LiveObjectsTotal(), live_);
  }
  // Returns the base interface that Map and CopyResource take. The resource stays alive when the
  // typed pointer goes, because As adds a reference.
  ComPtr<ID3D11Resource> Make(D3D11_TEXTURE2D_DESC d) {
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device_->CreateTexture2D(&d, nullptr, texture.GetAddressOf()), S_OK);
    ComPtr<ID3D11Resource> resource;
    EXPECT_EQ(texture.As(&resource), S_OK);
    return resource;
  }
  // Clears the bindings and sharing flags along with the usage, as a staging texture with bindings
  // is refused.
  static D3D11_TEXTURE2D_DESC Staging(D3D11_TEXTURE2D_DESC d, UINT access) {
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.MiscFlags = 0;
    d.CPUAccessFlags = access;
    return d;
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  int64_t live_ = 0;
};

TEST_F(ImmediateContextTest, MapsOnlyWhatTheHostMayReach) {
  const D3D11_TEXTURE2D_DESC base = Texture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  D3D11_TEXTURE2D_DESC readable = base;
  readable.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  D3D11_BUFFER_DESC buffer_desc = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  ASSERT_EQ(device_->CreateBuffer(&buffer_desc, nullptr, buffer.GetAddressOf()), S_OK);
  ComPtr<ID3D11Resource> buffer_resource;
  ASSERT_EQ(buffer.As(&buffer_resource), S_OK);
  // Two ways of mapping are covered. A staging resource is mapped with an output that receives its
  // address and pitches. A default texture with CPU access is mapped without one and then read
  // through the device, so asking for an output is refused.
  const struct {
    const char* name;
    ComPtr<ID3D11Resource> resource;
    D3D11_MAP type;
    bool with_output;
    HRESULT expected;
  } cases[] = {
      {"default without CPU access", Make(base), D3D11_MAP_READ, false, E_INVALIDARG},
      {"default buffer", buffer_resource, D3D11_MAP_READ, false, E_INVALIDARG},
      {"readable default, direct form", Make(readable), D3D11_MAP_READ, false, S_OK},
      {"readable default with an output", Make(readable), D3D11_MAP_READ, true, E_INVALIDARG},
      {"staging read", Make(Staging(base, D3D11_CPU_ACCESS_READ)), D3D11_MAP_READ, true, S_OK},
      {"staging read mapped to write", Make(Staging(base, D3D11_CPU_ACCESS_READ)), D3D11_MAP_WRITE,
       true, E_INVALIDARG},
      {"staging write", Make(Staging(base, D3D11_CPU_ACCESS_WRITE)), D3D11_MAP_WRITE, true, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    EXPECT_EQ(context_->Map(c.resource.Get(), 0, c.type, 0, c.with_output ? &mapped : nullptr),
              c.expected);
    // A refused resource was not mapped, so there is nothing to unmap or to map twice.
    if (c.expected != S_OK) continue;
    if (c.with_output) {
      EXPECT_NE(mapped.pData, nullptr);
      // 8 pixels of 4 bytes make a row of 32 bytes, and 4 rows make a slice of 128.
      EXPECT_EQ(mapped.RowPitch, 32u);
      EXPECT_EQ(mapped.DepthPitch, 128u);
    }
    // A second map before the unmap is refused.
    EXPECT_EQ(context_->Map(c.resource.Get(), 0, c.type, 0, c.with_output ? &mapped : nullptr),
              E_INVALIDARG);
    // Comes before the next call so that its refusal is due to subresource 1, not to a mapping
    // still open. With one mip level and one slice, 0 is the sole valid index.
    context_->Unmap(c.resource.Get(), 0);
    EXPECT_EQ(context_->Map(c.resource.Get(), 1, c.type, 0, c.with_output ? &mapped : nullptr),
              E_INVALIDARG);
  }
}

TEST_F(ImmediateContextTest, UpdateCopyAndReadMoveRowsAtEachSidesPitch) {
  D3D11_TEXTURE2D_DESC desc = Texture(4, 3, DXGI_FORMAT_R8_UNORM);
  // Needed for the direct read further down, which maps this default texture itself.
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Resource> texture = Make(desc);
  ComPtr<ID3D11Resource> staging = Make(Staging(desc, D3D11_CPU_ACCESS_READ));
  // Host rows 8 bytes apart, of which 4 belong to the texture.
  std::vector<uint8_t> rows(24);
  // Each byte holds its own offset, so the expected values show where they came from: row y starts
  // at 8y, giving 0, 8 and 16.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
  ComPtr<ID3D11DeviceContext1> context1;
  ASSERT_EQ(context_.As(&context1), S_OK);
  context1->UpdateSubresource1(texture.Get(), 0, nullptr, rows.data(), 8, 0, D3D11_COPY_DISCARD);
  context_->CopyResource(staging.Get(), texture.Get());
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  ASSERT_EQ(context_->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* packed = static_cast<const uint8_t*>(mapped.pData);
  const std::vector<uint8_t> expected = {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19};
  EXPECT_EQ(std::vector<uint8_t>(packed, packed + 12), expected);
  context_->Unmap(staging.Get(), 0);
  // The direct read of the readable texture, into rows 6 bytes apart.
  ComPtr<ID3D11Device3> device3;
  ASSERT_EQ(device_.As(&device3), S_OK);
  // The direct form of Map, without an output, opens the texture for ReadFromSubresource; the
  // matching Unmap follows the read.
  ASSERT_EQ(context_->Map(texture.Get(), 0, D3D11_MAP_READ, 0, nullptr), S_OK);
  // Three rows of 6 bytes. The fill value marks what the read must leave alone.
  std::vector<uint8_t> read(18, 0xEE);
  device3->ReadFromSubresource(read.data(), 6, 0, texture.Get(), 0, nullptr);
  context_->Unmap(texture.Get(), 0);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(0, std::memcmp(read.data() + y * 6, expected.data() + y * 4, 4)) << y;
    // Byte 4 of each row is the first one past the 4 pixels; if it changed, the read wrote into
    // the caller's padding.
    EXPECT_EQ(read[y * 6 + 4], 0xEE) << y;
  }
  // Resources of another size are not copied.
  ComPtr<ID3D11Resource> other =
      Make(Staging(Texture(4, 2, DXGI_FORMAT_R8_UNORM), D3D11_CPU_ACCESS_READ));
  context_->CopyResource(other.Get(), texture.Get());
  ASSERT_EQ(context_->Map(other.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // Byte 1 is the telling one: the source holds 1 there, so a copy would show. Byte 0 is 0 in the
  // source as well and would prove nothing.
  EXPECT_EQ(static_cast<const uint8_t*>(mapped.pData)[1], 0);
  context_->Unmap(other.Get(), 0);
}

TEST(SharedHandleTest, OpensTheSamePagesOnDirect3D12AndIsCountedUntilClosed) {
  // Taken first, as handles made elsewhere in the process may still be open.
  const int64_t handles = LiveObjects("HANDLE");
  ComPtr<ID3D11Device> device = Device();
  D3D11_TEXTURE2D_DESC desc = Texture(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
  ComPtr<IDXGIResource1> shareable;
  ASSERT_EQ(texture.As(&shareable), S_OK);
  HANDLE handle = nullptr;
  // The access must not be 0, which CreateSharedHandle refuses even for a shareable texture.
  ASSERT_EQ(shareable->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  EXPECT_EQ(LiveObjects("HANDLE"), handles + 1);

  ComPtr<ID3D12Device> device12;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device12)), S_OK);
  ComPtr<ID3D12Resource> opened;
  ASSERT_EQ(device12->OpenSharedHandle(handle, IID_PPV_ARGS(&opened)), S_OK);
  EXPECT_EQ(CloseHandle(handle), TRUE);
  // The first close ended the handle, so a second one fails and must not lower the count again.
  // The opened resource does not depend on the handle staying open.
  EXPECT_EQ(CloseHandle(handle), FALSE);
  EXPECT_EQ(LiveObjects("HANDLE"), handles);

  const D3D12_RESOURCE_DESC d12 = opened->GetDesc();
  EXPECT_EQ(d12.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(d12.Width, 4u);
  EXPECT_EQ(d12.Height, 2u);
  EXPECT_EQ(d12.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // Both sides address the same bytes, also after the Direct3D 11 texture is gone.
  uint8_t* bytes11 = AsStandInD3D11Resource(texture.Get())->memory()->data();
  // The static cast is valid because the Direct3D 12 device made above created this object; a
  // foreign implementation would need a checked cast.
  auto* resource12 = static_cast<D3D12Resource*>(opened.Get());
  uint8_t* bytes12 = resource12->memory()->data();
  // The addresses differ because each side maps the shared pages separately; the writes below show
  // that the bytes are the same.
  EXPECT_NE(bytes11, bytes12);
  // The last byte of the texture: 2 rows of 4 pixels at 4 bytes are 32 bytes, so the index ends at
  // 31.
  bytes11[31] = 0x5a;
  EXPECT_EQ(bytes12[31], 0x5a);
  // texture and shareable are two references to one object, and both must go before it is
  // destroyed. After that only bytes12 may be used.
  texture.Reset();
  shareable.Reset();
  // Writing here shows that the Direct3D 12 side keeps its memory mapped without the Direct3D 11
  // texture.
  bytes12[0] = 1;
  EXPECT_EQ(LiveObjects("ID3D11Texture2D"), 0);
}

TEST(SharedHandleTest, ResourcesWithoutTheNtHandleFlagGiveNone) {
  ComPtr<ID3D11Device> device = Device();
  D3D11_TEXTURE2D_DESC desc = Texture(2, 2, DXGI_FORMAT_R8_UNORM);
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
  ComPtr<IDXGIResource1> shareable;
  ASSERT_EQ(texture.As(&shareable), S_OK);
  // Starts non-null to prove that a refused call clears the output, so a caller is not left with
  // an old value that looks like a handle.
  HANDLE handle = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(shareable->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);
  EXPECT_EQ(handle, nullptr);
}

TEST(SharedHandleTest, UnknownHandlesOpenNothing) {
  ComPtr<ID3D12Device> device12;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device12)), S_OK);
  ComPtr<ID3D12Resource> opened;
  // The value 1 was not obtained from CreateSharedHandle, so both opening and closing it must fail
  // instead of treating it as an address.
  EXPECT_EQ(
      device12->OpenSharedHandle(reinterpret_cast<HANDLE>(intptr_t{1}), IID_PPV_ARGS(&opened)),
      E_INVALIDARG);
  EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(intptr_t{1})), FALSE);
}

}  // namespace
}  // namespace varkon::platform
