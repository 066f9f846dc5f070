// Module loading calls over dlopen: LoadLibraryExA, GetProcAddress, FreeLibrary.
#pragma once

#include <string>

#include "platform/base/windows_types.h"

// With this flag a bare module name (no directory) is looked for in the system directory only.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// Backslashes in the name are directory separators. Returns null when the module does not load.
HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);

namespace varkon::platform {

// The directory that stands for the system directory. By default it is the directory of the
// module that holds this code, where the library's own companions are installed.
std::string SystemDirectory();
// Tests point it elsewhere; an empty path restores the default.
void SetSystemDirectory(const std::string& directory);

}  // namespace varkon::platform
