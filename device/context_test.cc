// The device context: what each kind creates and returns, creation once (also under several
// threads), retries after failures, the statuses it gives, and release in order with nothing left.
#include "device/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "device/d3d_devices.h"
#include "device/gpu_vendor.h"
#include "device/testing/graphics_test_env.h"
#include "device/ze_device_selection.h"
#include "platform/d3d11/d3d11_objects.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// What the context under test is built over: no device at all, or a caller's device of one of the
// two kinds.
enum class Base { kNullD3D11, kD3D11, kD3D12 };

// Handle fields, as bits.
enum Field : unsigned {
  kZe = 1 << 0,  // all four Level Zero handles
  kD2d = 1 << 1,
  kD3d11 = 1 << 2,
  kD3d12 = 1 << 3,
  // The Direct3D 12 command queue; the Level Zero queue counts under kZe.
  kQueue = 1 << 4,
  kManager = 1 << 5,
};

// Turns a handle set into bits so that a test can compare it whole. A Direct3D 12 request over a
// Direct3D 11 device gives kD3d11 | kD3d12 | kQueue, which is 4 + 8 + 16 = 28.
unsigned FieldsOf(const DeviceHandle& h) {
  unsigned f = 0;
  const bool ze = h.ze_driver && h.ze_device && h.ze_context && h.ze_queue;
  // The four Level Zero handles are set and cleared together, so a partial set fails whichever
  // test is running.
  EXPECT_TRUE(ze || (!h.ze_driver && !h.ze_device && !h.ze_context && !h.ze_queue));
  if (ze) f |= kZe;
  if (h.d2d_device) f |= kD2d;
  if (h.d3d11_device) f |= kD3d11;
  if (h.d3d12_device) f |= kD3d12;
  if (h.d3d12_queue) f |= kQueue;
  if (h.mf_manager) f |= kManager;
  return f;
}

// Compares the nine handles GetDeviceHandle can fill in, so that replacing even one object between
// two requests is noticed.
bool Same(const DeviceHandle& a, const DeviceHandle& b) {
  return a.ze_driver == b.ze_driver && a.ze_device == b.ze_device && a.ze_context == b.ze_context &&
         a.ze_queue == b.ze_queue && a.d2d_device == b.d2d_device &&
         a.d3d11_device == b.d3d11_device && a.d3d12_device == b.d3d12_device &&
         a.d3d12_queue == b.d3d12_queue && a.mf_manager == b.mf_manager;
}

// The creations a request made, per entry point, in a fixed order.
constexpr const char* kCreators[] = {"D3D11CreateDevice", "D3D12CreateDevice",
                                     "ID3D12Device::CreateCommandQueue",
                                     "ID2D1Factory1::CreateDevice", "MFCreateDXGIDeviceManager"};

// The counts stand in kCreators order: {0, 1, 1, 0, 0} means one Direct3D 12 device and one
// command queue.
std::vector<int64_t> CreatorCalls() {
  std::vector<int64_t> calls;
  for (const char* name : kCreators) calls.push_back(platform::EntryPointCalls(name));
  return calls;
}

// Keeps the caller's devices beside the context, so that tests can compare pointers and count
// references.
class ContextTest : public testing::GraphicsTest {
 protected:
  // A context over a caller device of the base kind, made here and held as a caller would.
  std::unique_ptr<Context> MakeContext(Base base) {
    switch (base) {
      case Base::kNullD3D11:
        return std::make_unique<Context>(static_cast<ID3D11Device*>(nullptr));
      case Base::kD3D11:
        caller11_ = CreateD3D11Device(GpuVendorId());
        return std::make_unique<Context>(caller11_.Get());
      case Base::kD3D12:
        caller12_ = CreateD3D12Device(GpuVendorId());
        return std::make_unique<Context>(caller12_.Get());
    }
    // The switch covers all three bases, so this is reached only for a value outside them.
    return nullptr;
  }

  void TearDown() override {
    // The caller's references go first, so they no longer keep a device alive when the base class
    // tears down.
    caller11_.Reset();
    caller12_.Reset();
    testing::GraphicsTest::TearDown();
  }

  ComPtr<ID3D11Device> caller11_;
  ComPtr<ID3D12Device> caller12_;
};

// One row: what the context starts from, the kind asked for, and what the request should create
// and return.
struct KindCase {
  const char* name;
  Base base;
  DeviceType type;
  // Calls of each creator in kCreators order.
  std::vector<int64_t> created;
  // The exact set of Field bits expected; an extra handle fails the test as much as a missing one.
  unsigned fields;
};

class ContextKindTest : public ContextTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ContextKindTest, CreatesWhatTheKindNeedsOnceAndReturnsItsHandles) {
  const KindCase& c = GetParam();
  std::unique_ptr<Context> context = MakeContext(c.base);
  // Making the caller's device goes through the same creators, so the counts are cleared after the
  // setup and show the request's own work only.
  platform::ResetEntryPoints();

  StatusOr<DeviceHandle> first = context->GetDeviceHandle(c.type);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(CreatorCalls(), c.created);
  EXPECT_EQ(FieldsOf(*first), c.fields);
  // The caller's device is handed out as it is.
  if (caller11_ && (c.fields & kD3d11)) {
    EXPECT_EQ(first->d3d11_device, caller11_.Get());
  }
  if (caller12_ && (c.fields & kD3d12)) {
    EXPECT_EQ(first->d3d12_device, caller12_.Get());
  }

  // The second request must find the slots filled: same pointers, and no creator called again.
  StatusOr<DeviceHandle> second = context->GetDeviceHandle(c.type);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(Same(*first, *second));
  EXPECT_EQ(CreatorCalls(), c.created);
  EXPECT_THAT(log_.Matching("[error]"), IsEmpty());
}

// The fields show all DirectX objects the context holds, not just the kind asked for.
// "D2DOverD3D12" needs a Direct3D 11 device first, so it creates {1, 0, 0, 1, 0}, and the caller's
// Direct3D 12 device appears in its fields as well. The Level Zero row expects kZe alone, because
// that case fills a handle of its own, and five zeros, because none of the counted creators
// belongs to Level Zero.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ContextKindTest,
    ::testing::Values(
        KindCase{"D3D11OverItsOwn", Base::kD3D11, DeviceType::kD3d11, {0, 0, 0, 0, 0}, kD3d11},
        KindCase{"D3D11OverNull", Base::kNullD3D11, DeviceType::kD3d11, {1, 0, 0, 0, 0}, kD3d11},
        KindCase{
            "D3D11OverD3D12", Base::kD3D12, DeviceType::kD3d11, {1, 0, 0, 0, 0}, kD3d11 | kD3d12},
        KindCase{"D2DOverD3D11", Base::kD3D11, DeviceType::kD2d, {0, 0, 0, 1, 0}, kD3d11 | kD2d},
        KindCase{"D2DOverD3D12",
                 Base::kD3D12,
                 DeviceType::kD2d,
                 {1, 0, 0, 1, 0},
                 kD3d11 | kD2d | kD3d12},
        KindCase{"D3D12OverD3D11",
                 Base::kD3D11,
                 DeviceType::kD3d12,
                 {0, 1, 1, 0, 0},
                 kD3d11 | kD3d12 | kQueue},
        KindCase{
            "D3D12OverItsOwn", Base::kD3D12, DeviceType::kD3d12, {0, 0, 1, 0, 0}, kD3d12 | kQueue},
        KindCase{
            "MsmfOverD3D11", Base::kD3D11, DeviceType::kMsmf, {0, 0, 0, 0, 1}, kD3d11 | kManager},
        KindCase{"MsmfOverD3D12",
                 Base::kD3D12,
                 DeviceType::kMsmf,
                 {1, 0, 0, 0, 1},
                 kD3d11 | kD3d12 | kManager},
        KindCase{"L0OverD3D11", Base::kD3D11, DeviceType::kL0, {0, 0, 0, 0, 0}, kZe}),
    [](const auto& info) { return std::string(info.param.name); });

class ContextUnsupportedTest : public ContextTest,
                               public ::testing::WithParamInterface<DeviceType> {};

TEST_P(ContextUnsupportedTest, OtherKindsAreRefusedWithMinus6) {
  std::unique_ptr<Context> context = MakeContext(Base::kNullD3D11);
  StatusOr<DeviceHandle> handle = context->GetDeviceHandle(GetParam());
  // These kinds end in the default case, which returns before any slot is touched.
  EXPECT_EQ(handle.status(), StatusCode::kUnsupported);
  EXPECT_THAT(
      log_.Matching(fmt::format("[warning] UNSUPPORTED: Get device type {} is not supported",
                                DeviceTypeName(GetParam()))),
      SizeIs(1));
  // A refused request leaves nothing behind, and over a null device the context itself holds
  // nothing either.
  EXPECT_EQ(platform::LiveObjectsTotal(), 0);
}

// The last value is -1 cast to the type: it too must land in the default case rather than slip
// through the switch.
INSTANTIATE_TEST_SUITE_P(Kinds, ContextUnsupportedTest,
                         ::testing::Values(DeviceType::kCpu, DeviceType::kD3d12DiscreteGpu,
                                           DeviceType::kD3d12Zvu, DeviceType::kVyx,
                                           DeviceType::kOcl, DeviceType::kCuda,
                                           DeviceType::kL0DiscreteGpu, DeviceType::kL0Zvu,
                                           DeviceType::kNumberOfViewDefined,
                                           static_cast<DeviceType>(-1)));

TEST_F(ContextTest, ContextOverNullCreatesNothingUntilAsked) {
  // Taken as a baseline, so the test does not depend on what is alive before it starts.
  const int64_t live = platform::LiveObjectsTotal();
  {
    std::unique_ptr<Context> context = MakeContext(Base::kNullD3D11);
    EXPECT_EQ(platform::LiveObjectsTotal(), live);
    // Not even the factory needed to look for an adapter may be made.
    EXPECT_EQ(platform::EntryPointCalls("CreateDXGIFactory2"), 0);
  }
  // Release logs a device only when its slot is filled, so silence shows that there was nothing to
  // release.
  EXPECT_THAT(log_.Matching("Release"), IsEmpty());
}

TEST_F(ContextTest, CallerDeviceIsHeldForTheContextsLife) {
  std::unique_ptr<Context> context = MakeContext(Base::kD3D11);
  auto* device = platform::AsStandInD3D11Device(caller11_.Get());
  // One reference is caller11_, the other the context's slot; once the context is gone only the
  // first remains.
  EXPECT_EQ(device->references(), 2u);
  context.reset();
  EXPECT_EQ(device->references(), 1u);
}

TEST_F(ContextTest, SeveralThreadsAskingAtOnceCreateEachDeviceOnce) {
  std::unique_ptr<Context> context = MakeContext(Base::kNullD3D11);
  constexpr int kThreads = 8;
  const DeviceType kinds[] = {DeviceType::kD3d11, DeviceType::kD3d12, DeviceType::kD2d,
                              DeviceType::kMsmf, DeviceType::kL0};
  // Holds the threads back until all eight have arrived, so that their first requests meet instead
  // of running one after another.
  std::latch start(kThreads);
  // Sized before the threads start: each one writes only to its own element, so no lock is needed.
  std::vector<std::vector<DeviceHandle>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (DeviceType kind : kinds) {
        StatusOr<DeviceHandle> h = context->GetDeviceHandle(kind);
        // A failed request leaves an empty handle, which the null checks after the join catch. The
        // position in seen[t] follows kinds, so index 2 is the Direct2D answer.
        seen[t].push_back(h.ok() ? *h : DeviceHandle{});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Eight threads asking for five kinds make 40 requests, yet each creator runs once. Direct2D and
  // the device manager share the one Direct3D 11 device.
  EXPECT_EQ(CreatorCalls(), (std::vector<int64_t>{1, 1, 1, 1, 1}));
  // Level Zero has no entry in kCreators, so its single creation is counted by its log line.
  EXPECT_THAT(log_.Matching("Successfully created level zero context"), SizeIs(1));
  // Each thread saw the one handle of each kind it asked for (other fields show whatever the
  // other threads had made by then).
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(seen[t][0].d3d11_device, nullptr);
    EXPECT_EQ(seen[t][0].d3d11_device, seen[0][0].d3d11_device);
    EXPECT_NE(seen[t][1].d3d12_queue, nullptr);
    EXPECT_EQ(seen[t][1].d3d12_queue, seen[0][1].d3d12_queue);
    EXPECT_NE(seen[t][2].d2d_device, nullptr);
    EXPECT_EQ(seen[t][2].d2d_device, seen[0][2].d2d_device);
    EXPECT_NE(seen[t][3].mf_manager, nullptr);
    EXPECT_EQ(seen[t][3].mf_manager, seen[0][3].mf_manager);
    EXPECT_NE(seen[t][4].ze_queue, nullptr);
    EXPECT_EQ(seen[t][4].ze_queue, seen[0][4].ze_queue);
  }
}

// One row: the entry point that is made to fail, what the handle still shows afterwards, and the
// line logged.
struct RetryCase {
  const char* name;
  DeviceType type;
  const char* entry_point;
  // 0 when nothing was made, or kD3d11 when the Direct3D 11 device was made before the failing
  // step and stays.
  unsigned fields_after_failure;
  const char* line;
};

class ContextRetryTest : public ContextTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ContextRetryTest, FailedCreationGivesANullHandleAndIsTriedAgain) {
  const RetryCase& c = GetParam();
  std::unique_ptr<Context> context = MakeContext(Base::kNullD3D11);
  platform::SetEntryPointFailure(c.entry_point, E_OUTOFMEMORY);
  StatusOr<DeviceHandle> failed = context->GetDeviceHandle(c.type);
  // The status is still OK; only the null handle tells that the creation failed.
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(FieldsOf(*failed), c.fields_after_failure);
  EXPECT_THAT(log_.Matching(c.line), SizeIs(1));

  // Lifts the failure, after which the same context must fill the slot it left null.
  platform::SetEntryPointFailure(c.entry_point, S_OK, 0);
  StatusOr<DeviceHandle> retried = context->GetDeviceHandle(c.type);
  ASSERT_TRUE(retried.ok());
  // Any difference is a gain, since a request never clears a filled slot.
  EXPECT_NE(FieldsOf(*retried), c.fields_after_failure);
}

// Direct2D and the device manager each have two rows: one where the Direct3D 11 device beneath
// them fails, leaving nothing, and one where their own creator fails, leaving kD3d11.
INSTANTIATE_TEST_SUITE_P(
    Creators, ContextRetryTest,
    ::testing::Values(RetryCase{"D3D11", DeviceType::kD3d11, "D3D11CreateDevice", 0,
                                "[error] Failed D3D11CreateDevice (adapter: 0x"},
                      RetryCase{"D3D12", DeviceType::kD3d12, "D3D12CreateDevice", 0,
                                "[error] Failed D3D12CreateDevice (adapter: 0x"},
                      RetryCase{"D2DNeedsD3D11", DeviceType::kD2d, "D3D11CreateDevice", 0,
                                "[error] Failed D3D11CreateDevice"},
                      RetryCase{"D2D", DeviceType::kD2d, "ID2D1Factory1::CreateDevice", kD3d11,
                                "[error] Failed D2D1CreateDevice (dxgidevice: 0x"},
                      RetryCase{"MsmfNeedsD3D11", DeviceType::kMsmf, "D3D11CreateDevice", 0,
                                "[error] Failed D3D11CreateDevice"},
                      RetryCase{
                          "Msmf", DeviceType::kMsmf, "MFCreateDXGIDeviceManager", kD3d11,
                          "CALCULATOR_INIT_FAILED: Failed MFCreateDXGIDeviceManager 0X8007000E"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextTest, ManagerIsKeptWhenOnlyResetDeviceFailed) {
  std::unique_ptr<Context> context = MakeContext(Base::kD3D11);
  platform::SetEntryPointFailure("IMFDXGIDeviceManager::ResetDevice", E_INVALIDARG, 1);
  StatusOr<DeviceHandle> handle = context->GetDeviceHandle(DeviceType::kMsmf);
  ASSERT_TRUE(handle.ok());
  // The manager existed before ResetDevice failed, and the request goes by the slot, not by the
  // status of the call that filled it.
  EXPECT_NE(handle->mf_manager, nullptr);
  EXPECT_THAT(log_.Matching("CALCULATOR_INIT_FAILED: Failed ResetDevice 0X80070057"), SizeIs(1));
  // A manager is there, so nothing is made again.
  ASSERT_TRUE(context->GetDeviceHandle(DeviceType::kMsmf).ok());
  EXPECT_EQ(platform::EntryPointCalls("MFCreateDXGIDeviceManager"), 1);
}

TEST_F(ContextTest, FailedQueueGivesMinus15AndKeepsTheDevice) {
  std::unique_ptr<Context> context = MakeContext(Base::kD3D11);
  // The failure holds for one call, so the retry below succeeds without lifting it.
  platform::SetEntryPointFailure("ID3D12Device::CreateCommandQueue", E_OUTOFMEMORY, 1);
  StatusOr<DeviceHandle> failed = context->GetDeviceHandle(DeviceType::kD3d12);
  // Unlike a device that cannot be made, which gives a null handle, a missing queue makes the
  // whole request fail.
  EXPECT_EQ(failed.status(), StatusCode::kD3DInternalError);
  EXPECT_THAT(log_.Matching("[warning] D3D_INTERNAL_ERROR: Failed to create command queue: "
                            "0x8007000E"),
              SizeIs(1));
  EXPECT_EQ(platform::LiveObjects("ID3D12Device"), 1);

  StatusOr<DeviceHandle> retried = context->GetDeviceHandle(DeviceType::kD3d12);
  ASSERT_TRUE(retried.ok());
  // The Direct3D 11 bit is the caller's own device, which was in its slot from the start.
  EXPECT_EQ(FieldsOf(*retried), kD3d11 | kD3d12 | kQueue);
  // Still one after both requests: the retry added a queue to the device kept from the first.
  EXPECT_EQ(platform::EntryPointCalls("D3D12CreateDevice"), 1);
  EXPECT_EQ(platform::LiveObjects("ID3D12Device"), 1);
}

TEST_F(ContextTest, LevelZeroIsCreatedOnceFoundAndRetriedWhenNotFound) {
  std::unique_ptr<Context> context = MakeContext(Base::kNullD3D11);
  {
    // No Level Zero device is found inside this block, which gives four null handles and an OK
    // status.
    testing::ScopedZeConfig discrete("integrated=0");
    StatusOr<DeviceHandle> none = context->GetDeviceHandle(DeviceType::kL0);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(FieldsOf(*none), 0u);
  }
  StatusOr<DeviceHandle> found = context->GetDeviceHandle(DeviceType::kL0);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(FieldsOf(*found), kZe);
  ASSERT_TRUE(context->GetDeviceHandle(DeviceType::kL0).ok());
  // Three requests but two searches: the first found nothing, the second filled the slots, and the
  // third was answered from them.
  EXPECT_THAT(log_.Matching("Get 1 ze drivers"), SizeIs(2));
  EXPECT_THAT(log_.Matching("Successfully created level zero context"), SizeIs(1));
}

TEST_F(ContextTest, ReleaseGoesInOrderAndLeavesNothing) {
  std::unique_ptr<Context> context = MakeContext(Base::kNullD3D11);
  // The kinds are asked for in another order than they are released in, so the order in the log
  // must come from Release.
  for (DeviceType kind : {DeviceType::kL0, DeviceType::kMsmf, DeviceType::kD3d12, DeviceType::kD2d,
                          DeviceType::kD3d11}) {
    ASSERT_TRUE(context->GetDeviceHandle(kind).ok());
  }
  EXPECT_GT(platform::LiveObjectsTotal(), 0);
  // Drops the lines logged during creation, so that only those of the release are compared.
  log_.Clear();
  context.reset();
  // The Direct3D 12 queue and the device manager go without a line of their own; the live counts
  // below cover them.
  EXPECT_THAT(
      log_.Matching("[trace]"),
      ElementsAre(HasSubstr("DirectX D3D11 Release"), HasSubstr("Direct2D Release"),
                  HasSubstr("DirectX D3D12 Device Release"), HasSubstr("Level-zero Release")));
  EXPECT_THAT(log_.Matching("ZE_INTERNAL_ERROR"), IsEmpty());
  // The context has no slot for factories and adapters, so one left alive here would come from a
  // creation step that did not let go of it.
  for (const char* kind :
       {"ID3D11Device", "ID2D1Device", "ID2D1Factory1", "ID3D12Device", "ID3D12CommandQueue",
        "IMFDXGIDeviceManager", "IDXGIAdapter1", "IDXGIFactory2"}) {
    EXPECT_EQ(platform::LiveObjects(kind), 0) << kind;
  }
}

TEST_F(ContextTest, LayeredDeviceIsMadeAtConstructionWhenAsked) {
  caller12_ = CreateD3D12Device(GpuVendorId());
  auto context = std::make_unique<Context>(caller12_.Get(), true);
  // Counted before any request, so the layered device comes from the constructor.
  EXPECT_EQ(platform::EntryPointCalls("D3D11On12CreateDevice"), 1);
  StatusOr<DeviceHandle> handle = context->GetDeviceHandle(DeviceType::kD3d11);
  ASSERT_TRUE(handle.ok());
  // The request finds the slot already filled with the layered device, so no ordinary one is made.
  EXPECT_EQ(platform::EntryPointCalls("D3D11CreateDevice"), 0);
  auto* layered = platform::AsStandInD3D11Device(handle->d3d11_device);
  ASSERT_NE(layered, nullptr);
  EXPECT_EQ(layered->device12(), caller12_.Get());
  context.reset();
  EXPECT_EQ(platform::LiveObjects("ID3D11Device"), 0);
  // Nobody asked for the Direct3D 12 kind, so the context's own queue slot stayed empty. This is
  // about the queue the layered device runs on, which must go with it.
  EXPECT_EQ(platform::LiveObjects("ID3D12CommandQueue"), 0);
}

TEST_F(ContextTest, FailedLayeredDeviceLeavesTheSlotToBeFilledOnDemand) {
  caller12_ = CreateD3D12Device(GpuVendorId());
  // A failure here does not make the constructor fail; it only leaves the Direct3D 11 slot null.
  platform::SetEntryPointFailure("D3D11On12CreateDevice", E_FAIL, 1);
  auto context = std::make_unique<Context>(caller12_.Get(), true);
  EXPECT_THAT(log_.Matching("[error] Failed D3D11On12CreateDevice (device12: 0x"), SizeIs(1));
  StatusOr<DeviceHandle> handle = context->GetDeviceHandle(DeviceType::kD3d11);
  ASSERT_TRUE(handle.ok());
  EXPECT_NE(handle->d3d11_device, nullptr);
  // The request falls back on an ordinary Direct3D 11 device, which is not layered over the
  // caller's Direct3D 12 device.
  EXPECT_EQ(platform::EntryPointCalls("D3D11CreateDevice"), 1);
}

TEST_F(ContextTest, LayeredDeviceOverNullIsRefusedWithoutACrash) {
  // Without a Direct3D 12 device there is nothing to make the layered device's queue on. The error
  // is logged and construction still completes.
  Context context(static_cast<ID3D12Device*>(nullptr), true);
  EXPECT_THAT(log_.Matching("[error] Failed CreateCommandQueue: E_POINTER"), SizeIs(1));
}

}  // namespace
}  // namespace varkon
