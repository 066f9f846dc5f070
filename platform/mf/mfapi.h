// MFCreateDXGIDeviceManager.
#pragma once

#include "platform/mf/mfobjects.h"

// Pairs a new manager with the token its ResetDevice will demand.
HRESULT WINAPI MFCreateDXGIDeviceManager(UINT* reset_token, IMFDXGIDeviceManager** manager);
