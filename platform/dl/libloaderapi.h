// Module loading calls over dlopen: LoadLibraryExA, GetProcAddress, FreeLibrary, and the
// module of an address with its file name (GetModuleHandleExW, GetModuleFileNameA).
#pragma once

#include <string>

#include "platform/base/windows_types.h"

// With this flag a bare module name (no directory) is looked for in the system directory only.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// Backslashes in the name are directory separators. Returns null when the module does not load.
HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// Only the from-address form is served: `module_name` is an address inside the module. The
// handle is the module's base address, as on Windows; without UNCHANGED_REFCOUNT the module
// is pinned for the rest of the process. FALSE for an address inside no module.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module);
// The module's full path ("/" separated) with its length, NUL-terminated; a null module is
// the program. A path that does not fit is cut to size - 1 characters and size is returned.
// 0 when the handle names no module.
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

namespace varkon::platform {

// The directory that stands for the system directory. By default it is the directory of the
// module that holds this code, where the library's own companions are installed.
std::string SystemDirectory();
// Tests point it elsewhere; an empty path restores the default.
void SetSystemDirectory(const std::string& directory);

}  // namespace varkon::platform
