// A fixture that gives each loader test fresh process-wide loader state and the test modules.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cfgmgr/device_tree.h"
#include "platform/dl/libloaderapi.h"
#include "platform/registry/registry_store.h"
#include "ze_loader/lib_context.h"
#include "ze_loader/loader.h"
#include "ze_loader/testing/test_module_control.h"

namespace ze_loader_testing {

// The fixture points the process-wide loader globals at objects owned by the running test, clears
// the switches and the simulated platform state, and undoes this afterwards. googletest builds a
// new fixture object for each test, so each starts with an unused context and loader. Tests choose
// drivers with UseDrivers and reach a module's counters through Hold. The module paths hang off
// the directory that the build passes in as ZE_TEST_MODULE_DIR.
inline const std::string kModules = ZE_TEST_MODULE_DIR;
inline const std::string kDriverA = kModules + "/drivers/ze_driver_a.so";
inline const std::string kDriverB = kModules + "/drivers/ze_driver_b.so";
inline const std::string kNoOptional = kModules + "/drivers/ze_driver_no_optional.so";
inline const std::string kNoRequired = kModules + "/drivers/ze_driver_no_required.so";
inline const std::string kFailingGetter = kModules + "/drivers/ze_driver_failing_getter.so";
inline const std::string kFailingInit = kModules + "/drivers/ze_driver_failing_init.so";

// Environment variables outlive a test, so these are unset both before and after each one; a
// switch missing from this list would leak into later tests.
inline const char* const kSwitches[] = {"ZE_ENABLE_ALT_DRIVERS", "ZE_ENABLE_NULL_DRIVER",
                                        "ZE_ENABLE_VALIDATION_LAYER", "ZE_ENABLE_TRACING_LAYER",
                                        "ZE_ENABLE_LOADER_INTERCEPT"};

class LoaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_context_ = g_ze_lib_context;
    saved_loader_ = g_ze_loader;
    saved_result_ = g_ze_init_result;
    g_ze_lib_context = context_.get();
    g_ze_loader = loader_.get();
    g_ze_init_result = ZE_RESULT_SUCCESS;
    for (const char* name : kSwitches) unsetenv(name);
    // With no devices and an empty registry, drivers come only from what the test itself names.
    varkon::platform::SetDeviceTree({});
    varkon::platform::ClearRegistry();
    varkon::platform::SetSystemDirectory(kModules + "/null");
  }

  void TearDown() override {
    // The globals leave this test's objects before the loader is destroyed, so they do not dangle.
    g_ze_lib_context = saved_context_;
    g_ze_loader = saved_loader_;
    g_ze_init_result = saved_result_;
    loader_.reset();  // releases what the loader loaded
    // Closed after the loader's release, so a held module stays mapped while the loader gives up
    // its own reference.
    for (void* module : held_) dlclose(module);
    for (const char* name : kSwitches) unsetenv(name);
    varkon::platform::ResetDeviceTree();
    varkon::platform::ClearRegistry();
    varkon::platform::SetSystemDirectory("");
    // A count above 0 means that a registry key was opened during the test and not closed again.
    EXPECT_EQ(varkon::platform::OpenRegistryKeyCount(), 0u);
  }

  // Opens a test module alongside the loader so that its records outlive the loader's release.
  TestModuleControl* Hold(const std::string& path) {
    // RTLD_LOCAL keeps the modules' identically named exports apart; each is looked up through its
    // own handle.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (module == nullptr) return nullptr;
    // Recorded before the look-up so that the module is closed even when the export is absent.
    held_.push_back(module);
    auto control = reinterpret_cast<TestControlFn>(dlsym(module, "varkon_test_control"));
    return control != nullptr ? control() : nullptr;
  }

  void UseDrivers(const std::string& list) { setenv("ZE_ENABLE_ALT_DRIVERS", list.c_str(), 1); }

  LevelZeroLibContext& context() { return *context_; }
  LevelZeroLoader& loader() { return *loader_; }

 private:
  std::unique_ptr<LevelZeroLibContext> context_ = std::make_unique<LevelZeroLibContext>();
  std::unique_ptr<LevelZeroLoader> loader_ = std::make_unique<LevelZeroLoader>();
  LevelZeroLibContext* saved_context_ = nullptr;
  LevelZeroLoader* saved_loader_ = nullptr;
  ze_result_t saved_result_ = ZE_RESULT_SUCCESS;
  std::vector<void*> held_;
};

}  // namespace ze_loader_testing
