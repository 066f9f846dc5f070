// Driver discovery: the ordered list of GPU compute driver paths to load.
//
// The list comes from "ZE_ENABLE_ALT_DRIVERS" when it is set, else from the present display
// and compute-accelerator devices of the device tree. Discovery never fails; it can only
// find fewer paths, down to none.
#pragma once

#include <string>
#include <vector>

#include "platform/base/windows_types.h"
#include "platform/cfgmgr/cfgmgr32.h"

std::vector<std::string> DiscoverDrivers();
// Paths named by the present devices of one setup class, without repeats.
std::vector<std::string> DiscoverDriversOfClass(const GUID& class_guid);
// The class's present device instance ids as a wide multi-string; empty on failure.
std::wstring GetDeviceIdList(const GUID& class_guid);
// The value LevelZeroDriverPath of the node's software key; empty when it cannot be read.
std::string ReadDriverPath(DEVINST node);
