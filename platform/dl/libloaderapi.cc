/*
 * Maps the Windows module calls onto dlopen, dlsym, dlclose and dladdr. A load with the system
 * flag first joins a bare name to the system directory, which is a mutex-guarded override or, when
 * that is empty, the directory of this module. Handles come in two kinds: loading yields a dlopen
 * handle, which GetProcAddress and FreeLibrary hand back to the dl calls, while GetModuleHandleExW
 * yields a base address, the form GetModuleFileNameA checks for.
 */
#include "platform/dl/libloaderapi.h"

#include <dlfcn.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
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
    // The returned copy is made before the lock is released, so a concurrent SetSystemDirectory
    // cannot change it midway.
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
  // Tested after the backslashes are replaced, so dir\x.dll counts as a path and skips the system
  // directory.
  const bool bare = path.find('/') == std::string::npos;
  if (bare && (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
    path = varkon::platform::SystemDirectory() + "/" + path;
  }
  // RTLD_NOW makes unresolved functions fail the load here instead of at their first call.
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

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module) {
  if (module == nullptr) return FALSE;
  *module = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || module_name == nullptr) {
    return FALSE;
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(module_name), &info) == 0 || info.dli_fbase == nullptr) {
    return FALSE;
  }
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 && info.dli_fname != nullptr) {
    // The extra reference is never dropped, as with a handle nobody frees.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }
  *module = static_cast<HMODULE>(info.dli_fbase);
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  std::string path;
  if (module == nullptr) {
    char buffer[4096];
    // readlink writes no terminating NUL, so the path is taken by length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0) return 0;
    path.assign(buffer, static_cast<size_t>(length));
  } else {
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr) {
      return 0;
    }
    path = info.dli_fname;
  }
  if (file_name == nullptr || size == 0) return 0;
  // The NUL needs room too: a 10-character path fits size 11, while size 10 gets 9 characters and
  // returns 10.
  if (path.size() >= size) {
    std::memcpy(file_name, path.data(), size - 1);
    file_name[size - 1] = '\0';
    return size;
  }
  std::memcpy(file_name, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
