// Direct3D, Direct2D and Media Foundation device creation over the graphics stand-ins: adapter
// choice, the retry on the default adapter, every failure's log line or status, no leaks.
#include "device/d3d_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "device/gpu_vendor.h"
#include "device/testing/graphics_test_env.h"
#include "platform/com/com_object.h"
#include "platform/d3d11/d3d10.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/dxgi/dxgi1_2.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Has to differ from VARKON_GPU_VENDOR_ID, or the adapters meant as non-matching would be picked
// by the search.
constexpr uint32_t kOtherVendor = 0x1AB0;

// Both capabilities default to true, so a case names them only where an adapter has to refuse a
// device.
platform::AdapterConfig Adapter(uint32_t vendor, const wchar_t* name, bool d3d11 = true,
                                bool d3d12 = true) {
  platform::AdapterConfig a;
  a.vendor_id = vendor;
  a.description = name;
  a.d3d11_capable = d3d11;
  a.d3d12_capable = d3d12;
  return a;
}

// Stand-in adapters are numbered from 0x1000 in list order.
std::optional<int> AdapterIndexOf(ID3D11Device* device) {
  // Direct3D 11 has no direct query for its adapter, so the path goes from the device through
  // IDXGIDevice to the adapter and its description. A LUID low part of 0x1001 gives index 1.
  ComPtr<IDXGIDevice> dxgi;
  // The empty result for a null device equals the std::nullopt that the table uses for a failed
  // creation.
  if (device == nullptr || FAILED(device->QueryInterface(IID_PPV_ARGS(&dxgi)))) return {};
  ComPtr<IDXGIAdapter> adapter;
  dxgi->GetAdapter(adapter.GetAddressOf());
  ComPtr<IDXGIAdapter1> adapter1;
  adapter.As(&adapter1);
  DXGI_ADAPTER_DESC1 desc = {};
  adapter1->GetDesc1(&desc);
  return static_cast<int>(desc.AdapterLuid.LowPart) - 0x1000;
}

// The Direct3D 12 device reports the LUID itself, so no DXGI interfaces are needed.
std::optional<int> AdapterIndexOf(ID3D12Device* device) {
  if (device == nullptr) return {};
  return static_cast<int>(device->GetAdapterLuid().LowPart) - 0x1000;
}

// One adapter list with the expected outcome of both creators. The call counts tell the attempts
// apart: 1 means the first one succeeded, 2 means the default adapter was tried as well.
struct AdapterCase {
  const char* name;
  std::vector<platform::AdapterConfig> adapters;
  // Adapter the device lands on; none when creation fails.
  std::optional<int> d3d11_adapter;
  int d3d11_calls;
  std::optional<int> d3d12_adapter;
  int d3d12_calls;
  // Whether the vendor search matches, which does not depend on the matching adapter being able to
  // run a device.
  bool found_line;
};

class AdapterChoiceTest : public testing::GraphicsTest,
                          public ::testing::WithParamInterface<AdapterCase> {};

// Runs both creators over the same list. The Direct3D 11 checks come first, and the count of found
// lines at the end covers both searches.
TEST_P(AdapterChoiceTest, DeviceLandsOnThePreferredVendorElseTheDefaultAdapter) {
  const AdapterCase& c = GetParam();
  // Has to precede the creators, because each of them enumerates the adapters anew when called.
  platform::SetAdapters(c.adapters);

  ComPtr<ID3D11Device> d3d11 = CreateD3D11Device(GpuVendorId());
  EXPECT_EQ(AdapterIndexOf(d3d11.Get()), c.d3d11_adapter);
  EXPECT_EQ(platform::EntryPointCalls("D3D11CreateDevice"), c.d3d11_calls);
  if (d3d11) {
    // 2080 is 0x20 for BGRA support plus 0x800 for video support.
    EXPECT_EQ(d3d11->GetCreationFlags(), 2080u);
    EXPECT_EQ(d3d11->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
  }
  // Searched without a level, so a success must leave no such line at any level, even when the
  // first attempt failed and the retry worked.
  EXPECT_THAT(log_.Matching("Failed D3D11CreateDevice (adapter: "),
              SizeIs(c.d3d11_adapter ? 0 : 1));
  if (!c.d3d11_adapter) {
    EXPECT_THAT(log_.Matching("[error] Failed D3D11CreateDevice (adapter: "), SizeIs(1));
    // The error shown is that of the retry. With no matching adapter the first attempt is refused
    // for its driver type, and that code must not appear here.
    EXPECT_THAT(log_.Matching(", flags: 2080): DXGI_ERROR_UNSUPPORTED (0x887A0004): "), SizeIs(1));
  }

  ComPtr<ID3D12Device> d3d12 = CreateD3D12Device(GpuVendorId());
  EXPECT_EQ(AdapterIndexOf(d3d12.Get()), c.d3d12_adapter);
  EXPECT_EQ(platform::EntryPointCalls("D3D12CreateDevice"), c.d3d12_calls);
  const auto failures = log_.Matching("[error] Failed D3D12CreateDevice (adapter: ");
  EXPECT_THAT(failures, SizeIs(c.d3d12_adapter ? 0 : 1));
  // The size check above does not stop the test, so this guards the access to the first element.
  if (!failures.empty()) {
    EXPECT_THAT(failures[0], HasSubstr("): DXGI_ERROR_UNSUPPORTED (0x887A0004): "));
  }
  // One search per creator.
  EXPECT_THAT(log_.Matching("[debug] Found adapter "), SizeIs(c.found_line ? 2 : 0));
}

// The maker adapter is both the match and the default one, so this case alone cannot tell the
// choice from the fallback; the two-adapter cases do.
const std::vector<platform::AdapterConfig> kMakerOnly = {Adapter(VARKON_GPU_VENDOR_ID, L"maker")};

// In MakerCannotRunDirect3D12 the maker is also the default adapter at index 0, so both Direct3D
// 12 attempts hit it and fail, and the capable adapter at index 1 is never tried. In
// MakerSecondCannotRunEither the match is at index 1 and the default at index 0 is capable, so
// both creators succeed there on their second call.
INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterChoiceTest,
    ::testing::Values(
        AdapterCase{"MakerOnly", kMakerOnly, 0, 1, 0, 1, true},
        AdapterCase{"MakerSecond",
                    {Adapter(kOtherVendor, L"other"), Adapter(VARKON_GPU_VENDOR_ID, L"maker")},
                    1,
                    1,
                    1,
                    1,
                    true},
        // No match: the first attempt goes without an adapter (Direct3D 11 refuses the
        // unknown driver type then) and the retry on the default adapter succeeds quietly.
        AdapterCase{"OtherVendorOnly", {Adapter(kOtherVendor, L"other")}, 0, 2, 0, 1, false},
        AdapterCase{
            "MakerCannotRunDirect3D12",
            {Adapter(VARKON_GPU_VENDOR_ID, L"maker", true, false), Adapter(kOtherVendor, L"other")},
            0,
            1,
            std::nullopt,
            2,
            true},
        AdapterCase{"MakerSecondCannotRunEither",
                    {Adapter(kOtherVendor, L"other"),
                     Adapter(VARKON_GPU_VENDOR_ID, L"maker", false, false)},
                    0,
                    2,
                    0,
                    2,
                    true},
        AdapterCase{"NoCapableAdapter",
                    {Adapter(kOtherVendor, L"other", false, false)},
                    std::nullopt,
                    2,
                    std::nullopt,
                    2,
                    false},
        AdapterCase{"NoAdapterAtAll", {}, std::nullopt, 2, std::nullopt, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceCreationTest : public testing::GraphicsTest {};

// The name holds a letter outside ASCII, so a match shows that the wide description is converted
// for the log and not merely cut down to single bytes.
TEST_F(DeviceCreationTest, FoundAdapterLineCarriesTheWideDescription) {
  platform::SetAdapters({Adapter(VARKON_GPU_VENDOR_ID, L"Gr\u00e4fik adapter")});
  ComPtr<ID3D12Device> device = CreateD3D12Device(GpuVendorId());
  ASSERT_TRUE(device);
  EXPECT_THAT(log_.Matching("[debug] Found adapter Gr\u00e4fik adapter"), SizeIs(1));
}

// The failure is set without a count and hits both creators, which gives two log lines. The zero
// call counts show that a missing factory is not treated like a missing match, which would still
// reach the default adapter.
TEST_F(DeviceCreationTest, NoFactoryMeansNoDeviceAndNoAttempt) {
  platform::SetEntryPointFailure("CreateDXGIFactory2", E_FAIL);
  EXPECT_FALSE(CreateD3D11Device(GpuVendorId()));
  EXPECT_FALSE(CreateD3D12Device(GpuVendorId()));
  EXPECT_THAT(log_.Matching("[error] Failed CreateDXGIFactory2: E_FAIL (0x80004005): "
                            "Unspecified failure"),
              SizeIs(2));
  EXPECT_EQ(platform::EntryPointCalls("D3D11CreateDevice"), 0);
  EXPECT_EQ(platform::EntryPointCalls("D3D12CreateDevice"), 0);
}

TEST_F(DeviceCreationTest, FailureOnTheChosenAdapterIsRetriedOnTheDefaultOne) {
  // The last argument limits the failure to one call, so the first attempt fails and the second
  // goes through.
  platform::SetEntryPointFailure("D3D12CreateDevice", E_OUTOFMEMORY, 1);
  platform::SetEntryPointFailure("D3D11CreateDevice", E_OUTOFMEMORY, 1);
  EXPECT_TRUE(CreateD3D12Device(GpuVendorId()));
  EXPECT_TRUE(CreateD3D11Device(GpuVendorId()));
  EXPECT_EQ(platform::EntryPointCalls("D3D12CreateDevice"), 2);
  EXPECT_EQ(platform::EntryPointCalls("D3D11CreateDevice"), 2);
  // A failed first attempt is not logged as an error; only a failed retry would be.
  EXPECT_THAT(log_.Matching("[error]"), IsEmpty());
}

// Ownership runs from the layered device to the queue and the Direct3D 12 device, so releasing the
// layered device last has to free all of them.
TEST_F(DeviceCreationTest, LayeredDeviceHoldsTheDirect3D12DeviceAndItsOwnQueue) {
  ComPtr<ID3D12Device> device12 = CreateD3D12Device(GpuVendorId());
  ASSERT_TRUE(device12);
  ComPtr<ID3D11Device> device11 = CreateD3D11On12Device(device12.Get());
  ASSERT_TRUE(device11);
  EXPECT_EQ(device11->GetCreationFlags(), 2080u);
  // The creator has already dropped its own reference, so the one queue left is held by the
  // layered device.
  EXPECT_EQ(platform::LiveObjects("ID3D12CommandQueue"), 1);
  // The layered device keeps the Direct3D 12 device alive after the caller lets go.
  device12.Reset();
  EXPECT_EQ(platform::LiveObjects("ID3D12Device"), 1);
  device11.Reset();
  EXPECT_EQ(platform::LiveObjects("ID3D12Device"), 0);
  EXPECT_EQ(platform::LiveObjects("ID3D12CommandQueue"), 0);
}

// The entry point made to fail and the start of the log line expected for it.
struct LayeredFailure {
  const char* entry_point;
  const char* line;
};

class LayeredDeviceFailureTest : public testing::GraphicsTest,
                                 public ::testing::WithParamInterface<LayeredFailure> {};

// When D3D11On12CreateDevice fails the queue already exists, so the zero queue count shows that it
// is released on that path too.
TEST_P(LayeredDeviceFailureTest, LogsTheStepAndLeavesNothingBehind) {
  ComPtr<ID3D12Device> device12 = CreateD3D12Device(GpuVendorId());
  ASSERT_TRUE(device12);
  // Set only after the Direct3D 12 device exists, so that the setup is not affected.
  platform::SetEntryPointFailure(GetParam().entry_point, E_INVALIDARG);
  EXPECT_FALSE(CreateD3D11On12Device(device12.Get()));
  EXPECT_THAT(log_.Matching(GetParam().line), SizeIs(1));
  EXPECT_EQ(platform::LiveObjects("ID3D12CommandQueue"), 0);
  EXPECT_EQ(platform::LiveObjects("ID3D11Device"), 0);
}

// The second line stops at 0x because the device address after it changes from run to run.
INSTANTIATE_TEST_SUITE_P(Steps, LayeredDeviceFailureTest,
                         ::testing::Values(
                             LayeredFailure{
                                 "ID3D12Device::CreateCommandQueue",
                                 "[error] Failed CreateCommandQueue: E_INVALIDARG (0x80070057): "},
                             LayeredFailure{"D3D11On12CreateDevice",
                                            "[error] Failed D3D11On12CreateDevice (device12: 0x"}));

// The null device turns into E_POINTER before any call is made on it and is logged as a failed
// queue, so no line of its own exists for this case.
TEST_F(DeviceCreationTest, LayeredDeviceOverNoDeviceIsRefusedWithoutACrash) {
  EXPECT_FALSE(CreateD3D11On12Device(nullptr));
  EXPECT_THAT(log_.Matching("[error] Failed CreateCommandQueue: E_POINTER (0x80004003): "),
              SizeIs(1));
}

// The Direct2D device has to keep the Direct3D 11 device alive after the caller lets go, and
// release it together with the factory at the end.
TEST_F(DeviceCreationTest, Direct2DDeviceHoldsTheDirect3D11Device) {
  ComPtr<ID3D11Device> device11 = CreateD3D11Device(GpuVendorId());
  ComPtr<ID2D1Device> d2d = CreateD2DDevice(device11.Get());
  ASSERT_TRUE(d2d);
  ComPtr<ID2D1Factory> factory;
  d2d->GetFactory(factory.GetAddressOf());
  EXPECT_TRUE(factory);
  device11.Reset();
  EXPECT_EQ(platform::LiveObjects("ID3D11Device"), 1);
  // This local reference would keep the factory alive and spoil the last count.
  factory.Reset();
  d2d.Reset();
  EXPECT_EQ(platform::LiveObjects("ID3D11Device"), 0);
  EXPECT_EQ(platform::LiveObjects("ID2D1Factory1"), 0);
}

// Each failure is limited to one call, so the second part gets past the factory and fails at the
// device.
TEST_F(DeviceCreationTest, Direct2DFailuresAreLoggedPerStep) {
  ComPtr<ID3D11Device> device11 = CreateD3D11Device(GpuVendorId());
  platform::SetEntryPointFailure("D2D1CreateFactory", D2DERR_NO_HARDWARE_DEVICE, 1);
  EXPECT_FALSE(CreateD2DDevice(device11.Get()));
  EXPECT_THAT(log_.Matching("[error] Failed Create D2D1Factory: D2DERR_NO_HARDWARE_DEVICE "
                            "(0x8899000B) "),
              SizeIs(1));
  platform::SetEntryPointFailure("ID2D1Factory1::CreateDevice", D2DERR_INVALID_CALL, 1);
  EXPECT_FALSE(CreateD2DDevice(device11.Get()));
  EXPECT_THAT(log_.Matching("[error] Failed D2D1CreateDevice (dxgidevice: 0x"), SizeIs(1));
  // In the second part the factory was created before the failure, so this shows that it is
  // released on the way out.
  EXPECT_EQ(platform::LiveObjects("ID2D1Factory1"), 0);
}

// A device that answers for Direct3D 11 only, as a foreign one might.
class BareDevice final : public platform::ComObject<BareDevice, ID3D11Device> {
 public:
  // The kind name is a constant of the class, as in ForeignResource below.
  static constexpr std::string_view kKind = "BareDevice";
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*,
                       ID3D11Buffer**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                          ID3D11Texture1D**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                          ID3D11Texture2D**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                          ID3D11Texture3D**) override {
    return E_NOTIMPL;
  }
  D3D_FEATURE_LEVEL GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
  UINT GetCreationFlags() override { return 0; }
  // Writes null so that a caller does not read an uninitialized pointer.
  void GetImmediateContext(ID3D11DeviceContext** context) override { *context = nullptr; }
};

// The protection is checked through the caller's own reference, since the creator switches it on
// for the device itself and not for a copy.
TEST_F(DeviceCreationTest, DeviceManagerSwitchesProtectionOnAndHoldsTheDevice) {
  ComPtr<ID3D11Device> device11 = CreateD3D11Device(GpuVendorId());
  ComPtr<IMFDXGIDeviceManager> manager;
  EXPECT_EQ(CreateMFDeviceManager(device11.Get(), &manager), StatusCode::kSuccess);
  ASSERT_TRUE(manager);
  ComPtr<ID3D10Multithread> multithread;
  ASSERT_EQ(device11.As(&multithread), S_OK);
  EXPECT_TRUE(multithread->GetMultithreadProtected());
  // The queried interface holds a reference to the device. Unless it is dropped, the count of 1
  // below would not prove that the manager holds the device, and the final 0 would not be reached.
  multithread.Reset();
  device11.Reset();
  EXPECT_EQ(platform::LiveObjects("ID3D11Device"), 1);
  manager.Reset();
  EXPECT_EQ(platform::LiveObjects("ID3D11Device"), 0);
}

struct ManagerFailure {
  const char* entry_point;  // null: the device lacks ID3D10Multithread
  const char* message;
  // True only for the ResetDevice step, which runs once the new manager is already in the slot.
  bool manager_kept;
};

class DeviceManagerFailureTest : public testing::GraphicsTest,
                                 public ::testing::WithParamInterface<ManagerFailure> {};

// The slot starts out null, so a manager found in it afterwards was put there by the failed call.
TEST_P(DeviceManagerFailureTest, GivesMinus8WithTheStep) {
  const ManagerFailure& c = GetParam();
  ComPtr<ID3D11Device> device11;
  if (c.entry_point == nullptr) {
    // Attach takes over the reference the new object starts with; assigning the pointer would add
    // a second one and leak the device.
    device11.Attach(new BareDevice());
  } else {
    device11 = CreateD3D11Device(GpuVendorId());
    // Set after the device is created, and without a count, so it stays in force for the call
    // under test.
    platform::SetEntryPointFailure(c.entry_point, E_OUTOFMEMORY);
  }
  ComPtr<IMFDXGIDeviceManager> manager;
  EXPECT_EQ(CreateMFDeviceManager(device11.Get(), &manager), StatusCode::kCalculatorInitFailed);
  // The creator itself logs nothing; the line with the status name appears when the status is
  // made.
  EXPECT_THAT(log_.Matching(std::string("CALCULATOR_INIT_FAILED: ") + c.message), SizeIs(1));
  EXPECT_EQ(static_cast<bool>(manager), c.manager_kept);
}

// The codes are E_NOINTERFACE for the bare device and E_OUTOFMEMORY for the two injected failures.
// The capital X in the prefix comes from the format.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceManagerFailureTest,
    ::testing::Values(ManagerFailure{nullptr, "Failed Query ID3D10Multithread 0X80004002", false},
                      ManagerFailure{"MFCreateDXGIDeviceManager",
                                     "Failed MFCreateDXGIDeviceManager 0X8007000E", false},
                      ManagerFailure{"IMFDXGIDeviceManager::ResetDevice",
                                     "Failed ResetDevice 0X8007000E", true}));

// Keeps the devices as members so that they outlive the resources the tests create on them.
class SharedResourceTest : public testing::GraphicsTest {
 protected:
  // A 4×2 "l" texture with the shared flags as given, filled with 0..7.
  ComPtr<ID3D11Resource> Texture(UINT misc) {
    // Replaces the device of an earlier call, so a test gets one device for each texture it asks
    // for.
    device11_ = CreateD3D11Device(GpuVendorId());
    D3D11_TEXTURE2D_DESC desc = {
        4, 2,   1, 1, DXGI_FORMAT_R8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
        0, misc};
    const uint8_t bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The row pitch is 4 because a row has 4 pixels of one byte; two rows use up the 8 bytes. The
    // slice pitch has no meaning for a 2D texture.
    const D3D11_SUBRESOURCE_DATA initial = {bytes, 4, 0};
    ComPtr<ID3D11Texture2D> texture;
    // EXPECT is used since ASSERT returns without a value and would not compile in a function that
    // returns a resource.
    EXPECT_EQ(device11_->CreateTexture2D(&desc, &initial, texture.GetAddressOf()), S_OK);
    ComPtr<ID3D11Resource> resource;
    texture.As(&resource);
    return resource;
  }

  // The base set-up runs first, and the device is created after it.
  void SetUp() override {
    testing::GraphicsTest::SetUp();
    device12_ = CreateD3D12Device(GpuVendorId());
  }
  // Mirrors the set-up in reverse. The fixture is destroyed only after TearDown, so without these
  // resets the devices would still be alive when the base tear-down runs.
  void TearDown() override {
    device11_.Reset();
    device12_.Reset();
    testing::GraphicsTest::TearDown();
  }

  ComPtr<ID3D11Device> device11_;
  ComPtr<ID3D12Device> device12_;
};

// Both flags are needed for the tests that succeed in sharing; with the first alone
// CreateSharedHandle fails, as a test below shows.
constexpr UINT kSharedNt = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;

TEST_F(SharedResourceTest, SharedTextureOpensOverTheSameBytesAndTheHandleIsClosed) {
  ComPtr<ID3D11Resource> resource = Texture(kSharedNt);
  ComPtr<ID3D12Resource> opened;
  ASSERT_EQ(OpenD3D11ResourceOnD3D12(device12_.Get(), resource.Get(), IID_PPV_ARGS(&opened)), S_OK);
  ASSERT_TRUE(opened);
  const D3D12_RESOURCE_DESC desc = opened->GetDesc();
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.Height, 2u);
  const uint8_t* bytes = static_cast<platform::D3D12Resource*>(opened.Get())->memory()->data();
  // Reading the pattern back through the Direct3D 12 object shows that it has the contents written
  // at creation and not a fresh allocation.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Checked while the opened resource is still alive, so the resource does not depend on the
  // handle staying open.
  EXPECT_EQ(platform::LiveObjects("HANDLE"), 0);
  EXPECT_THAT(log_.Matching("[error]"), IsEmpty());
}

// E_INVALIDARG comes from CreateSharedHandle and is passed on unchanged.
TEST_F(SharedResourceTest, ResourceWithoutTheNtHandleFlagLeavesTheDirect3D12DeviceAlone) {
  ComPtr<ID3D11Resource> resource = Texture(D3D11_RESOURCE_MISC_SHARED);
  ComPtr<ID3D12Resource> opened;
  EXPECT_EQ(OpenD3D11ResourceOnD3D12(device12_.Get(), resource.Get(), __uuidof(ID3D12Resource),
                                     reinterpret_cast<void**>(opened.GetAddressOf())),
            E_INVALIDARG);
  EXPECT_THAT(log_.Matching("[error] Fail to create shared handle. The resource must have "
                            "D3D11_RESOURCE_MISC_SHARED_NTHANDLE flag"),
              SizeIs(1));
  // The result alone could also come from a failed open; the zero count shows that the function
  // returned before that step.
  EXPECT_EQ(platform::EntryPointCalls("ID3D12Device::OpenSharedHandle"), 0);
  EXPECT_FALSE(opened);
}

// The handle exists by the time the open fails, so an early return before CloseHandle would show
// up as a live HANDLE.
TEST_F(SharedResourceTest, FailedOpenStillClosesTheHandle) {
  ComPtr<ID3D11Resource> resource = Texture(kSharedNt);
  platform::SetEntryPointFailure("ID3D12Device::OpenSharedHandle", E_ACCESSDENIED, 1);
  ComPtr<ID3D12Resource> opened;
  EXPECT_EQ(OpenD3D11ResourceOnD3D12(device12_.Get(), resource.Get(), __uuidof(ID3D12Resource),
                                     reinterpret_cast<void**>(opened.GetAddressOf())),
            E_ACCESSDENIED);
  EXPECT_EQ(platform::LiveObjects("HANDLE"), 0);
}

// A resource of another implementation, without DXGI 1.2.
class ForeignResource final : public platform::ComObject<ForeignResource, ID3D11Resource> {
 public:
  // The base is given ID3D11Resource only, so a query for IDXGIResource1 ends in E_NOINTERFACE.
  static constexpr std::string_view kKind = "ForeignResource";
  void GetDevice(ID3D11Device** device) override { *device = nullptr; }
  HRESULT GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  void GetType(D3D11_RESOURCE_DIMENSION* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
};

TEST_F(SharedResourceTest, ResourceWithoutDxgi12IsReportedWithItsHResult) {
  ComPtr<ID3D11Resource> resource;
  // Attach takes over the initial reference, so the object is freed when the ComPtr goes out of
  // scope.
  resource.Attach(new ForeignResource());
  ComPtr<ID3D12Resource> opened;
  // The log line carries no code, so the returned HRESULT is the only place where the cause can be
  // read.
  EXPECT_EQ(OpenD3D11ResourceOnD3D12(device12_.Get(), resource.Get(), __uuidof(ID3D12Resource),
                                     reinterpret_cast<void**>(opened.GetAddressOf())),
            E_NOINTERFACE);
  EXPECT_THAT(log_.Matching("[error] The driver doesn't support DXGI 1.2"), SizeIs(1));
}

}  // namespace
}  // namespace varkon
