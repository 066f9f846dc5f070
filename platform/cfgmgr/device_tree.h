// The device tree behind the Configuration Manager calls, with its shipped default.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/registry/winreg.h"

namespace varkon::platform {

inline constexpr GUID kDisplayClassGuid = {
    0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kComputeAcceleratorClassGuid = {
    0xF01A9D53, 0x3FF6, 0x48D2, {0x9F, 0x97, 0xC8, 0xA7, 0x00, 0x4B, 0xE1, 0x0C}};

// File name of the CPU Level Zero driver that the shipped tree offers.
inline constexpr const char* kDefaultDriverFileName = "libze_cpu.so";

struct DeviceNode {
  std::wstring instance_id;
  GUID class_guid = kDisplayClassGuid;
  bool present = true;
  ULONG status = DN_DRIVER_LOADED | DN_STARTED;
  ULONG problem = 0;
  // The value LevelZeroDriverPath in the node's software key; none when unset.
  std::optional<std::string> driver_path;
  DWORD driver_path_type = REG_SZ;
  bool has_software_key = true;
  // Make CM_Locate_DevNodeW or CM_Get_DevNode_Status fail for this node.
  bool locate_fails = false;
  bool status_fails = false;
};

// What the tree holds when nothing configured it: one present display-class device whose
// LevelZeroDriverPath is `directory` + "/libze_cpu.so", offered only when that file exists.
std::vector<DeviceNode> DefaultDeviceTree(const std::string& directory);
// The directory the shipped tree looks in: that of the module holding this code.
std::string DefaultDriverDirectory();

// Replaces the tree for tests; ResetDeviceTree goes back to the shipped default.
void SetDeviceTree(std::vector<DeviceNode> nodes);
void ResetDeviceTree();
// Runs once, right after the next CM_Get_Device_ID_List_SizeW, so tests can change the tree
// between the size query and the list query. Pass an empty function to clear it.
void SetAfterListSizeHook(std::function<void()> hook);

}  // namespace varkon::platform
