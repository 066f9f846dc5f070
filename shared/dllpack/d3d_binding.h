// Binding of a host's Direct3D 11 resource, Direct3D 12 resource or heap to a memory object.
#pragma once

#include <memory>

#include "device/context.h"
#include "framework/status.h"
#include "memory/memory_format.h"
#include "memory/memory_object.h"
#include "memory/shape.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"

namespace varkon {

// The memory format a Direct3D texture of this DXGI format holds; "unknown" for the rest.
MemoryFormat MemoryFormatOfDxgi(DXGI_FORMAT format);

// The object takes the resource's (or the extent's, when it fits) shape and format and
// views the resource itself from the device's view; the host keeps ownership.
Status BindD3D11Resource(Context* context, const std::weak_ptr<MemoryObject>& object,
                         ID3D11Resource* resource, const Shape& extent, const Shape& strides);
Status BindD3D12Resource(Context* context, const std::weak_ptr<MemoryObject>& object,
                         ID3D12Resource* resource, const Shape& extent, const Shape& strides);
// A heap is a plain block: `extent` and `strides` say how the image lies in it.
Status BindD3D12Heap(Context* context, const std::weak_ptr<MemoryObject>& object, ID3D12Heap* heap,
                     const Shape& extent, const Shape& strides, MemoryFormat format);

}  // namespace varkon
