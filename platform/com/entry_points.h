// Per-entry-point call counters and failure switches of the graphics stand-ins, so tests can
// reach every failure branch of the code that calls them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/windows_types.h"

namespace varkon::platform {

// The next `times` calls of the entry point fail with `hr`; a negative count fails every call
// until cleared. Names are "D3D12CreateDevice" for functions and
// "ID3D12Device::CreateCommandQueue" for methods.
void SetEntryPointFailure(std::string_view name, HRESULT hr, int times = -1);
// Calls made of the entry point, failed ones included.
int64_t EntryPointCalls(std::string_view name);
// Clears every failure switch and call counter.
void ResetEntryPoints();

// First step of every stand-in entry point: counts the call and gives S_OK or the failure
// that is switched on for it.
HRESULT EnterEntryPoint(std::string_view name);

}  // namespace varkon::platform
