// Stand-in Direct3D 12 devices: the adapter's unified-memory report and direct queues.
#include <gtest/gtest.h>

#include "platform/com/entry_points.h"
#include "platform/com/live_objects.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/dxgi/adapters.h"

namespace varkon::platform {
namespace {

using Microsoft::WRL::ComPtr;

D3D12_FEATURE_DATA_ARCHITECTURE1 Architecture(bool uma) {
  AdapterConfig adapter = DefaultAdapters()[0];
  adapter.uma = uma;
  SetAdapters({adapter});
  ComPtr<ID3D12Device> device;
  EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  D3D12_FEATURE_DATA_ARCHITECTURE1 data = {};
  EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &data, sizeof data), S_OK);
  ResetAdapters();
  return data;
}

TEST(D3D12DeviceTest, ArchitectureReportsTheAdaptersUnifiedMemory) {
  const D3D12_FEATURE_DATA_ARCHITECTURE1 uma = Architecture(true);
  EXPECT_TRUE(uma.UMA);
  EXPECT_TRUE(uma.CacheCoherentUMA);
  const D3D12_FEATURE_DATA_ARCHITECTURE1 discrete = Architecture(false);
  EXPECT_FALSE(discrete.UMA);
  EXPECT_FALSE(discrete.CacheCoherentUMA);
}

TEST(D3D12DeviceTest, ArchitectureOfAnotherNodeOrSizeIsRefused) {
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  D3D12_FEATURE_DATA_ARCHITECTURE1 data = {};
  data.NodeIndex = 1;
  EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &data, sizeof data),
            E_INVALIDARG);
  data.NodeIndex = 0;
  EXPECT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &data, 4), E_INVALIDARG);
}

TEST(D3D12DeviceTest, QueueKeepsItsDeviceAndDescription) {
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_COMPUTE, 0,
                                         D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_EQ(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), S_OK);
  EXPECT_EQ(queue->GetDesc().Type, D3D12_COMMAND_LIST_TYPE_COMPUTE);
  device.Reset();
  EXPECT_EQ(LiveObjects("ID3D12Device"), 1);
  ComPtr<ID3D12Device> back;
  ASSERT_EQ(queue->GetDevice(IID_PPV_ARGS(&back)), S_OK);
  EXPECT_TRUE(back);
  back.Reset();
  queue.Reset();
  EXPECT_EQ(LiveObjects("ID3D12Device"), 0);
  EXPECT_EQ(LiveObjects("ID3D12CommandQueue"), 0);
}

TEST(D3D12DeviceTest, BundleQueuesAreRefused) {
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)), S_OK);
  const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_BUNDLE, 0,
                                         D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  EXPECT_EQ(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), E_INVALIDARG);
  EXPECT_FALSE(queue);
}

}  // namespace
}  // namespace varkon::platform
