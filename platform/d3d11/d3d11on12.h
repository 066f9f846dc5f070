// D3D11On12CreateDevice: a Direct3D 11 device layered on a Direct3D 12 device.
#pragma once

#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"

// The layered device holds references to the Direct3D 12 device and to every queue given.
HRESULT WINAPI D3D11On12CreateDevice(IUnknown* device12, UINT flags,
                                     const D3D_FEATURE_LEVEL* feature_levels,
                                     UINT feature_level_count, IUnknown* const* command_queues,
                                     UINT queue_count, UINT node_mask, ID3D11Device** device,
                                     ID3D11DeviceContext** immediate_context,
                                     D3D_FEATURE_LEVEL* chosen_level);
