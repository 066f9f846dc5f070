// The CPU to Level Zero buffer share: a planar tensor's host memory becomes its Level Zero
// view's memory on the first frame and stays so, images pass unshared, and empty or missing
// memory is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_l0.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Runs the share calculator on one memory object at a time and checks the outcome through that
// object's own CPU and Level Zero views. OpenWith recreates the calculator, sets its memory port
// and opens it, so one test can go through several inputs in turn. Run then processes a frame on
// whatever was set last.
class BufferShareTest : public ZeCalculatorTest {
 protected:
  void OpenWith(std::shared_ptr<MemoryObject> memory) {
    Reset();
    Create("varkon::BufferShareCpuL0Calculator");
    SetMemory("memory", std::move(memory));
    ASSERT_TRUE(Open().ok());
  }
};

TEST_F(BufferShareTest, ATensorsHostMemoryBecomesItsLevelZeroMemory) {
  // The four-dimensional tensor is handled as one tall matrix: three planes of 224 rows each,
  // stacked into 672 rows of 224 floats.
  const cv::Mat rows = RandomFloats(3 * 224, 224, -1.0f, 1.0f, 101);
  auto tensor = MakeFrame({1, 3, 224, 224}, MemoryFormat::kFloat32, kAllMutable, MemoryLayout::kNchw);
  Fill(tensor, rows, {3 * 224, 224});
  OpenWith(tensor);
  ASSERT_TRUE(Run().ok());
  const auto cpu = getView<MemoryViewCPU>(&context_, tensor);
  const auto l0 = getView<MemoryViewL0>(&context_, tensor);
  ASSERT_TRUE(cpu->IsSharedWith(DeviceType::kL0));
  EXPECT_EQ(Port("memory").GetObject(), tensor);
  {
    StatusOr<Memory> locked = cpu->Lock(false);
    ASSERT_TRUE(locked.ok());
    // Equal pointers show that one allocation serves both views; equal contents alone could also
    // come from a copy.
    EXPECT_EQ(locked->data, l0->GetNativeHandle());
    (void)cpu->Unlock(*locked);
  }
  EXPECT_TRUE(SameMat(Read(tensor, MemoryFormat::kFloat32, {3 * 224, 224}), rows));
  // Already shared: nothing to do.
  const void* shared = l0->GetNativeHandle();
  // This run takes the calculator's early return on IsSharedWith, ahead of ShareMemory.
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(l0->GetNativeHandle(), shared);
}

TEST_F(BufferShareTest, ImagesPassUnsharedAndEmptyMemoryIsRefused) {
  auto image = MakeFrame({1080, 1920}, MemoryFormat::kNv12);
  OpenWith(image);
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("Sharing failed on 2D buffer"), SizeIs(1));
  EXPECT_FALSE(getView<MemoryViewCPU>(&context_, image)->IsSharedWith(DeviceType::kL0));

  // An object without dimensions stops at the shape check, whereas the null one below stops before
  // its shape is read.
  OpenWith(MakeFrame({}, MemoryFormat::kFloat32, kAllMutable, MemoryLayout::kNchw));
  EXPECT_EQ(Run().code(), -19);
  EXPECT_THAT(log_.Matching("memory to be sharing is empty!"), Not(IsEmpty()));
  OpenWith(nullptr);
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Can't get memory"), Not(IsEmpty()));
}

}  // namespace
}  // namespace varkon::testing
