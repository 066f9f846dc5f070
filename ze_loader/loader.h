// LevelZeroLoader: the process-wide loader context with the loaded drivers and layers.
//
// Init loads the drivers that discovery names and the switched-on layers; CheckDrivers
// initialises each driver and drops the failing ones. Both run once, inside the one-time
// initialisation of zeInit. The destructor releases every module (at process exit).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "level_zero/ze_types.h"
#include "platform/base/windows_types.h"
#include "ze_loader/driver_tables.h"

struct LevelZeroDriverRecord {
  HMODULE module = nullptr;
  // Set by a table getter whose driver export failed; a failed driver is left out afterwards.
  ze_result_t init_status = ZE_RESULT_SUCCESS;
  DriverTables tables{};
};

class LevelZeroLoader {
 public:
  LevelZeroLoader() = default;
  LevelZeroLoader(const LevelZeroLoader&) = delete;
  LevelZeroLoader& operator=(const LevelZeroLoader&) = delete;
  ~LevelZeroLoader();

  ze_result_t Init();
  ze_result_t CheckDrivers(ze_init_flags_t flags);

  uint32_t api_version = ZE_API_VERSION_1_5;
  // Records live behind pointers so that handles of the intercept layer, which point at a
  // record's tables, never see them move.
  std::vector<std::unique_ptr<LevelZeroDriverRecord>> drivers;
  HMODULE validation_layer = nullptr;
  HMODULE tracing_layer = nullptr;
  bool force_intercept = false;
};

// True only when the variable holds exactly "1".
bool ReadEnvironmentSwitch(const char* name);
// The layer directory from the registry, empty when it cannot be read.
std::string ReadLoaderPath();

// The process-wide loader, reached by the getters and the intercept layer.
extern LevelZeroLoader* g_ze_loader;
