/*
 * Collects driver paths, either from the ZE_ENABLE_ALT_DRIVERS variable or from the registry
 * entries of present display and compute accelerator devices. For a device class, the id list is
 * fetched, each id is resolved to a device node, nodes in excluded states are dropped, and
 * ReadDriverPath supplies the path. A device that fails a step is passed over, so the caller sees
 * a shorter or empty list and no error.
 */
#include "ze_loader/discovery.h"

#include <algorithm>
#include <cstring>

#include "platform/ole/combaseapi.h"
#include "platform/process/environment.h"
#include "platform/registry/winreg.h"

namespace {

constexpr GUID kDisplayClass = {
    0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kComputeAcceleratorClass = {
    0xF01A9D53, 0x3FF6, 0x48D2, {0x9F, 0x97, 0xC8, 0xA7, 0x00, 0x4B, 0xE1, 0x0C}};
constexpr DWORD kAltDriversBufferSize = 65535;
constexpr ULONG kPresentOfClass = CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT;

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> SplitAtCommas(const char* text) {
  std::vector<std::string> pieces;
  const char* start = text;
  for (const char* c = text;; ++c) {
    if (*c == ',' || *c == '\0') {
      pieces.emplace_back(start, c);
      if (*c == '\0') break;
      start = c + 1;
    }
  }
  return pieces;
}

bool Excluded(ULONG status, ULONG problem) {
  const bool has_problem = (status & DN_HAS_PROBLEM) != 0;
  // The problem code counts only while DN_HAS_PROBLEM is set, and a device with some other problem
  // stays in the list.
  if (has_problem && (problem == CM_PROB_DISABLED || problem == CM_PROB_NEED_RESTART)) return true;
  return (status & DN_NEED_RESTART) != 0;
}

}  // namespace

std::vector<std::string> DiscoverDrivers() {
  std::vector<char> buffer(kAltDriversBufferSize, '\0');
  const DWORD length =
      GetEnvironmentVariableA("ZE_ENABLE_ALT_DRIVERS", buffer.data(), kAltDriversBufferSize);
  if (length == 0) {
    std::vector<std::string> paths = DiscoverDriversOfClass(kDisplayClass);
    std::vector<std::string> accelerators = DiscoverDriversOfClass(kComputeAcceleratorClass);
    paths.insert(paths.end(), accelerators.begin(), accelerators.end());
    return paths;
  }
  // A value too long for the buffer leaves it untouched (all zero): one empty path.
  buffer.back() = '\0';
  return SplitAtCommas(buffer.data());
}

std::vector<std::string> DiscoverDriversOfClass(const GUID& class_guid) {
  std::vector<std::string> paths;
  const std::wstring ids = GetDeviceIdList(class_guid);
  if (ids.empty() || ids[0] == L'\0') return paths;
  // The ids lie one after another, each ended by a NUL, with an empty one closing the list. For
  // "A", NUL, "BC", NUL, NUL the position goes 0, 2, 5 and stops there.
  for (size_t pos = 0; pos < ids.size() && ids[pos] != L'\0';) {
    std::wstring id(ids.c_str() + pos);
    // Advances before the checks, so that each continue below moves on to the next id.
    pos += id.size() + 1;
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) continue;
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) continue;
    if (Excluded(status, problem)) continue;
    std::string path = ReadDriverPath(node);
    if (path.empty()) continue;
    // Several devices can share a driver; the path keeps the place of its first appearance.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

std::wstring GetDeviceIdList(const GUID& class_guid) {
  wchar_t class_text[39];
  // A GUID in braces takes 38 characters, and the returned count includes the NUL.
  if (StringFromGUID2(class_guid, class_text, 39) != 39) return {};
  std::wstring buffer;
  CONFIGRET result = CR_SUCCESS;
  // The list can grow between the size query and the fetch; CR_BUFFER_SMALL then starts over with
  // a new size.
  do {
    ULONG length = 0;
    if (CM_Get_Device_ID_List_SizeW(&length, class_text, kPresentOfClass) != CR_SUCCESS) break;
    buffer.resize(length, L'\0');
    // On a repeat, resize keeps the old characters, so they are cleared before the next fetch.
    std::fill(buffer.begin(), buffer.end(), L'\0');
    result = CM_Get_Device_ID_ListW(class_text, buffer.data(), length, kPresentOfClass);
  } while (result == CR_BUFFER_SMALL);
  if (result != CR_SUCCESS) return {};
  return buffer;
}

std::string ReadDriverPath(DEVINST node) {
  HKEY key = nullptr;
  if (CM_Open_DevNode_Key(node, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key,
                          CM_REGISTRY_SOFTWARE) != CR_SUCCESS) {
    return {};
  }
  std::string path;
  DWORD type = 0;
  DWORD size = 0;
  // This call passes no data buffer and learns the type and size; a value that is not REG_SZ
  // leaves the path empty.
  if (RegQueryValueExA(key, "LevelZeroDriverPath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    path.assign(size, '\0');
    if (RegQueryValueExA(key, "LevelZeroDriverPath", nullptr, &type,
                         reinterpret_cast<LPBYTE>(path.data()), &size) != ERROR_SUCCESS) {
      path.clear();
    }
  }
  RegCloseKey(key);
  // The stored size may count terminating NULs, so the string is cut at the first one; otherwise
  // equal paths could compare as different.
  path.resize(std::strlen(path.c_str()));
  return path;
}
