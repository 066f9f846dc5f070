// zeInit end to end over the test drivers and layers: loading, table filling, driver checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "level_zero/ze_api.h"
#include "platform/registry/registry_store.h"
#include "ze_loader/intercept.h"
#include "ze_loader/proc_address.h"
#include "ze_loader/testing/loader_fixture.h"

namespace {

using ze_loader_testing::kDriverA;
using ze_loader_testing::kDriverB;
using ze_loader_testing::kFailingGetter;
using ze_loader_testing::kFailingInit;
using ze_loader_testing::kModules;
using ze_loader_testing::kNoOptional;
using ze_loader_testing::kNoRequired;

// The tests steer discovery through environment variables, registry values and the system
// directory, call zeInit, then compare the context's tables, the loader's driver list and the
// counters that the test modules keep. Hold opens a module beside the loader, so both see one
// instance and the counters stay readable after a driver is dropped. zeInit does its loading once,
// so a test that needs another run swaps in a fresh context, loader and result, or calls Init on a
// loader of its own.
constexpr const char kLoaderKey[] = "Software\\Korvane\\omnirun\\LevelZero\\1";

// A bytewise comparison is exact here because the tables hold function pointers, with no padding
// that could differ between equal tables.
template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Views the table as a plain array of pointers, so it suits only types built wholly from
// pointer-sized slots, nested sub-tables included.
template <typename T>
bool AllSlotsSet(const T& table) {
  void* slots[sizeof(T) / sizeof(void*)];
  std::memcpy(slots, &table, sizeof(T));
  for (void* slot : slots) {
    if (slot == nullptr) return false;
  }
  return true;
}

class ZeInitTest : public ze_loader_testing::LoaderFixture {};

TEST_F(ZeInitTest, EntryPointsBeforeInitCallNothing) {
  uint32_t count = 7;
  EXPECT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_ERROR_UNINITIALIZED);
  // The 7 must survive: a refused call may not write its out-parameter.
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(zeKernelSetArgumentValue(nullptr, 0, 0, nullptr), ZE_RESULT_ERROR_UNINITIALIZED);
  EXPECT_EQ(zeMemFree(nullptr, nullptr), ZE_RESULT_ERROR_UNINITIALIZED);
}

TEST_F(ZeInitTest, NoDriverFailsOnceAndForAll) {
  UseDrivers("/nonexistent/ze_driver.so");
  EXPECT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_ERROR_UNINITIALIZED);
  // A later call neither rediscovers nor loads, whatever the flags and the environment.
  UseDrivers(kDriverA);
  // A held module shares its counters with the loader's own load of the same path, so zero getter
  // calls shows that the second zeInit asked this driver for nothing.
  TestModuleControl* a = Hold(kDriverA);
  EXPECT_EQ(zeInit(0), ZE_RESULT_ERROR_UNINITIALIZED);
  EXPECT_EQ(a->getter_calls, 0);
  EXPECT_TRUE(loader().drivers.empty());
}

TEST_F(ZeInitTest, SingleDriverGetsDirectTables) {
  TestModuleControl* a = Hold(kDriverA);
  UseDrivers(kDriverA);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  ASSERT_EQ(loader().drivers.size(), 1u);
  const DriverTables& own = loader().drivers[0]->tables;
  EXPECT_TRUE(SameBytes(context().ze, own.core));
  EXPECT_TRUE(SameBytes(context().zet, own.tools));
  EXPECT_TRUE(SameBytes(context().zes, own.sysman));
  EXPECT_TRUE(AllSlotsSet(context().ze));
  EXPECT_TRUE(SameBytes(context().zel, zel_tracer_dditable_t{}));
  // The driver check called init once, the forward once more with this call's flags.
  EXPECT_EQ(a->init_calls, 2);
  // The one-time part is skipped now but the call is still forwarded, which takes the count from 2
  // to 3 and leaves this call's flags, 0, as the last ones seen.
  EXPECT_EQ(zeInit(0), ZE_RESULT_SUCCESS);
  EXPECT_EQ(a->init_calls, 3);
  EXPECT_EQ(a->last_init_flags, 0u);
  uint32_t count = 0;
  EXPECT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
}

TEST_F(ZeInitTest, EmptySlotAfterInitIsUnsupported) {
  UseDrivers(kDriverA);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  // The context is initialised but the slot is empty, which has a result of its own, distinct from
  // the uninitialised one. The null handle reaches no driver.
  context().ze.Kernel.pfnGetName = nullptr;
  size_t size = 0;
  EXPECT_EQ(zeKernelGetName(nullptr, &size, nullptr), ZE_RESULT_ERROR_UNSUPPORTED_FEATURE);
}

TEST_F(ZeInitTest, TwoDriversGetTheInterceptLayer) {
  // The variable takes a comma-separated list of paths. With two drivers neither one's own tables
  // can serve all calls, so the context gets the intercept tables.
  UseDrivers(kDriverA + "," + kDriverB);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  ASSERT_EQ(loader().drivers.size(), 2u);
  EXPECT_TRUE(SameBytes(context().ze, InterceptTables().core));
  EXPECT_TRUE(SameBytes(context().zet, InterceptTables().tools));
  EXPECT_TRUE(SameBytes(context().zes, InterceptTables().sysman));
  EXPECT_TRUE(AllSlotsSet(InterceptTables()));
}

TEST_F(ZeInitTest, ForcedInterceptWithOneDriver) {
  UseDrivers(kDriverA);
  // One driver alone would get direct tables; the switch puts the intercept layer in anyway.
  setenv("ZE_ENABLE_LOADER_INTERCEPT", "1", 1);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  EXPECT_TRUE(loader().force_intercept);
  EXPECT_TRUE(SameBytes(context().ze, InterceptTables().core));
}

TEST_F(ZeInitTest, NullDriverComesFirstOnlyForExactlyOne) {
  struct Case {
    const char* value;
    size_t drivers;
  };
  // "1" adds the null driver to driver A and gives 2; the near misses leave driver A alone and
  // give 1.
  for (const Case& c : {Case{"1", 2}, Case{"true", 1}, Case{"01", 1}, Case{"1 ", 1}, Case{"0", 1}}) {
    SCOPED_TRACE(c.value);
    // Init is called directly on a new loader for each value, since zeInit would do its loading
    // only for the first.
    LevelZeroLoader fresh;
    LevelZeroLoader* saved = g_ze_loader;
    g_ze_loader = &fresh;
    UseDrivers(kDriverA);
    setenv("ZE_ENABLE_NULL_DRIVER", c.value, 1);
    EXPECT_EQ(fresh.Init(), ZE_RESULT_SUCCESS);
    EXPECT_EQ(fresh.drivers.size(), c.drivers);
    if (c.drivers == 2) {
      EXPECT_NE(GetProcAddress(fresh.drivers[0]->module, "varkon_test_control"), nullptr);
      // The tag identifies the module: index 0 must be the null driver, ahead of the driver from
      // the list.
      auto control = ProcAddress<TestControlFn>(fresh.drivers[0]->module, "varkon_test_control");
      EXPECT_STREQ(control()->tag, "null");
    }
    // Restored before fresh goes out of scope, so the global does not point at a destroyed loader.
    g_ze_loader = saved;
  }
}

TEST_F(ZeInitTest, SwitchIsOnOnlyForExactlyOne) {
  // The values cover set-but-empty, a leading or trailing space, and text that merely begins or
  // ends with the right digit.
  for (const char* value : {"", "0", "true", "01", "1 ", "11", "12345678", " 1"}) {
    setenv("ZE_ENABLE_TRACING_LAYER", value, 1);
    EXPECT_FALSE(ReadEnvironmentSwitch("ZE_ENABLE_TRACING_LAYER")) << '"' << value << '"';
  }
  setenv("ZE_ENABLE_TRACING_LAYER", "1", 1);
  EXPECT_TRUE(ReadEnvironmentSwitch("ZE_ENABLE_TRACING_LAYER"));
  unsetenv("ZE_ENABLE_TRACING_LAYER");
  EXPECT_FALSE(ReadEnvironmentSwitch("ZE_ENABLE_TRACING_LAYER"));
}

// Each layer replaces the slots it is given and calls on to what was there. Validation wraps the
// driver and tracing wraps that result, so a call travels tracing, validation, driver.
TEST_F(ZeInitTest, LayersWrapValidationFirstSoTracingSeesCallsFirst) {
  TestModuleControl* a = Hold(kDriverA);
  TestModuleControl* validation = Hold(kModules + "/layers/ze_validation_layer.dll");
  TestModuleControl* tracing = Hold(kModules + "/layers/ze_tracing_layer.dll");
  TestOrderLog order{};
  a->order = validation->order = tracing->order = &order;
  varkon::platform::SetRegistryString(HKEY_LOCAL_MACHINE, kLoaderKey, "LevelZeroLoaderPath",
                                      kModules + "/layers");
  UseDrivers(kDriverA);
  setenv("ZE_ENABLE_VALIDATION_LAYER", "1", 1);
  setenv("ZE_ENABLE_TRACING_LAYER", "1", 1);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  EXPECT_TRUE(AllSlotsSet(context().zel));
  // Initialisation has already logged its init calls; starting again at 0 leaves only the entries
  // of the one call below.
  order.count = 0;
  ze_device_properties_t properties{};
  // 0x100 is an opaque value that the layers pass on and the driver records, without dereferencing
  // it.
  ASSERT_EQ(zeDeviceGetProperties(reinterpret_cast<ze_device_handle_t>(0x100), &properties), ZE_RESULT_SUCCESS);
  ASSERT_EQ(order.count, 3);
  EXPECT_STREQ(order.entries[0], "tracing");
  EXPECT_STREQ(order.entries[1], "validation");
  EXPECT_STREQ(order.entries[2], "driverA");
  EXPECT_EQ(properties.vendorId, 0x8086u);
  // The tracing layer is never asked for tools or system-management sub-tables: it wraps
  // 23 core getters plus the driver check's global one.
  EXPECT_EQ(tracing->getter_calls, 24);
  // Validation is asked for core, tools and system-management tables, plus the global one in the
  // driver check: 23 + 13 + 19 + 1 = 56.
  EXPECT_EQ(validation->getter_calls, 23 + 13 + 19 + 1);
}

TEST_F(ZeInitTest, ValidationLayerByBareNameFromTheSystemDirectory) {
  Hold(kModules + "/layers/ze_validation_layer.dll");
  // The registry is empty in this test, so there is no layer directory and the bare name is
  // resolved through the system directory.
  varkon::platform::SetSystemDirectory(kModules + "/layers");
  UseDrivers(kDriverA);
  setenv("ZE_ENABLE_VALIDATION_LAYER", "1", 1);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  EXPECT_NE(loader().validation_layer, nullptr);
  EXPECT_EQ(loader().tracing_layer, nullptr);
}

TEST_F(ZeInitTest, LayerMissingAGetterFailsTheInitialisation) {
  TestModuleControl* a = Hold(kDriverA);
  // This layer fails while tables are being filled, before the driver check, hence no init call
  // and a core table that is all zero.
  varkon::platform::SetSystemDirectory(kModules + "/broken");
  UseDrivers(kDriverA);
  setenv("ZE_ENABLE_VALIDATION_LAYER", "1", 1);
  EXPECT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_ERROR_UNINITIALIZED);
  EXPECT_EQ(a->init_calls, 0);
  EXPECT_TRUE(SameBytes(context().ze, ze_dditable_t{}));
}

TEST_F(ZeInitTest, FailingInitOfTheOnlyDriverIsTheResultAndClearsTheTables) {
  UseDrivers(kFailingInit);
  EXPECT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_TRUE(loader().drivers.empty());
  // The driver module is released; no table may still point into it.
  EXPECT_TRUE(SameBytes(context().ze, ze_dditable_t{}));
  EXPECT_TRUE(SameBytes(context().zes, zes_dditable_t{}));
  uint32_t count = 0;
  EXPECT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_ERROR_UNINITIALIZED);
  // The first outcome is kept: a repeated call returns the driver's own error, not the general
  // uninitialised one.
  EXPECT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_ERROR_DEVICE_LOST);
}

TEST_F(ZeInitTest, FailingDriverBesideAHealthyOneIsDropped) {
  TestModuleControl* a = Hold(kDriverA);
  // Both drivers are loaded and the driver check removes the first, so the later init pass and
  // zeDriverGet meet driver A only.
  UseDrivers(kFailingInit + "," + kDriverA);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  ASSERT_EQ(loader().drivers.size(), 1u);
  EXPECT_EQ(a->init_calls, 2);  // driver check, then the intercept's init pass
  uint32_t count = 0;
  ASSERT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
}

TEST_F(ZeInitTest, GetterKinds) {
  struct Case {
    std::string drivers;
    ze_result_t result;
  };
  // Each driver is alone here. A missing optional export is tolerated; a missing or failing
  // required one leaves no usable driver, and zeInit reports uninitialised, not the getter's own
  // ZE_RESULT_ERROR_UNKNOWN.
  const Case cases[] = {
      {kNoOptional, ZE_RESULT_SUCCESS},
      {kNoRequired, ZE_RESULT_ERROR_UNINITIALIZED},
      {kFailingGetter, ZE_RESULT_ERROR_UNINITIALIZED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drivers);
    LevelZeroLibContext fresh_context;
    LevelZeroLoader fresh_loader;
    // Context, loader and result are all replaced so that zeInit runs its one-time work again
    // within the same test.
    g_ze_lib_context = &fresh_context;
    g_ze_loader = &fresh_loader;
    g_ze_init_result = ZE_RESULT_SUCCESS;
    UseDrivers(c.drivers);
    EXPECT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), c.result);
    // The fresh objects die at the end of this round, so the globals go back first.
    g_ze_lib_context = &context();
    g_ze_loader = &loader();
  }
}

TEST_F(ZeInitTest, FailingRequiredGetterMarksTheDriverOnly) {
  TestModuleControl* failing = Hold(kFailingGetter);
  UseDrivers(kFailingGetter + "," + kDriverA);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  // Unlike a driver whose init fails, this one passes the driver check and stays in the list; its
  // init_status is what keeps it out of the count below.
  ASSERT_EQ(loader().drivers.size(), 2u);
  EXPECT_EQ(loader().drivers[0]->init_status, ZE_RESULT_ERROR_UNKNOWN);
  // Asked for Global, Driver and Device, then never again but by the driver check.
  EXPECT_EQ(failing->getter_calls, 4);
  uint32_t count = 0;
  ASSERT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
}

TEST_F(ZeInitTest, EightThreadsInitialiseOnce) {
  TestModuleControl* a = Hold(kDriverA);
  UseDrivers(kDriverA);
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own element and the vector does not reallocate
  // meanwhile.
  std::vector<ze_result_t> results(8, ZE_RESULT_ERROR_UNKNOWN);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&results, i] { results[i] = zeInit(ZE_INIT_FLAG_GPU_ONLY); });
  }
  for (auto& thread : threads) thread.join();
  for (ze_result_t result : results) EXPECT_EQ(result, ZE_RESULT_SUCCESS);
  // The getter calls amount to one initialisation, 56, while init runs once in the driver check
  // and once per zeInit: 1 + 8 = 9.
  EXPECT_EQ(a->getter_calls, 23 + 13 + 19 + 1);
  EXPECT_EQ(a->init_calls, 1 + 8);
}

}  // namespace
