/*
 * Loads the driver modules and the optional layers, then drops the drivers that cannot be
 * initialised. Init has to run before CheckDrivers: it builds the record list that CheckDrivers
 * prunes and loads the layers that are stacked on each driver's Global table. The loader holds the
 * modules it keeps until its destructor frees them.
 */
#include "ze_loader/loader.h"

#include <cstring>

#include "level_zero/ze_ddi.h"
#include "platform/dl/libloaderapi.h"
#include "platform/process/environment.h"
#include "platform/registry/winreg.h"
#include "ze_loader/discovery.h"
#include "ze_loader/proc_address.h"

namespace {

constexpr const char kLoaderKey[] = "Software\\Korvane\\omnirun\\LevelZero\\1";
constexpr const char kNullDriver[] = "ze_null.dll";
constexpr const char kValidationLayer[] = "ze_validation_layer.dll";
constexpr const char kTracingLayer[] = "ze_tracing_layer.dll";

HMODULE Load(const std::string& path) {
  // The flag limits the search for a bare file name to the system directory; the current directory
  // and PATH are not searched.
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::string LayerPath(const std::string& directory, const char* file) {
  return directory.empty() ? std::string(file) : directory + "\\" + file;
}

void Append(std::vector<std::unique_ptr<LevelZeroDriverRecord>>& drivers, HMODULE module) {
  auto record = std::make_unique<LevelZeroDriverRecord>();
  record->module = module;
  // Records sit behind unique_ptr because wrapped handles keep the address of a record's tables,
  // which must not move when the vector changes.
  drivers.push_back(std::move(record));
}

// Closes the key on every path out.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  // A copy would close the same key twice.
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { RegCloseKey(key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace


bool ReadEnvironmentSwitch(const char* name) {
  char buffer[8] = {};
  const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  // Just "1" switches on: "10" gives length 2, and an unset name gives 0.
  return length == 1 && buffer[0] == '1';
}

std::string ReadLoaderPath() {
  HKEY raw = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kLoaderKey, &raw) != ERROR_SUCCESS) return {};
  RegistryKey key(raw);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), "LevelZeroLoaderPath", nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  std::string text(size, '\0');
  if (RegQueryValueExA(key.get(), "LevelZeroLoaderPath", nullptr, &type,
                       reinterpret_cast<LPBYTE>(text.data()), &size) != ERROR_SUCCESS) {
    return {};
  }
  // The stored size may include the terminator: "C:\ze" can come back as 6 bytes and is cut to 5
  // here.
  text.resize(std::strlen(text.c_str()));
  return text;
}

LevelZeroLoader::~LevelZeroLoader() {
  if (validation_layer != nullptr) FreeLibrary(validation_layer);
  if (tracing_layer != nullptr) FreeLibrary(tracing_layer);
  for (auto& record : drivers) {
    if (record->module != nullptr) FreeLibrary(record->module);
  }
}

ze_result_t LevelZeroLoader::Init() {
  const std::vector<std::string> paths = DiscoverDrivers();
  drivers.reserve(paths.size() + (ReadEnvironmentSwitch("ZE_ENABLE_NULL_DRIVER") ? 1 : 0));
  if (ReadEnvironmentSwitch("ZE_ENABLE_NULL_DRIVER")) {
    // The null driver comes first in record order. A module that fails to load is skipped, not
    // reported.
    if (HMODULE module = Load(kNullDriver)) Append(drivers, module);
  }
  for (const std::string& path : paths) {
    if (HMODULE module = Load(path)) Append(drivers, module);
  }
  if (drivers.empty()) return ZE_RESULT_ERROR_UNINITIALIZED;
  const std::string directory = ReadLoaderPath();
  if (ReadEnvironmentSwitch("ZE_ENABLE_VALIDATION_LAYER")) {
    // A layer that fails to load stays null, and CheckDrivers then treats it as switched off.
    validation_layer = Load(LayerPath(directory, kValidationLayer));
  }
  if (ReadEnvironmentSwitch("ZE_ENABLE_TRACING_LAYER")) {
    tracing_layer = Load(LayerPath(directory, kTracingLayer));
  }
  force_intercept = ReadEnvironmentSwitch("ZE_ENABLE_LOADER_INTERCEPT");
  return ZE_RESULT_SUCCESS;
}

namespace {

// The Global sub-table of `module` on top of `table`; false when the export is missing or fails.
bool FillGlobal(HMODULE module, uint32_t version, ze_global_dditable_t* table) {
  auto getter = ProcAddress<ze_pfnGetGlobalProcAddrTable_t>(module, "zeGetGlobalProcAddrTable");
  return getter != nullptr &&
         getter(static_cast<ze_api_version_t>(version), table) == ZE_RESULT_SUCCESS;
}

}  // namespace

ze_result_t LevelZeroLoader::CheckDrivers(ze_init_flags_t flags) {
  // Taken before the loop, since erasing changes the size: the last survivor of two is not a
  // single driver.
  const bool single = drivers.size() == 1;
  for (auto it = drivers.begin(); it != drivers.end();) {
    ze_global_dditable_t global{};
    ze_result_t result = ZE_RESULT_SUCCESS;
    // Each step writes over the same table, driver first, then validation, then tracing, so
    // pfnInit below is whatever the last of them left there.
    if (!FillGlobal((*it)->module, ZE_API_VERSION_1_5, &global) || global.pfnInit == nullptr) {
      result = ZE_RESULT_ERROR_UNINITIALIZED;
    } else if (validation_layer != nullptr && !FillGlobal(validation_layer, api_version, &global)) {
      result = ZE_RESULT_ERROR_UNINITIALIZED;
    } else if (tracing_layer != nullptr && !FillGlobal(tracing_layer, api_version, &global)) {
      result = ZE_RESULT_ERROR_UNINITIALIZED;
    } else if (global.pfnInit == nullptr) {
      // The first check covered only the driver's own slot; a layer may have cleared it since.
      result = ZE_RESULT_ERROR_UNINITIALIZED;
    } else {
      result = global.pfnInit(flags);
    }
    if (result == ZE_RESULT_SUCCESS) {
      ++it;
      continue;
    }
    // Freed before the erase, which destroys the record holding the module. The destructor then no
    // longer finds it.
    FreeLibrary((*it)->module);
    it = drivers.erase(it);
    // A lone driver's own error reaches the caller; when several all fail, the general error below
    // is returned.
    if (single) return result;
  }
  return drivers.empty() ? ZE_RESULT_ERROR_UNINITIALIZED : ZE_RESULT_SUCCESS;
}
