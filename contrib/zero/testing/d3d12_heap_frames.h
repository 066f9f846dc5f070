// Frames that a host hands over as Direct3D 12 heaps of the stand-in device: shared heaps
// whose bytes the test writes directly, bound to memory objects the way a host binds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "device/context.h"
#include "memory/memory_object.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/wrl/client.h"
#include "shared/dllpack/d3d_binding.h"

namespace varkon::testing {

inline Microsoft::WRL::ComPtr<ID3D12Heap> SharedHeap(Context* context, uint64_t bytes) {
  Microsoft::WRL::ComPtr<ID3D12Device> device =
      context->GetDeviceHandle(DeviceType::kD3d12).value().d3d12_device;
  const D3D12_HEAP_DESC desc = {bytes,
                                {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                 D3D12_MEMORY_POOL_UNKNOWN, 0, 0},
                                0,
                                D3D12_HEAP_FLAG_SHARED};
  Microsoft::WRL::ComPtr<ID3D12Heap> heap;
  EXPECT_EQ(device->CreateHeap(&desc, IID_PPV_ARGS(&heap)), S_OK);
  return heap;
}

// The heap's bytes as the host writes them.
inline uint8_t* HeapBytes(ID3D12Heap* heap) {
  return dynamic_cast<platform::D3D12Heap&>(*heap).memory()->data();
}

// Binds rows × columns elements at `pitch` bytes a row, as a host binds a frame.
inline Status BindHeapFrame(Context* context, const std::shared_ptr<MemoryObject>& object,
                            ID3D12Heap* heap, uint64_t rows, uint64_t columns, uint64_t pitch,
                            MemoryFormat format) {
  return BindD3D12Heap(context, object, heap, Shape{rows, columns},
                       Shape{pitch, pitch * rows, pitch * rows}, format);
}

}  // namespace varkon::testing
