// Test fixtures over the graphics stand-ins and the CPU Level Zero driver: a clean adapter
// list and entry-point switches per test, a leak check, and driver configurations.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "level_zero/ze_api.h"
#include "logging/log.h"
#include "platform/com/entry_points.h"
#include "platform/com/live_objects.h"
#include "platform/dxgi/adapters.h"
#include "platform/wrl/client.h"
#include "testing/log_capture.h"

namespace varkon::testing {

// Every stand-in object a test made is gone when it ends.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetEntryPoints();
    platform::ResetAdapters();
    live_before_ = platform::LiveObjectsTotal();
    level_before_ = GetLogLevel();
    SetLogLevel(kLogTrace);
  }
  void TearDown() override {
    SetLogLevel(level_before_);
    platform::ResetEntryPoints();
    platform::ResetAdapters();
    EXPECT_EQ(platform::LiveObjectsTotal(), live_before_) << "stand-in objects leaked";
  }

  LogCapture log_;

 private:
  int64_t live_before_ = 0;
  int32_t level_before_ = kLogInfo;
};

// The CPU driver's test configuration for the object's life; zeInit applies it.
class ScopedZeConfig {
 public:
  explicit ScopedZeConfig(const std::string& text) {
    setenv("VARKON_ZE_CPU_TEST_CONFIG", text.c_str(), 1);
    zeInit(ZE_INIT_FLAG_GPU_ONLY);
  }
  ~ScopedZeConfig() {
    unsetenv("VARKON_ZE_CPU_TEST_CONFIG");
    zeInit(ZE_INIT_FLAG_GPU_ONLY);
  }
  ScopedZeConfig(const ScopedZeConfig&) = delete;
  ScopedZeConfig& operator=(const ScopedZeConfig&) = delete;
};

}  // namespace varkon::testing
