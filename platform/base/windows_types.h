// The basic Windows types that platform calls of the system use, declared for Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

using BOOL = int32_t;
using PBOOL = BOOL*;
using BYTE = uint8_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT64 = uint64_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG64 = uint64_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using HRESULT = int32_t;
using CHAR = char;
using WCHAR = wchar_t;
using PVOID = void*;
using LPVOID = void*;
using HANDLE = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPWCH = wchar_t*;
using LPCH = char*;
using SIZE_T = size_t;
using ULONG_PTR = uintptr_t;

// LONG is a 32-bit type here rather than long, which has 64 bits on 64-bit Linux, so the four
// edges take 16 bytes.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Both members share the same 8 bytes. On a little-endian machine LowPart overlays the low half of
// QuadPart, so a QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// Declared in the global namespace beside GUID, so argument-dependent lookup finds it from code
// inside other namespaces. Data4 needs the loop because == on two arrays would compare their
// addresses.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

using PULONG = ULONG*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using LSTATUS = LONG;
using INT_PTR = intptr_t;
// Declared without a body because only pointers to it are used. A tag type of its own makes the
// compiler reject an HKEY where an HMODULE is wanted, which two void* aliases would let through.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = INT_PTR (*)();
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_MORE_DATA = 234;

// Common COM result codes.
inline constexpr HRESULT S_OK = 0;
// The literal does not fit a positive int32_t, so the cast keeps its bits and turns it negative
// (0x80004001 becomes -2147467263). Failure codes can therefore be told by a value below zero.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
// Codes of the form 0x8007xxxx carry a system error number in their low 16 bits: E_INVALIDARG ends
// in 0x57, which is 87, ERROR_INVALID_PARAMETER.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
