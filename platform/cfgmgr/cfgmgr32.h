// Configuration Manager device-tree calls: device id lists, node status and software keys.
#pragma once

#include "platform/base/windows_types.h"

using CONFIGRET = DWORD;
using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using DEVINSTID_W = WCHAR*;
using PZZWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using REGDISPOSITION = ULONG;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_NO_SUCH_REGISTRY_KEY = 0x2E;
inline constexpr CONFIGRET CR_INVALID_DATA = 0x1F;

inline constexpr ULONG CM_GETIDLIST_FILTER_PRESENT = 0x00000100;
inline constexpr ULONG CM_GETIDLIST_FILTER_CLASS = 0x00000200;
inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x00000000;
inline constexpr ULONG CM_REGISTRY_HARDWARE = 0x00000000;
inline constexpr ULONG CM_REGISTRY_SOFTWARE = 0x00000001;
inline constexpr REGDISPOSITION RegDisposition_OpenAlways = 0;
inline constexpr REGDISPOSITION RegDisposition_OpenExisting = 1;

// Node status bits and problem numbers.
inline constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
inline constexpr ULONG DN_STARTED = 0x00000008;
inline constexpr ULONG DN_NEED_RESTART = 0x00000100;
inline constexpr ULONG DN_HAS_PROBLEM = 0x00000400;
inline constexpr ULONG CM_PROB_NEED_RESTART = 14;
inline constexpr ULONG CM_PROB_DISABLED = 22;

// Size in characters of the id list of `filter` (a class GUID in braces with
// CM_GETIDLIST_FILTER_CLASS), the closing empty id included.
CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG length, PCWSTR filter, ULONG flags);
// The ids, each NUL-ended, closed by an empty id; CR_BUFFER_SMALL when `length` is short.
CONFIGRET CM_Get_Device_ID_ListW(PCWSTR filter, PZZWSTR buffer, ULONG length, ULONG flags);
CONFIGRET CM_Locate_DevNodeW(PDEVINST node, DEVINSTID_W device_id, ULONG flags);
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST node, ULONG flags);
// Opens the node's software (driver) key or hardware key; close it with RegCloseKey.
CONFIGRET CM_Open_DevNode_Key(DEVINST node, REGSAM access, ULONG hardware_profile,
                              REGDISPOSITION disposition, PHKEY key, ULONG flags);
