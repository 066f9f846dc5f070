// A fixture for the device views: a context over the stand-ins and the CPU Level Zero
// driver, made and dropped per test, with the stand-ins' live objects and the process's open
// descriptors back where they started; and helpers that write and read a view's own memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "memory/memory_object.h"
#include "memory/memory_view_base.h"
#include "testing/memory_desc.h"

namespace varkon::testing {

inline std::shared_ptr<MemoryObject> Object(Shape shape, MemoryFormat format,
                                            MemoryLayout layout = MemoryLayout::kHw) {
  return std::make_shared<MemoryObject>(Desc(std::move(shape), format, layout, 0));
}

// Bytes that differ from row to row and from seed to seed.
inline std::vector<uint8_t> Pattern(uint64_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return bytes;
}

// Writes the bytes through the view's own memory (no staging through the CPU view).
inline void WriteOwn(MemoryViewBase& view, const std::vector<uint8_t>& bytes) {
  StatusOr<Memory> locked = view.LockND(true);
  ASSERT_TRUE(locked.ok()) << locked.status();
  ASSERT_GE(locked->size, bytes.size());
  std::memcpy(locked->data, bytes.data(), bytes.size());
  ASSERT_TRUE(view.Unlock(*locked).ok());
}

inline std::vector<uint8_t> ReadOwn(MemoryViewBase& view, uint64_t size) {
  StatusOr<Memory> locked = view.LockND(false);
  EXPECT_TRUE(locked.ok()) << locked.status();
  if (!locked.ok()) return {};
  const auto* data = static_cast<const uint8_t*>(locked->data);
  std::vector<uint8_t> bytes(data, data + std::min(size, locked->size));
  EXPECT_TRUE(view.Unlock(*locked).ok());
  return bytes;
}

// The object's packed bytes, through the rows of whatever lock Lock(false) hands out.
inline std::vector<uint8_t> ReadPacked(MemoryViewBase& view, uint64_t size) {
  StatusOr<Memory> locked = view.Lock(false);
  EXPECT_TRUE(locked.ok()) << locked.status();
  if (!locked.ok()) return {};
  const auto* data = static_cast<const uint8_t*>(locked->data);
  std::vector<uint8_t> bytes(data, data + std::min(size, locked->size));
  EXPECT_TRUE(view.Unlock(*locked).ok());
  return bytes;
}

// Entries of /proc/self/fd (the listing's own descriptor is among them every time).
inline int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

class ViewTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    descriptors_ = OpenDescriptorCount();
    context_ = std::make_unique<Context>(static_cast<ID3D11Device*>(nullptr));
  }
  void TearDown() override {
    context_.reset();
    EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "descriptors leaked";
    GraphicsTest::TearDown();
  }

  Context* context() { return context_.get(); }

  std::unique_ptr<Context> context_;

 private:
  int descriptors_ = 0;
};

}  // namespace varkon::testing
