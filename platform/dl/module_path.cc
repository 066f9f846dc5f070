/*
 * Asks dladdr which loaded module holds an address and returns its file or that file's directory.
 */
#include "platform/dl/module_path.h"

#include <dlfcn.h>

namespace varkon::platform {

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::string ModuleDirectoryOf(const void* address) {
  const std::string path = ModulePathOf(address);
  const size_t slash = path.rfind('/');
  // Also reached when ModulePathOf found nothing and returned an empty path.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace varkon::platform
