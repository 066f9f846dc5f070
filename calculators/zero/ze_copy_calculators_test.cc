// The planar buffer and image copies on the CPU Level Zero driver: a tensor's first plane into
// an image of the frame shape's size and an image into a buffer, byte for byte, with the
// shapes, layouts and sizes they refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Each test feeds a matrix to a freshly opened copy calculator and compares the matrix with what
// Out() holds after Run. Tensor takes planes stacked as rows, so 33 x 13 values fill a {1, 3, 11,
// 13} tensor. OpenCopy comes before SetList and Run, since it resets the fixture and creates the
// node anew. The refusal test walks a table of inputs and also checks that no task is left behind.
std::shared_ptr<MemoryObject> Tensor(const cv::Mat& rows, Shape shape) {
  auto tensor = MakeFrame(std::move(shape), MemoryFormat::kFloat32, kAllMutable, MemoryLayout::kNchw);
  Fill(tensor, rows, {uint64_t(rows.rows), uint64_t(rows.cols)});
  return tensor;
}

class ZeCopyTest : public ZeCalculatorTest {
 protected:
  // frame_out stays the port's own object, of the contract's layout.
  void OpenCopy(const char* name, std::shared_ptr<MemoryObject> in) {
    Reset();
    Create(name);
    SetMemory("frame_in", std::move(in));
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(Open().ok());
  }
  // Asks the port on each call, so a result needed after the next OpenCopy has to be held by the
  // caller.
  std::shared_ptr<MemoryObject> Out() { return Port("frame_out").GetObject(); }
};

TEST_F(ZeCopyTest, ABufferBecomesAnImageOfTheFrameShapesLastTwoNumbers) {
  // Three planes of 11 x 13: the image takes the first.
  const cv::Mat planes = RandomFloats(33, 13, -5.0f, 5.0f, 71);
  OpenCopy("varkon::ZeCopy1DBufferTo2DBuffer", Tensor(planes, {1, 3, 11, 13}));
  SetList("frame_shape", {1, 3, 11, 13});
  ASSERT_TRUE(Run().ok());
  // The log puts width first, 13x11, while shapes are {height, width}.
  EXPECT_THAT(log_.Matching("[ze_copy_1dbuffer_to_2dbuffer_calculator] Set output shape 13x11"),
              SizeIs(1));
  EXPECT_EQ(Out()->shape, (Shape{11, 13}));
  EXPECT_EQ(Out()->format, MemoryFormat::kFloat32);
  EXPECT_EQ(Out()->layout, MemoryLayout::kHw);
  // The image holds 11 x 13 x 4 = 572 bytes and the copy reads no more, so of the tensor's 1716
  // bytes only rows 0 to 10 arrive.
  EXPECT_TRUE(SameMat(Read(Out()), planes.rowRange(0, 11)));
}

TEST_F(ZeCopyTest, AnImageBecomesABufferAndBack) {
  const cv::Mat image = RandomFloats(11, 13, -5.0f, 5.0f, 72);
  OpenCopy("varkon::ZeCopy2DBufferTo1DBuffer", FloatFrame(image));
  ASSERT_TRUE(Run().ok());
  const std::shared_ptr<MemoryObject> buffer = Out();
  EXPECT_EQ(buffer->shape, (Shape{11, 13}));
  EXPECT_EQ(buffer->layout, MemoryLayout::kNchw);
  EXPECT_TRUE(SameMat(Read(buffer, MemoryFormat::kFloat32, {11, 13}), image));

  OpenCopy("varkon::ZeCopy1DBufferTo2DBuffer", buffer);
  SetList("frame_shape", {11, 13});
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(Out()), image));
}

TEST_F(ZeCopyTest, ShapesAndFormatsTheCopiesRefuse) {
  struct Case {
    const char* name;
    const char* calculator;
    std::shared_ptr<MemoryObject> in;
    std::vector<double> frame_shape;
    int code;
    const char* text;
  };
  const cv::Mat small = RandomFloats(6, 8, 0.0f, 1.0f, 73);
  // In the size case the image needs 500 x 500 x 4 = 1000000 bytes against 6 x 8 x 4 = 192. The
  // lone 224 is in range by itself and fails on the count of numbers.
  const std::vector<Case> cases = {
      {"one number", "varkon::ZeCopy1DBufferTo2DBuffer", Tensor(small, {1, 6, 8}), {224}, -9,
       "Invalid frame shape: [224]"},
      {"zero width", "varkon::ZeCopy1DBufferTo2DBuffer", Tensor(small, {1, 6, 8}), {6, 0}, -9,
       "Invalid frame shape: [6,0]"},
      // 500 x 500 floats from a buffer of 48.
      {"larger than the source", "varkon::ZeCopy1DBufferTo2DBuffer", Tensor(small, {1, 6, 8}),
       {500, 500}, -19, "needs 1000000 bytes, the source holds 192"},
      {"no buffer", "varkon::ZeCopy1DBufferTo2DBuffer", nullptr, {6, 8}, -9, "Can't get memory"},
      {"1-d image", "varkon::ZeCopy2DBufferTo1DBuffer", MakeFrame({64}, MemoryFormat::kFloat32),
       {}, -9, "Memory shape less than 2 error!"},
      {"rgba into nchw", "varkon::ZeCopy2DBufferTo1DBuffer", MakeFrame({8, 8}, MemoryFormat::kRgba),
       {}, -21, "Format rgba can't match layout nchw"},
      {"no image", "varkon::ZeCopy2DBufferTo1DBuffer", nullptr, {}, -9, "Can't get memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCopy(c.calculator, c.in);
    // Only the buffer-to-image contract has this port; the check lets one loop serve both
    // calculators.
    if (node().interface.Has("frame_shape")) SetList("frame_shape", c.frame_shape);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
    // Every refusal returns before SubmitCommandList, so the frame must leave no task.
    EXPECT_EQ(node().interface.GetTask(), nullptr);
  }
}

}  // namespace
}  // namespace varkon::testing
