// The file of the loaded module that holds a given address, found with dladdr.
#pragma once

#include <string>

namespace varkon::platform {

// Full path of the module containing `address`; empty when it cannot be told.
std::string ModulePathOf(const void* address);
// Directory part of ModulePathOf, without the trailing slash.
std::string ModuleDirectoryOf(const void* address);

}  // namespace varkon::platform
