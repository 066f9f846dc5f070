// The memory shape report and the memory copy, each on its own node.
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "memory/get_view.h"
#include "device/context.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"
#include "platform/com/live_objects.h"
#include "testing/memory_desc.h"

namespace varkon {
namespace {

using testing::Desc;
using ::testing::ElementsAreArray;

constexpr uint32_t kAllMutable = kMutableShape | kMutableFormat | kMutableLayout;

TEST(GetMemoryShapeTest, ReportsTheDescription) {
  const struct Case {
    Shape shape;
    MemoryFormat format;
    MemoryLayout layout;
    std::vector<double> shape_list;
    double width, height;  // 0: unchanged from the default
    const char* format_name;
    const char* layout_name;
  } cases[] = {
      {{480, 640}, MemoryFormat::kRgba, MemoryLayout::kHw, {480, 640}, 640, 480, "rgba", "hw"},
      {{1, 3, 224, 224},
       MemoryFormat::kFloat32,
       MemoryLayout::kNchw,
       {1, 3, 224, 224},
       0,
       0,
       "float32",
       "nchw"},
      {{70000, 65537},
       MemoryFormat::kL,
       MemoryLayout::kChcw,
       {70000, 65537},
       1,
       70000 - 65536,
       "l",
       "chcw"},  // 16-bit ports wrap
      {{}, MemoryFormat::kUnknown, MemoryLayout::kUnknown, {}, 0, 0, "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen("varkon::GetMemoryShapeCalculator").ok());
    node.Port("data").object_value =
        std::make_shared<MemoryObject>(Desc(c.shape, c.format, c.layout, kAllMutable));
    ASSERT_TRUE(node.Process().ok()) << c.format_name;
    EXPECT_EQ(node.Port("shape").AsList(), c.shape_list) << c.format_name;
    EXPECT_EQ(node.Port("width").AsNumber(), c.width) << c.format_name;
    EXPECT_EQ(node.Port("height").AsNumber(), c.height) << c.format_name;
    EXPECT_EQ(node.Port("format").ToString(), c.format_name);
    EXPECT_EQ(node.Port("layout").ToString(), c.layout_name);
  }
}

TEST(GetMemoryShapeTest, KeepsTheLastTwoDimensionalExtentAndAbortsWithoutMemory) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.CreateAndOpen("varkon::GetMemoryShapeCalculator").ok());
  node.Port("data").object_value = std::make_shared<MemoryObject>(
      Desc({20, 30}, MemoryFormat::kL, MemoryLayout::kHw, kAllMutable));
  ASSERT_TRUE(node.Process().ok());
  node.Port("data").object_value = std::make_shared<MemoryObject>(
      Desc({1, 2, 3}, MemoryFormat::kFloat32, MemoryLayout::kNchw, kAllMutable));
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(node.Port("width").AsNumber(), 30);
  EXPECT_EQ(node.Port("height").AsNumber(), 20);
  node.Port("data").object_value.reset();
  EXPECT_EQ(node.Process().code(), -9);
}

class MemoryCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node_.CreateAndOpen("varkon::MemoryCopyCalculator").ok());
    source_ = std::make_shared<MemoryObject>(
        Desc({4, 6}, MemoryFormat::kNv12, MemoryLayout::kHw, kAllMutable));
    node_.Port("source").object_value = source_;
    destination_ = node_.Port("destination").GetObject();
    ASSERT_NE(destination_, nullptr);
  }

  // Writes a ramp into the source's CPU view.
  std::vector<uint8_t> WriteSource() {
    const auto view = getView<MemoryViewCPU>(nullptr, source_);
    Memory memory = view->Lock(true).value();
    std::vector<uint8_t> bytes(memory.size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{3});
    std::memcpy(memory.data, bytes.data(), bytes.size());
    EXPECT_TRUE(view->Unlock(memory).ok());
    EXPECT_TRUE(view->MarkAsNew().ok());
    return bytes;
  }

  std::vector<uint8_t> ReadDestination() {
    const auto view = getView<MemoryViewCPU>(nullptr, destination_);
    const Memory memory = view->Lock(false).value();
    const auto* data = static_cast<const uint8_t*>(memory.data);
    std::vector<uint8_t> bytes(data, data + memory.size);
    EXPECT_TRUE(view->Unlock(memory).ok());
    return bytes;
  }

  testing::CalculatorHarness node_;
  std::shared_ptr<MemoryObject> source_;
  std::shared_ptr<MemoryObject> destination_;
};

TEST_F(MemoryCopyTest, CopiesIntoTheCpuViewWithTheSourceDescription) {
  const std::vector<uint8_t> written = WriteSource();
  ASSERT_EQ(written.size(), 36u);
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_EQ(destination_->shape, source_->shape);
  EXPECT_EQ(destination_->format, MemoryFormat::kNv12);
  EXPECT_EQ(destination_->layout, MemoryLayout::kHw);
  EXPECT_THAT(ReadDestination(), ElementsAreArray(written));
  EXPECT_EQ(destination_->GetNewestView()->GetDeviceType(), DeviceType::kCpu);
}

TEST_F(MemoryCopyTest, CopiesOnTheDirect3D11DeviceFromADirect3D11Source) {
  const int64_t live = platform::LiveObjectsTotal();
  {
    Context context(static_cast<ID3D11Device*>(nullptr));  // it makes its own device
    ASSERT_TRUE(node_.interface.SetContext(&context).ok());
    const std::vector<uint8_t> written = WriteSource();
    // The source's newest contents now live in its texture.
    const auto texture = getView<MemoryViewD3D11>(&context, source_);
    ASSERT_NE(texture->GetNativeHandle(), nullptr);
    ASSERT_TRUE(texture->MarkAsNew().ok());
    *node_.Port("target_view").string_value = "d3d11";
    ASSERT_TRUE(node_.Process().ok());
    EXPECT_EQ(destination_->GetNewestView()->GetDeviceType(), DeviceType::kD3d11);
    EXPECT_THAT(ReadDestination(), ElementsAreArray(written));
    ASSERT_TRUE(node_.interface.SetContext(nullptr).ok());
    node_.Port("source").object_value.reset();
    node_.Port("destination").object_value.reset();
    source_.reset();
    destination_.reset();
  }
  EXPECT_EQ(platform::LiveObjectsTotal(), live);
}

// A source last written on the Level Zero device is copied on it; a source of another
// device is refused for "l0" (and for "d3d11" by the same rule).
TEST_F(MemoryCopyTest, CopiesOnTheLevelZeroDeviceFromALevelZeroSource) {
  const int64_t live = platform::LiveObjectsTotal();
  const struct Case {
    const char* what;
    MemoryFormat format;
    Shape shape;
    bool written_on_l0;
    int32_t code;
  } cases[] = {
      {"nv12 image", MemoryFormat::kNv12, {4, 6}, true, 0},
      {"float32 buffer", MemoryFormat::kFloat32, {2, 3}, true, 0},
      {"rgba image", MemoryFormat::kRgba, {2, 2}, true, 0},
      {"newest on the host", MemoryFormat::kNv12, {4, 6}, false, -6},
  };
  {
    Context context(static_cast<ID3D11Device*>(nullptr));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SetUp();
      ASSERT_TRUE(node_.interface.SetContext(&context).ok());
      source_ =
          std::make_shared<MemoryObject>(Desc(c.shape, c.format, MemoryLayout::kHw, kAllMutable));
      node_.Port("source").object_value = source_;
      const std::vector<uint8_t> written = WriteSource();
      if (c.written_on_l0) {
        const auto device = getView<MemoryViewL0>(&context, source_);
        ASSERT_NE(device->GetNativeHandle(), nullptr);
        ASSERT_TRUE(device->MarkAsNew().ok());
      }
      *node_.Port("target_view").string_value = "l0";
      ASSERT_EQ(node_.Process().code(), c.code);
      if (c.code != 0) continue;
      EXPECT_EQ(destination_->GetNewestView()->GetDeviceType(), DeviceType::kL0);
      EXPECT_EQ(destination_->shape, c.shape);
      EXPECT_THAT(ReadDestination(), ElementsAreArray(written));
    }
    ASSERT_TRUE(node_.interface.SetContext(nullptr).ok());
    node_.Port("source").object_value.reset();
    node_.Port("destination").object_value.reset();
    source_.reset();
    destination_.reset();
  }
  EXPECT_EQ(platform::LiveObjectsTotal(), live);
}

TEST_F(MemoryCopyTest, Refusals) {
  const struct Case {
    const char* target;
    bool write_source;
    bool fixed_destination;
    int32_t code;
  } cases[] = {
      {"d3d11", true, false, -6},  // the source's newest view is its CPU view
      {"l0", true, false, -6},    {"CPU", true, false, -6},  // exact names only
      {"cpu", false, false, -7},                             // nothing has written the source
      {"cpu", true, true, -11},                              // the destination fixes another shape
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.write_source) WriteSource();
    if (c.fixed_destination) {
      destination_ = std::make_shared<MemoryObject>(
          Desc({2, 2}, MemoryFormat::kNv12, MemoryLayout::kHw, kMutableFormat | kMutableLayout));
      node_.Port("destination").object_value = destination_;
    }
    *node_.Port("target_view").string_value = c.target;
    EXPECT_EQ(node_.Process().code(), c.code) << c.target;
    if (c.fixed_destination) {
      EXPECT_EQ(destination_->shape, (Shape{2, 2}));
    }
  }
}

}  // namespace
}  // namespace varkon
