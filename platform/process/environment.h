// Process environment calls: the wide environment block and single variables.
#pragma once

#include "platform/base/windows_types.h"

// A block of NUL-terminated "name=value" entries closed by an empty entry. Each unit
// holds one byte of the process environment. Release with FreeEnvironmentStringsW.
LPWCH GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(LPWCH block);
// Copies the value with its NUL and returns its length without it. Returns 0 when the
// variable is unset or empty, and the needed size (NUL included) when the buffer is short.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
