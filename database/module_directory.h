// GetModuleDirectory: the directory of the library's own file.
#pragma once

#include <string>

namespace varkon {

// Up to and including the last path separator, empty when there is none. When the module
// cannot be told the text is "GetModuleHandleEx_failed", when its name cannot be had
// "GetModuleFileNameA_failed": no file is found in such a "directory".
std::string GetModuleDirectory();

}  // namespace varkon
