// The driver, its device as configured, contexts and the table getters of the CPU driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_driver/testing/ze_cpu_fixture.h"

namespace varkon::testing {
namespace {

using DeviceTest = ZeCpuTest;

// Makes the two-step count query, then copies the names out. It uses EXPECT rather than ASSERT
// because a fatal assertion returns without a value, which a function returning a vector cannot
// do.
std::vector<std::string> ExtensionNames(const ze_dditable_t* ze, ze_driver_handle_t driver) {
  uint32_t count = 0;
  EXPECT_EQ(ze->Driver.pfnGetExtensionProperties(driver, &count, nullptr), ZE_RESULT_SUCCESS);
  // Sized by the first answer, so the second call has room for every entry and leaves the count
  // unchanged.
  std::vector<ze_driver_extension_properties_t> props(count);
  EXPECT_EQ(ze->Driver.pfnGetExtensionProperties(driver, &count, props.data()), ZE_RESULT_SUCCESS);
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.name);
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(DeviceTest, DefaultDeviceIsAnIntegratedGpuOfTheConfiguredVendor) {
  ze_device_properties_t p = {};
  ASSERT_EQ(ze->Device.pfnGetProperties(device, &p), ZE_RESULT_SUCCESS);
  EXPECT_EQ(p.type, ZE_DEVICE_TYPE_GPU);
  EXPECT_EQ(p.vendorId, static_cast<uint32_t>(VARKON_GPU_VENDOR_ID));
  EXPECT_NE(p.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED, 0u);
  // The product is zero if any one factor is, so this single check covers all three.
  EXPECT_GT(p.numSlices * p.numSubslicesPerSlice * p.numEUsPerSubslice, 0u);
  EXPECT_GT(p.timerResolution, 0u);
  EXPECT_EQ(p.kernelTimestampValidBits, 32u);

  uint32_t groups = 0;
  ASSERT_EQ(ze->Device.pfnGetCommandQueueGroupProperties(device, &groups, nullptr),
            ZE_RESULT_SUCCESS);
  // Fatal on purpose: the next query writes into a single structure, so the count must be 1 before
  // it is passed on.
  ASSERT_EQ(groups, 1u);
  ze_command_queue_group_properties_t group = {};
  ASSERT_EQ(ze->Device.pfnGetCommandQueueGroupProperties(device, &groups, &group),
            ZE_RESULT_SUCCESS);
  EXPECT_NE(group.flags & ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE, 0u);

  EXPECT_TRUE(Has(ExtensionNames(ze, driver), "ZE_experimental_power_saving_hint"));
  ze_api_version_t version = {};
  ASSERT_EQ(ze->Driver.pfnGetApiVersion(driver, &version), ZE_RESULT_SUCCESS);
  EXPECT_EQ(version, ZE_API_VERSION_1_5);
}

// The inner block limits the life of the override. The checks inside see the changed device, and
// those after it see that the default vendor has come back.
TEST_F(DeviceTest, TestConfigurationChangesTheDeviceOnTheNextInit) {
  {
    // Adjacent literals are joined by the compiler, so the split "compute_" and "group=0;" form
    // the one key compute_group. The unknown key at the end shows that unrecognised settings do
    // not upset the rest.
    ScopedDriverConfig config(
        "vendor_id=0x1234;integrated=0;slices=1;subslices=4;eus=8;power_saving_hint=0;compute_"
        "group=0;"
        "device_type=cpu;unknown_key=5");
    ze_device_properties_t p = {};
    ASSERT_EQ(ze->Device.pfnGetProperties(device, &p), ZE_RESULT_SUCCESS);
    EXPECT_EQ(p.vendorId, 0x1234u);
    EXPECT_EQ(p.type, ZE_DEVICE_TYPE_CPU);
    EXPECT_EQ(p.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED, 0u);
    // 1 slice times 4 subslices times 8 units gives 32.
    EXPECT_EQ(p.numSlices * p.numSubslicesPerSlice * p.numEUsPerSubslice, 32u);
    EXPECT_FALSE(Has(ExtensionNames(ze, driver), "ZE_experimental_power_saving_hint"));
    // Starting at 1 rather than 0 skips the counting step and has the one structure filled at
    // once.
    uint32_t groups = 1;
    ze_command_queue_group_properties_t group = {};
    ASSERT_EQ(ze->Device.pfnGetCommandQueueGroupProperties(device, &groups, &group),
              ZE_RESULT_SUCCESS);
    EXPECT_EQ(group.flags & ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE, 0u);
  }
  ze_device_properties_t p = {};
  ASSERT_EQ(ze->Device.pfnGetProperties(device, &p), ZE_RESULT_SUCCESS);
  EXPECT_EQ(p.vendorId, static_cast<uint32_t>(VARKON_GPU_VENDOR_ID));
}

TEST_F(DeviceTest, InitMayBeCalledRepeatedly) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ze->Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  // No flags means no preference, which the driver accepts; the next line names only another kind
  // of accelerator and is refused.
  EXPECT_EQ(ze->Global.pfnInit(0), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ze->Global.pfnInit(ZE_INIT_FLAG_VPU_ONLY), ZE_RESULT_ERROR_UNINITIALIZED);
}

TEST_F(DeviceTest, CountQueriesReportTheCountThenFill) {
  uint32_t count = 0;
  ASSERT_EQ(ze->Driver.pfnGet(&count, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
  // Asks for more than exists. The driver writes one handle and lowers the count to 1, which also
  // shows that the count is an output on the filling call.
  count = 4;
  ze_device_handle_t devices[4] = {};
  ASSERT_EQ(ze->Device.pfnGet(driver, &count, devices), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(devices[0], device);
}

// Builds the chain desc, unknown, hint, so the hint can be found only by following the pNext of a
// descriptor whose type the driver does not recognise.
TEST_F(DeviceTest, ContextWalksPastExtensionsItDoesNotKnow) {
  ze_context_power_saving_hint_exp_desc_t hint = {ZE_STRUCTURE_TYPE_POWER_SAVING_HINT_EXP_DESC,
                                                  nullptr, 50};
  // The type value is a placeholder that differs from the hint's, so the driver must read this
  // structure as a bare header and move on.
  ze_image_view_planar_exp_desc_t unknown = {ZE_STRUCTURE_TYPE_FORCE_UINT32, &hint, 0};
  ze_context_desc_t desc = {ZE_STRUCTURE_TYPE_CONTEXT_DESC, &unknown, 0};
  ze_context_handle_t other = nullptr;
  ASSERT_EQ(ze->Context.pfnCreate(driver, &desc, &other), ZE_RESULT_SUCCESS);
  // The hint behind the unknown descriptor still arrived.
  void* address = nullptr;
  ASSERT_EQ(ze->Driver.pfnGetExtensionFunctionAddress(driver, "zexCpuContextGetPowerSavingHint",
                                                      &address),
            ZE_RESULT_SUCCESS);
  // The lookup returns an untyped pointer; this cast has to repeat the signature documented beside
  // kContextHintFunction.
  auto hint_of = reinterpret_cast<ze_result_t (*)(ze_context_handle_t, uint32_t*)>(address);
  uint32_t seen = 0;
  ASSERT_EQ(hint_of(other, &seen), ZE_RESULT_SUCCESS);
  EXPECT_EQ(seen, 50u);
  // The fixture's own context is expected to read 0, which shows that the value 50 belongs to the
  // other context and is not shared through the driver.
  ASSERT_EQ(hint_of(context, &seen), ZE_RESULT_SUCCESS);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(ze->Context.pfnDestroy(other), ZE_RESULT_SUCCESS);
}

TEST_F(DeviceTest, OnlyTheHintReaderIsOfferedAsAnExtensionFunction) {
  void* address = reinterpret_cast<void*>(1);
  EXPECT_EQ(ze->Driver.pfnGetExtensionFunctionAddress(driver, "zexSomethingElse", &address),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ze->Driver.pfnGetExtensionFunctionAddress(driver, nullptr, &address),
            ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  // The name is valid here, so the error can come only from the null driver, and its code differs
  // from that of a null name.
  EXPECT_EQ(ze->Driver.pfnGetExtensionFunctionAddress(nullptr, "zexCpuContextGetPowerSavingHint",
                                                      &address),
            ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
}

TEST_F(DeviceTest, QueuesAreOfTheOneGroup) {
  // The third member is the group ordinal. It starts at 1, one past the only group, so the first
  // creation must fail; setting it to 0 makes the same descriptor acceptable.
  ze_command_queue_desc_t desc = {
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 1, 0, 0, ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  ze_command_queue_handle_t queue = nullptr;
  EXPECT_EQ(ze->CommandQueue.pfnCreate(context, device, &desc, &queue),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  desc.ordinal = 0;
  ASSERT_EQ(ze->CommandQueue.pfnCreate(context, device, &desc, &queue), ZE_RESULT_SUCCESS);
  // A timeout of 0 does not wait, so success means the queue was already idle.
  EXPECT_EQ(ze->CommandQueue.pfnSynchronize(queue, 0), ZE_RESULT_SUCCESS);  // nothing submitted
  EXPECT_EQ(ze->CommandQueue.pfnDestroy(queue), ZE_RESULT_SUCCESS);
}

// Covers the three allocation kinds with different alignment requests: 0 leaves the choice to the
// driver, which is expected to give at least 64 bytes; 4096 must be honoured exactly; 1 must
// merely be accepted.
TEST_F(DeviceTest, MemoryOfEveryKindIsAlignedHostMemory) {
  ze_device_mem_alloc_desc_t d = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  ze_host_mem_alloc_desc_t h = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr,
                                ZE_HOST_MEM_ALLOC_FLAG_BIAS_CACHED};
  void* host = nullptr;
  void* dev = nullptr;
  void* shared = nullptr;
  ASSERT_EQ(ze->Mem.pfnAllocHost(context, &h, 100, 0, &host), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Mem.pfnAllocDevice(context, &d, 100, 4096, device, &dev), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Mem.pfnAllocShared(context, &d, &h, 100, 1, device, &shared), ZE_RESULT_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(dev) % 4096, 0u);
  // Index 99 is the last byte of the 100 requested, so the write touches the end of the
  // allocation.
  static_cast<uint8_t*>(dev)[99] = 1;  // kernels and the host use it directly
  ze_memory_allocation_properties_t props = {};
  // The address lies 50 bytes into the block, so the driver must match a pointer inside an
  // allocation and not only its start.
  ASSERT_EQ(
      ze->Mem.pfnGetAllocProperties(context, static_cast<uint8_t*>(dev) + 50, &props, nullptr),
      ZE_RESULT_SUCCESS);
  EXPECT_EQ(props.type, ZE_MEMORY_TYPE_DEVICE);
  void* odd = nullptr;
  // An alignment of 3 is not a power of two; the size is valid, so the alignment alone causes the
  // refusal. The next line does the reverse with a size of 0.
  EXPECT_EQ(ze->Mem.pfnAllocHost(context, &h, 100, 3, &odd), ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT);
  EXPECT_EQ(ze->Mem.pfnAllocHost(context, &h, 0, 0, &odd), ZE_RESULT_ERROR_UNSUPPORTED_SIZE);
  for (void* p : {host, dev, shared}) EXPECT_EQ(ze->Mem.pfnFree(context, p), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ze->Mem.pfnFree(context, host), ZE_RESULT_ERROR_INVALID_ARGUMENT);  // freed twice
}

// Runs without the fixture, so it must establish for itself that the library was loaded before
// looking up symbols in it.
TEST(CpuDriverExportsTest, GettersCheckTheirArguments) {
  ASSERT_TRUE(ZeCpuDriver::Get().loaded()) << ZeCpuDriver::Get().error();
  using Getter = ze_result_t (*)(ze_api_version_t, ze_global_dditable_t*);
  auto getter =
      reinterpret_cast<Getter>(dlsym(ZeCpuDriver::Get().library(), "zeGetGlobalProcAddrTable"));
  // Fatal, since the calls below go through this pointer.
  ASSERT_NE(getter, nullptr);
  ze_global_dditable_t table = {};
  EXPECT_EQ(getter(ZE_API_VERSION_CURRENT, nullptr), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  // The major version decides this case: 2.0 is refused, while the older 1.0 is accepted below and
  // gets a filled table.
  EXPECT_EQ(getter(static_cast<ze_api_version_t>(ZE_MAKE_VERSION(2, 0)), &table),
            ZE_RESULT_ERROR_UNSUPPORTED_VERSION);
  EXPECT_EQ(getter(ZE_API_VERSION_1_0, &table), ZE_RESULT_SUCCESS);
  EXPECT_NE(table.pfnInit, nullptr);
  // Tools and system-management getters exist, for a loader that requires them.
  for (const char* name : {"zetGetDeviceProcAddrTable", "zetGetDebugProcAddrTable",
                           "zesGetDeviceProcAddrTable", "zesGetDiagnosticsProcAddrTable"}) {
    // Only the presence of each symbol is checked; none of them is called. The name is streamed so
    // that a failure tells which one is absent.
    EXPECT_NE(dlsym(ZeCpuDriver::Get().library(), name), nullptr) << name;
  }
}

}  // namespace
}  // namespace varkon::testing
