// Level Zero device choice and context creation on the CPU driver in the configurations that
// matter: execution-unit counts, discrete or foreign devices, no power-saving extension, no
// compute group.
#include "device/ze_device_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "cpu_driver/device.h"
#include "cpu_driver/testing/ze_cpu_driver.h"
#include "device/testing/graphics_test_env.h"
#include "level_zero/ze_api.h"

namespace varkon {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// Clears the cached extension lists on both sides of a test. They last for the whole process, so a
// test that turns the power-saving extension off would otherwise pass its answer on to the next
// one, or inherit a stale one.
class ZeSelectionTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    internal::ClearZeExtensionCache();
  }
  void TearDown() override {
    // Undoes the set-up in reverse: the cache goes first, while the base fixture is still up.
    internal::ClearZeExtensionCache();
    GraphicsTest::TearDown();
  }

  // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. On
  // failure the handle stays null and the calling test goes on with it.
  static ze_driver_handle_t Driver() {
    EXPECT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
    // On input the count is the room for handles, so at most one driver is written to the single
    // variable.
    uint32_t count = 1;
    ze_driver_handle_t driver = nullptr;
    EXPECT_EQ(zeDriverGet(&count, &driver), ZE_RESULT_SUCCESS);
    return driver;
  }

  // The power-saving hint the driver saw when the context was created.
  static uint32_t HintOf(ze_driver_handle_t driver, ze_context_handle_t context) {
    // Asks the driver's own function table for a function that reads the hint back, so the tests
    // check what reached the driver and not just what was logged.
    const auto& ddi = testing::ZeCpuDriver::Get().ddi();
    void* address = nullptr;
    EXPECT_EQ(
        ddi.Driver.pfnGetExtensionFunctionAddress(driver, ze_cpu::kContextHintFunction, &address),
        ZE_RESULT_SUCCESS);
    // Starts at a value no case expects. Zero would not do, since 0 is a valid hint and a call
    // that wrote nothing would then pass.
    uint32_t hint = UINT32_MAX;
    // The lookup yields an untyped address, so this signature has to agree with the driver's
    // function.
    auto fn = reinterpret_cast<ze_result_t (*)(ze_context_handle_t, uint32_t*)>(address);
    EXPECT_EQ(fn(context, &hint), ZE_RESULT_SUCCESS);
    return hint;
  }

  // The queue goes before the context it was created on. Null handles are skipped, so a partly
  // filled result can be passed too.
  static void Destroy(const ZeContextHandles& h) {
    if (h.queue != nullptr) zeCommandQueueDestroy(h.queue);
    if (h.context != nullptr) zeContextDestroy(h.context);
  }
};

// One driver configuration with the outcome of a search on it. Each text in lines must be logged
// exactly once and each text in absent not at all, which together show how far the search got.
struct SelectionCase {
  const char* name;
  const char* config;
  bool selected;
  int32_t execution_units;  // left unchanged (-1) when nothing was selected
  std::vector<const char*> lines;
  std::vector<const char*> absent;
};

class SelectZeDeviceTest : public ZeSelectionTest,
                           public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectZeDeviceTest, TakesOnlyAnIntegratedGpuOfTheMaker) {
  const SelectionCase& c = GetParam();
  // The configuration is in place before the driver is fetched and the device searched for.
  testing::ScopedZeConfig config(c.config);
  const ze_driver_handle_t driver = Driver();
  // The unit count is process-wide and may still hold the result of an earlier case, so a failed
  // search is compared with the value read here and not with 0.
  const int32_t units_before = ZeExecutionUnitCount();
  const ze_device_handle_t device = SelectZeDevice(driver, ZE_DEVICE_TYPE_GPU, -1);
  EXPECT_EQ(device != nullptr, c.selected);
  EXPECT_EQ(ZeExecutionUnitCount(), c.execution_units < 0 ? units_before : c.execution_units);
  for (const char* line : c.lines) EXPECT_THAT(log_.Matching(line), SizeIs(1)) << line;
  for (const char* line : c.absent) EXPECT_THAT(log_.Matching(line), IsEmpty()) << line;
}

// The expected units are slices times subslices times units per subslice: 2 * 6 * 8 = 96 and 1 * 4
// * 8 = 32. The turbo line is expected at 32 and must be missing at 96. In the refused cases the
// absent texts show which test ended the search: a foreign vendor stops it before even the "Found
// korvane device" line, a wrong type before the slice counts are logged.
INSTANTIATE_TEST_SUITE_P(
    Devices, SelectZeDeviceTest,
    ::testing::Values(
        SelectionCase{
            "NinetySixUnits",
            "slices=2;subslices=6;eus=8",
            true,
            96,
            {"[debug] Found korvane device", "[trace] L0 device numEUsPerSubslice: 8",
             "[trace] L0 device numSubslicesPerSlice: 6", "[trace] L0 device numSlices: 2",
             "[debug] Found ze device. type GPU, version 1",
             "[debug] Level Zero API version: unknown"},
            {"GFX turbo on", "bypass this one"}},
        SelectionCase{"ThirtyTwoUnits",
                      "slices=1;subslices=4;eus=8",
                      true,
                      32,
                      {"[info] EU 32<=32, GFX turbo on"},
                      {}},
        SelectionCase{"DiscreteOnly",
                      "integrated=0",
                      false,
                      -1,
                      {"[debug] Found korvane device",
                       "[trace] This device is not Korvane integrated graphic, bypass this one"},
                      {"Found ze device."}},
        SelectionCase{"OtherVendor", "vendor_id=0x1234", false, -1, {}, {"Found korvane device"}},
        SelectionCase{"NotAGpu",
                      "device_type=cpu",
                      false,
                      -1,
                      {"[debug] Found korvane device"},
                      {"numSlices", "bypass this one"}},
        // The tests run in order: vendor, then type, then integrated.
        SelectionCase{"DiscreteNotAGpu",
                      "device_type=cpu;integrated=0",
                      false,
                      -1,
                      {"[debug] Found korvane device"},
                      {"bypass this one"}},
        SelectionCase{"OtherVendorDiscreteNotAGpu",
                      "vendor_id=0x1234;device_type=cpu;integrated=0",
                      false,
                      -1,
                      {},
                      {"Found korvane device", "bypass this one"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The device is both discrete and from another vendor, so a search would refuse it. Index 0 still
// returns it, while index 1, the first one past the single device, falls back to the search and
// gives null.
TEST_F(ZeSelectionTest, DeviceIndexInRangeIsTakenWithoutAnyTest) {
  testing::ScopedZeConfig config("integrated=0;vendor_id=0x1234");
  const ze_driver_handle_t driver = Driver();
  EXPECT_NE(SelectZeDevice(driver, ZE_DEVICE_TYPE_GPU, 0), nullptr);
  EXPECT_THAT(log_.Matching("[debug] Select specified 0 device"), SizeIs(1));
  // Out of range: the search runs and finds nothing.
  EXPECT_EQ(SelectZeDevice(driver, ZE_DEVICE_TYPE_GPU, 1), nullptr);
}

// One configuration with the hint the driver must have received, the single log line that reports
// it, and whether a compute queue group should be found.
struct ContextCase {
  const char* name;
  const char* config;
  uint32_t hint;
  const char* hint_line;
  bool compute_line;
};

class CreateZeContextTest : public ZeSelectionTest,
                            public ::testing::WithParamInterface<ContextCase> {};

TEST_P(CreateZeContextTest, ChainsTheHintOfTheUnitCountAndPicksTheQueueGroup) {
  const ContextCase& c = GetParam();
  testing::ScopedZeConfig config(c.config);
  // With −1 for all three, the driver, the device and the queue group are each searched for.
  const ZeContextHandles h = CreateZeContext(-1, -1, -1);
  // These are ASSERTs because the calls below hand the handles to the driver.
  ASSERT_NE(h.driver, nullptr);
  ASSERT_NE(h.device, nullptr);
  ASSERT_NE(h.context, nullptr);
  ASSERT_NE(h.queue, nullptr);
  // Chained whether or not the driver names the extension.
  EXPECT_EQ(HintOf(h.driver, h.context), c.hint);
  EXPECT_THAT(log_.Matching(c.hint_line), SizeIs(1));
  EXPECT_THAT(log_.Matching("[debug] Found 1 HW command queue groups"), SizeIs(1));
  // A false compute_line demands that the line be missing, so the case without a compute group
  // also proves that none was reported.
  EXPECT_THAT(log_.Matching("[debug] Found compute group on 0/1"), SizeIs(c.compute_line ? 1 : 0));
  EXPECT_THAT(log_.Matching("[debug] Found ze device on driver 0/"), SizeIs(1));
  // The pattern ends at 0x because the handle's address differs from run to run.
  EXPECT_THAT(log_.Matching("[debug] Successfully created level zero context:\n driver 0x"),
              SizeIs(1));
  // This text begins the log line of a failed Level Zero result, so its absence means that no such
  // failure was logged.
  EXPECT_THAT(log_.Matching("ZE_INTERNAL_ERROR"), IsEmpty());
  Destroy(h);
}

// 96 units give hint 50 and 32 units give hint 0. Without the extension the driver still receives
// 50 and only the log line changes, from info to a warning. The last case sets no unit counts, so
// its 50 depends on the device the driver presents by default.
INSTANTIATE_TEST_SUITE_P(
    Configurations, CreateZeContextTest,
    ::testing::Values(ContextCase{"NinetySixUnits", "slices=2;subslices=6;eus=8", 50,
                                  "[info] Use L0 power saving hint: 50", true},
                      ContextCase{"ThirtyTwoUnits", "slices=1;subslices=4;eus=8", 0,
                                  "[info] Use L0 power saving hint: 0", true},
                      ContextCase{"NoPowerSavingExtension",
                                  "slices=2;subslices=6;eus=8;power_saving_hint=0", 50,
                                  "[warning] Power saving hint is not supported on this system 50",
                                  true},
                      // The queue then goes to ordinal 0, which the driver accepts.
                      ContextCase{"NoComputeGroup", "compute_group=0", 50,
                                  "[info] Use L0 power saving hint: 50", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver handle is null as well, although a driver exists: it is reported only together with a
// device that qualifies.
TEST_F(ZeSelectionTest, NoQualifyingDeviceGivesFourNullHandles) {
  testing::ScopedZeConfig config("integrated=0");
  const ZeContextHandles h = CreateZeContext(-1, -1, -1);
  EXPECT_EQ(h.driver, nullptr);
  EXPECT_EQ(h.device, nullptr);
  EXPECT_EQ(h.context, nullptr);
  EXPECT_EQ(h.queue, nullptr);
  EXPECT_THAT(log_.Matching("bypass this one"), SizeIs(1));
  // The hint is logged on the way to creating a context, which is not reached without a device.
  EXPECT_THAT(log_.Matching("power saving hint"), IsEmpty());
}

// The configuration has no compute group, so a search would not find one. Index 0 is taken as
// given and a queue is still created on it.
TEST_F(ZeSelectionTest, SpecifiedDriverAndGroupAreTaken) {
  testing::ScopedZeConfig config("compute_group=0");
  const ZeContextHandles h = CreateZeContext(0, 0, 0);
  EXPECT_NE(h.queue, nullptr);
  EXPECT_THAT(log_.Matching("[debug] Select specified 0 driver"), SizeIs(1));
  EXPECT_THAT(log_.Matching("[debug] Select specified command queue group 0"), SizeIs(1));
  Destroy(h);
}

// There is one driver, one device and one queue group, so 3, 2 and 5 are all past the end and must
// act like −1.
TEST_F(ZeSelectionTest, IndicesOutOfRangeSearch) {
  const ZeContextHandles h = CreateZeContext(3, 2, 5);
  EXPECT_NE(h.queue, nullptr);
  // The driver, device and queue group messages all start with these words, so one check covers
  // the three.
  EXPECT_THAT(log_.Matching("Select specified"), IsEmpty());
  EXPECT_THAT(log_.Matching("[debug] Found ze device on driver 0/1"), SizeIs(1));
  EXPECT_THAT(log_.Matching("[debug] Found compute group on 0/1"), SizeIs(1));
  Destroy(h);
}

// Minimum versions 0 and 1.0 pass and 1.1 fails, so the driver offers the extension at 1.0 and the
// bound is inclusive. A shortened name and one with an extra character both fail, which rules out
// prefix matching in either direction.
TEST_F(ZeSelectionTest, ExtensionNeedsTheExactNameAndTheVersion) {
  const ze_driver_handle_t driver = Driver();
  EXPECT_TRUE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving_hint", 0));
  EXPECT_TRUE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving_hint",
                                           ZE_MAKE_VERSION(1, 0)));
  EXPECT_FALSE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving_hint",
                                            ZE_MAKE_VERSION(1, 1)));
  EXPECT_FALSE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving", 0));
  EXPECT_FALSE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving_hint_", 0));
}

// The first query fills the list. The driver then stops offering the extension, yet the second
// query still answers from the stored list. This needs the clearing in SetUp, without which the
// first query might not read the driver at all.
TEST_F(ZeSelectionTest, ExtensionListIsReadOncePerDriver) {
  const ze_driver_handle_t driver = Driver();
  EXPECT_TRUE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving_hint", 0));
  testing::ScopedZeConfig config("power_saving_hint=0");
  EXPECT_TRUE(IsZeDriverExtensionSupported(driver, "ZE_experimental_power_saving_hint", 0));
}

TEST(ZeTextTest, KnownVersionsPrintAsMajorDotMinorAndOthersAsUnknown) {
  const struct {
    uint32_t version;
    const char* text;
  } cases[] = {
      {ZE_API_VERSION_1_0, "1.0"},
      {ZE_MAKE_VERSION(1, 2), "1.2"},
      {ZE_API_VERSION_1_4, "1.4"},
      {ZE_API_VERSION_1_5, "unknown"},
      {ZE_MAKE_VERSION(2, 12), "unknown"},
      {ZE_MAKE_VERSION(0, 9), "unknown"},
      {0, "unknown"},
      {0xffffffffu, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZeApiVersionText(static_cast<ze_api_version_t>(c.version)), c.text) << c.version;
  }
}

// 1 to 5 are the named types; 0 and 6 are the neighbours just outside them.
TEST(ZeTextTest, DeviceTypes) {
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "GPU"}, {2, "CPU"}, {3, "FPGA"}, {4, "MCA"}, {5, "ZVU"}, {0, "UNKNOWN"}, {6, "UNKNOWN"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(ZeDeviceTypeText(static_cast<ze_device_type_t>(value)), text) << value;
  }
}

}  // namespace
}  // namespace varkon
