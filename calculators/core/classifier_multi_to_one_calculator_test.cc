/*
 * Runs the calculator registered as varkon::ClassifierMultiToOneCalculator through a harness and
 * checks which float it keeps from each group of num_classes scores. Node opens the calculator,
 * writes both settings and fills the input with 0, 1, 2 and so on, so an output value is also the
 * index it was read from. The tests then call Process and compare its status code and, where the
 * output matters, its shape and floats. They cover accepted settings, refused settings and tensors
 * that the calculator turns down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kClassifier = "varkon::ClassifierMultiToOneCalculator";

// The ASSERT macros need a function returning void, and a failure returns from this helper only,
// so the caller runs on with the test already marked as failed.
void WriteFloats(const std::shared_ptr<MemoryObject>& object, const std::vector<float>& values) {
  const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_TRUE(view);
  const Memory memory = view->LockND(true).value();
  // The block's size is in bytes, so the element count is scaled before the comparison; this keeps
  // the copy inside the block.
  ASSERT_GE(memory.size, values.size() * sizeof(float));
  std::memcpy(memory.data, values.data(), values.size() * sizeof(float));
  ASSERT_TRUE(view->Unlock(memory).ok());
}

std::vector<float> ReadFloats(const std::shared_ptr<MemoryObject>& object) {
  const size_t n = object->shape.numel();
  // A shape such as {6, 0, 1} has no elements, so there is nothing to lock and the result is an
  // empty list.
  if (n == 0) return {};
  const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, object);
  const Memory memory = view->LockND(false).value();
  std::vector<float> values(n);
  std::memcpy(values.data(), memory.data, n * sizeof(float));
  EXPECT_TRUE(view->Unlock(memory).ok());
  return values;
}

std::vector<float> Iota(size_t n) {
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  return values;
}

struct Node {
  // A constructor cannot hold ASSERT macros, hence EXPECT here. The settings are written after the
  // calculator is opened, so the cases rely on Process seeing the values that the ports hold at
  // that time.
  explicit Node(double num_classes, double label_index, Shape shape) {
    EXPECT_TRUE(harness.CreateAndOpen(kClassifier).ok());
    *harness.Port("num_classes").number_value = num_classes;
    *harness.Port("label_index").number_value = label_index;
    input = harness.Port("multiclass_scores").GetObject();
    output = harness.Port("scores").GetObject();
    EXPECT_TRUE(input->SetShape(shape).ok());
    if (shape.numel() > 0) WriteFloats(input, Iota(shape.numel()));
  }
  testing::CalculatorHarness harness;
  std::shared_ptr<MemoryObject> input, output;
};

// With 3 classes and label 1, the {2, 6} input holds 0 to 11 as four groups, and the kept indexes
// are 0*3+1, 1*3+1, 2*3+1 and 3*3+1: 1, 4, 7, 10. A label of -1 counts from the end and acts as 2.
// Seven scores make 7 / 3 = 2 groups, so the score at index 6 is not used.
TEST(ClassifierMultiToOneCalculatorTest, SelectsOneClassPerGroup) {
  const struct {
    const char* name;
    double num_classes, label_index;
    Shape shape, output_shape;
    std::vector<float> scores;
  } cases[] = {
      {"class 1 of 3", 3, 1, {2, 6}, {2, 2, 1}, {1, 4, 7, 10}},
      {"-1 is the last class", 3, -1, {2, 6}, {2, 2, 1}, {2, 5, 8, 11}},
      {"-3 is the first class", 3, -3, {2, 6}, {2, 2, 1}, {0, 3, 6, 9}},
      {"defaults copy", 1, 0, {2, 3}, {2, 3, 1}, {0, 1, 2, 3, 4, 5}},
      {"inner dimensions multiply", 3, 0, {2, 3, 2}, {2, 2, 1}, {0, 3, 6, 9}},
      {"a partial group is dropped", 3, 2, {1, 7}, {1, 2, 1}, {2, 5}},
      {"fractional settings truncate", 3.9, 1.7, {1, 6}, {1, 2, 1}, {1, 4}},
      {"one dimension has no groups", 1, 0, {6}, {6, 0, 1}, {}},
  };
  for (const auto& c : cases) {
    Node node(c.num_classes, c.label_index, c.shape);
    ASSERT_EQ(node.harness.Process().code(), 0) << c.name;
    EXPECT_EQ(node.output->shape, c.output_shape) << c.name;
    EXPECT_THAT(ReadFloats(node.output), ElementsAreArray(c.scores)) << c.name;
  }
}

TEST(ClassifierMultiToOneCalculatorTest, RefusalsLeaveTheOutput) {
  const struct {
    const char* name;
    double num_classes, label_index;
    int32_t code;
    const char* message;
  } cases[] = {
      {"label equal to the classes", 3, 3, -9,
       "Select label index (3) exceeds the number of classes (3)."},
      {"wrapped label still too large", 3, 7, -9,
       "Select label index (7) exceeds the number of classes (3)."},
      // Would be read before the tensor.
      {"label below minus the classes", 3, -4, -9,
       "Select label index (-4) is below minus the number of classes (3)."},
      // Would divide by zero.
      {"no classes", 0, 0, -9, "The number of classes (0) must be at least 1."},
      {"negative classes", -2, -1, -9, "The number of classes (-2) must be at least 1."},
  };
  for (const auto& c : cases) {
    // A capture for each case, made before Process runs, lets the count of one message below
    // belong to that case alone.
    testing::LogCapture capture;
    Node node(c.num_classes, c.label_index, {2, 6});
    // The output starts with a shape and values that an accepted run would not give: {2, 6} with 3
    // classes would become {2, 2, 1}. A refusal that came after a resize or a write would
    // therefore show.
    ASSERT_TRUE(node.output->SetShape({2, 1}).ok());
    WriteFloats(node.output, {-7, -7});
    EXPECT_EQ(node.harness.Process().code(), c.code) << c.name;
    EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.name;
    EXPECT_EQ(node.output->shape, (Shape{2, 1})) << c.name;
    EXPECT_THAT(ReadFloats(node.output), ElementsAreArray({-7.0f, -7.0f})) << c.name;
  }
}

TEST(ClassifierMultiToOneCalculatorTest, RefusesTensorsItCannotRead) {
  {
    // Integers would be read as floats.
    Node node(3, 1, {2, 6});
    node.input->mutable_mask |= kMutableFormat;
    ASSERT_TRUE(node.input->SetFormat(MemoryFormat::kInt32).ok());
    EXPECT_EQ(node.harness.Process().code(), -21);
  }
  {
    // An input without dimensions has no last dimension to divide into groups; the expected code
    // is the one that bad settings give.
    Node node(3, 1, {});
    EXPECT_EQ(node.harness.Process().code(), -9);
  }
  {
    Node node(3, 1, {2, 6});
    // Only the port's reference is dropped; node.input still owns the object, so the refusal comes
    // from the empty port.
    node.harness.Port("multiclass_scores").object_value.reset();
    EXPECT_EQ(node.harness.Process().code(), -9);
  }
  {
    Node node(3, 1, {2, 6});
    node.harness.Port("scores").object_value.reset();
    EXPECT_EQ(node.harness.Process().code(), -9);
  }
  {
    // An output fixed to another shape.
    Node node(3, 1, {2, 6});
    ASSERT_TRUE(node.output->SetShape({4}).ok());
    // The mask is cleared after SetShape, because the test itself has to set {4} first. Process
    // would need {2, 2, 1} for this input.
    node.output->mutable_mask = 0;
    EXPECT_EQ(node.harness.Process().code(), -11);
  }
}

}  // namespace
}  // namespace varkon
