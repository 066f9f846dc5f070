// Registry calls over an in-process store: RegOpenKeyA, RegQueryValueExA, RegCloseKey.
#pragma once

#include "platform/base/windows_types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;

// Opens an existing key below `key` (a root or an open key); a null or empty sub-key opens
// `key` itself again. Keys are matched without regard to case.
LSTATUS RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
// Without `data`, reports the value's type and byte size. With `data`, copies the value when
// *data_size is large enough, else reports the size with ERROR_MORE_DATA.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type,
                         LPBYTE data, LPDWORD data_size);
LSTATUS RegCloseKey(HKEY key);
