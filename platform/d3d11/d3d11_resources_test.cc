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

ComPtr<ID3D11Device> Device() {
  ComPtr<ID3D11Device> device;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr),
            S_OK);
  return device;
}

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
  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  return d;
}

struct TextureCase {
  const char* name;
  D3D11_TEXTURE2D_DESC desc;
  HRESULT expected;
  uint32_t row_pitch;
  uint64_t size;
};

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
  EXPECT_EQ(static_cast<bool>(texture), SUCCEEDED(c.expected));
  if (!texture) return;
  const ResourceShape& shape = AsStandInD3D11Resource(texture.Get())->memory()->shape();
  EXPECT_EQ(shape.row_pitch, c.row_pitch);
  EXPECT_EQ(shape.size, c.size);
}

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
                           d.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
                         }),
                    E_INVALIDARG, 0, 0},
        TextureCase{"StagingWithBindings",
                    With(Texture(4, 4, DXGI_FORMAT_R8_UNORM),
                         [](D3D11_TEXTURE2D_DESC& d) {
                           d.Usage = D3D11_USAGE_STAGING;
                           d.MiscFlags = 0;
                           d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
                         }),
                    E_INVALIDARG, 0, 0},
        TextureCase{"Staging",
                    With(Texture(4, 4, DXGI_FORMAT_R8_UNORM),
                         [](D3D11_TEXTURE2D_DESC& d) {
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
  const D3D11_SUBRESOURCE_DATA initial = {source, 8, 0};
  D3D11_TEXTURE2D_DESC desc = Texture(3, 2, DXGI_FORMAT_R8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &initial, texture.GetAddressOf()), S_OK);
  const uint8_t* bytes = AsStandInD3D11Resource(texture.Get())->memory()->data();
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(D3D11ResourceTest, VolumeTextureStacksItsSlicesAndOneDimensionIsARow) {
  ComPtr<ID3D11Device> device = Device();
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

  const D3D11_TEXTURE1D_DESC row = {
      5, 1, 1, DXGI_FORMAT_R32_FLOAT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ComPtr<ID3D11Texture1D> texture1d;
  ASSERT_EQ(device->CreateTexture1D(&row, nullptr, texture1d.GetAddressOf()), S_OK);
  EXPECT_EQ(AsStandInD3D11Resource(texture1d.Get())->memory()->shape().size, 20u);
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  texture1d->GetType(&dimension);
  EXPECT_EQ(dimension, D3D11_RESOURCE_DIMENSION_TEXTURE1D);
  // Only one array slice is offered.
  D3D11_TEXTURE1D_DESC array = row;
  array.ArraySize = 2;
  EXPECT_EQ(device->CreateTexture1D(&array, nullptr, texture1d.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

TEST(D3D11ResourceTest, StructuredBufferNeedsAStrideThatDividesItsWidth) {
  ComPtr<ID3D11Device> device = Device();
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
  ASSERT_EQ(texture->SetPrivateData(WKPDID_D3DDebugObjectName, 7, "sharev"), S_OK);
  char name[16] = {};
  UINT size = sizeof name;
  ASSERT_EQ(texture->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name), S_OK);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "sharev");
  size = 2;
  EXPECT_EQ(texture->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name), DXGI_ERROR_MORE_DATA);
}

TEST(SharedHandleTest, OpensTheSamePagesOnDirect3D12AndIsCountedUntilClosed) {
  const int64_t handles = LiveObjects("HANDLE");
  ComPtr<ID3D11Device> device = Device();
  D3D11_TEXTURE2D_DESC desc = Texture(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
  ComPtr<IDXGIResource1> shareable;
  ASSERT_EQ(texture.As(&shareable), S_OK);
  HANDLE handle = nullptr;
  ASSERT_EQ(shareable->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  EXPECT_EQ(LiveObjects("HANDLE"), handles + 1);

  ComPtr<ID3D12Device> device12;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device12)), S_OK);
  ComPtr<ID3D12Resource> opened;
  ASSERT_EQ(device12->OpenSharedHandle(handle, IID_PPV_ARGS(&opened)), S_OK);
  EXPECT_EQ(CloseHandle(handle), TRUE);
  EXPECT_EQ(CloseHandle(handle), FALSE);
  EXPECT_EQ(LiveObjects("HANDLE"), handles);

  const D3D12_RESOURCE_DESC d12 = opened->GetDesc();
  EXPECT_EQ(d12.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(d12.Width, 4u);
  EXPECT_EQ(d12.Height, 2u);
  EXPECT_EQ(d12.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // Both sides address the same bytes, also after the Direct3D 11 texture is gone.
  uint8_t* bytes11 = AsStandInD3D11Resource(texture.Get())->memory()->data();
  auto* resource12 = static_cast<D3D12Resource*>(opened.Get());
  uint8_t* bytes12 = resource12->memory()->data();
  EXPECT_NE(bytes11, bytes12);
  bytes11[31] = 0x5a;
  EXPECT_EQ(bytes12[31], 0x5a);
  texture.Reset();
  shareable.Reset();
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
  HANDLE handle = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(shareable->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);
  EXPECT_EQ(handle, nullptr);
}

TEST(SharedHandleTest, UnknownHandlesOpenNothing) {
  ComPtr<ID3D12Device> device12;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device12)), S_OK);
  ComPtr<ID3D12Resource> opened;
  EXPECT_EQ(
      device12->OpenSharedHandle(reinterpret_cast<HANDLE>(intptr_t{1}), IID_PPV_ARGS(&opened)),
      E_INVALIDARG);
  EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(intptr_t{1})), FALSE);
}

}  // namespace
}  // namespace varkon::platform
