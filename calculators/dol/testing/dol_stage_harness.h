// One HDR merge stage on its own: the calculator on an interface of its contract, over a
// context of the stand-ins and the CPU Level Zero driver, with 16-bit Bayer frames as Level
// Zero buffers and each frame's task run to its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <cstring>

#include "calculators/core/cpu_frame.h"
#include "calculators/testing/calculator_harness.h"
#include "device/context.h"
#include "framework/task.h"
#include "memory/memory_object.h"
#include "testing/memory_desc.h"

namespace varkon::testing {

class DolStageHarness {
 public:
  explicit DolStageHarness(std::string_view name) {
    EXPECT_TRUE(node.Create(name).ok()) << name;
    EXPECT_TRUE(node.interface.SetContext(&context).ok());
  }
  ~DolStageHarness() {
    if (opened) (void)node.calculator->Close(&node.interface);
  }
  Status Open() {
    opened = true;
    return node.calculator->SetupInterfaceAndOpen(&node.interface);
  }
  // Process, then the bound task run and waited for.
  Status Run() {
    const Status processed = node.Process();
    if (!processed.ok()) return processed;
    const std::shared_ptr<Task> task = node.interface.GetTask();
    if (!task) return processed;
    VARKON_RETURN_IF_ERROR(task->Launch());
    return task->Finish(std::chrono::milliseconds(60000));
  }
  DataPacket& Port(std::string_view tag) { return node.Port(tag); }
  std::vector<double> List(std::string_view tag) {
    const DataPacket& p = Port(tag);
    return p.list_value ? *p.list_value : std::vector<double>{};
  }

  Context context{static_cast<ID3D11Device*>(nullptr)};
  CalculatorHarness node;
  bool opened = false;
};

// A frame of 16-bit values in a packed Level Zero buffer.
inline std::shared_ptr<MemoryObject> BayerBuffer(uint64_t rows, uint64_t columns,
                                                 const std::vector<uint16_t>& values) {
  auto object = std::make_shared<MemoryObject>(
      Desc({rows, columns}, MemoryFormat::kUint16, MemoryLayout::kNchw,
           kMutableShape | kMutableFormat | kMutableLayout));
  CpuFrameLock lock;
  EXPECT_TRUE(lock.Lock(nullptr, object, true).ok());
  std::memcpy(lock.memory().data, values.data(), values.size() * sizeof(uint16_t));
  return object;
}

// A surface of the merge: a Level Zero image of rows x columns values.
template <typename T>
std::shared_ptr<MemoryObject> Surface(uint64_t rows, uint64_t columns, const std::vector<T>& values) {
  auto object = std::make_shared<MemoryObject>(
      Desc({rows, columns}, sizeof(T) == 2 ? MemoryFormat::kUint16 : MemoryFormat::kL,
           MemoryLayout::kHw, kMutableShape | kMutableFormat | kMutableLayout));
  CpuFrameLock lock;
  EXPECT_TRUE(lock.Lock(nullptr, object, true).ok());
  std::memcpy(lock.memory().data, values.data(), values.size() * sizeof(T));
  return object;
}

// The object's contents as 16-bit (or 8-bit) values.
template <typename T>
std::vector<T> ReadValues(const std::shared_ptr<MemoryObject>& object) {
  CpuFrameLock lock;
  EXPECT_TRUE(lock.Lock(nullptr, object, false).ok());
  const auto* data = static_cast<const T*>(lock.memory().data);
  return std::vector<T>(data, data + object->shape.numel());
}

}  // namespace varkon::testing
