#include "platform/dl/libloaderapi.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "platform/dl/module_path.h"

namespace varkon::platform {
namespace {

std::mutex& DirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& ConfiguredDirectory() {
  static std::string directory;
  return directory;
}

}  // namespace

std::string SystemDirectory() {
  {
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    if (!ConfiguredDirectory().empty()) return ConfiguredDirectory();
  }
  return ModuleDirectoryOf(reinterpret_cast<const void*>(&SystemDirectory));
}

void SetSystemDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(DirectoryMutex());
  ConfiguredDirectory() = directory;
}

}  // namespace varkon::platform

HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE /*file*/, DWORD flags) {
  if (file_name == nullptr || *file_name == '\0') return nullptr;
  std::string path(file_name);
  std::replace(path.begin(), path.end(), '\\', '/');
  const bool bare = path.find('/') == std::string::npos;
  if (bare && (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
    path = varkon::platform::SystemDirectory() + "/" + path;
  }
  return static_cast<HMODULE>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (module == nullptr || proc_name == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, proc_name));
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) return FALSE;
  return dlclose(module) == 0 ? TRUE : FALSE;
}
