/*
 * Runs the box decoding node through a calculator harness and compares its output tensor, return
 * code and log lines with the expected ones. WriteFloats fills tensors through a locked CPU view
 * and ReadFloats copies them back. Each table case opens a new node, presets the output with a
 * marker value, and then checks either the decoded corners or that the marker survived a failure.
 * The second test covers a missing tensor and one with too few bytes.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

constexpr const char* kDecode = "varkon::EfficientdetBoxDecodeCalculator";

// A failed assertion here returns from this helper alone; the calling test carries on.
void WriteFloats(const std::shared_ptr<MemoryObject>& object, const std::vector<float>& values) {
  if (values.empty()) return;  // an empty tensor has no memory
  const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_TRUE(view);
  const Memory memory = view->LockND(true).value();
  ASSERT_GE(memory.size, values.size() * sizeof(float));
  std::memcpy(memory.data, values.data(), values.size() * sizeof(float));
  ASSERT_TRUE(view->Unlock(memory).ok());
}

// Returns an empty list when there is no view, and zeros when the memory is shorter than n floats,
// so a comparison with nonzero values fails instead of reading past the end.
std::vector<float> ReadFloats(const std::shared_ptr<MemoryObject>& object, size_t n) {
  if (n == 0) return {};
  const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, object);
  if (!view) return {};
  const Memory memory = view->LockND(false).value();
  std::vector<float> values(n);
  if (memory.size >= n * sizeof(float)) std::memcpy(values.data(), memory.data, n * sizeof(float));
  EXPECT_TRUE(view->Unlock(memory).ok());
  return values;
}

struct DecodeCase {
  const char* what;
  Shape shape;
  std::vector<double> anchors;
  std::vector<float> regression;
  int32_t code;
  std::vector<float> boxes;  // decoded, or the earlier contents on failure
  const char* message;
};

TEST(EfficientdetBoxDecodeTest, DecodesRegressionsAgainstAnchors) {
  const std::vector<double> two{0.5, 0.5, 0.2, 0.1, 0.25, 0.75, 0.5, 0.25};
  // In the second case the first anchor's centre moves to 0.5 + 0.2 * 0.5 = 0.6 and 0.5 - 0.1 =
  // 0.4, and its width doubles to 0.4, since exp(0.69314718) is about 2. The corners are then 0.6
  // -/+ 0.2 and 0.4 -/+ 0.05.
  const DecodeCase cases[] = {
      {"zeros give the anchors' corners",
       {1, 2, 4},
       two,
       std::vector<float>(8, 0.0f),
       0,
       {0.4f, 0.45f, 0.6f, 0.55f, 0.0f, 0.625f, 0.5f, 0.875f},
       nullptr},
      {"shift by anchor sizes, scale by exp",
       {2, 4},
       two,
       {0.5f, -1.0f, 0.69314718f, 0.0f, 0, 0, 0, 0},
       0,
       {0.4f, 0.35f, 0.8f, 0.45f, 0.0f, 0.625f, 0.5f, 0.875f},
       nullptr},
      {"[4, 1] is one anchor",
       {4, 1},
       {0.5, 0.5, 0.2, 0.1},
       {0, 0, 0, 0},
       0,
       {0.4f, 0.45f, 0.6f, 0.55f},
       nullptr},
      {"no boxes at all", {1, 0, 4}, {}, {}, 0, {}, nullptr},
      {"all ones", {1, 1, 1}, {0.5, 0.5, 0.2, 0.1}, {0}, -9, {}, "Invalid regression shape! [1]"},
      {"last dimension not 4",
       {1, 2, 3, 1},
       two,
       std::vector<float>(6, 0.0f),
       -9,
       {},
       "Invalid regression shape! [2,3]"},
      {"fewer anchors",
       {1, 2, 4},
       {0.5, 0.5, 0.2, 0.1},
       std::vector<float>(8, 0.0f),
       -9,
       {},
       "Anchor size must be equal to regression."},
      {"no anchors",
       {1, 2, 4},
       {},
       std::vector<float>(8, 0.0f),
       -9,
       {},
       "Anchor size must be equal to regression."},
  };
  for (const DecodeCase& c : cases) {
    // A new capture per case lets the message count below be exactly one.
    testing::LogCapture capture;
    testing::CalculatorHarness decode;
    ASSERT_TRUE(decode.CreateAndOpen(kDecode).ok());
    const std::shared_ptr<MemoryObject> regression = decode.Port("regression").GetObject();
    const std::shared_ptr<MemoryObject> boxes = decode.Port("decoded_box").GetObject();
    ASSERT_TRUE(regression && boxes);
    ASSERT_TRUE(regression->SetShape(c.shape).ok()) << c.what;
    WriteFloats(regression, c.regression);
    // Of the regression's shape already, so that the views keep their memory.
    const std::vector<float> earlier(c.shape.numel(), -7.0f);
    ASSERT_TRUE(boxes->SetShape(c.shape).ok());
    WriteFloats(boxes, earlier);
    *decode.Port("anchors").list_value = c.anchors;
    EXPECT_EQ(decode.Process().code(), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(boxes->shape, c.shape) << c.what;
      EXPECT_THAT(ReadFloats(boxes, c.boxes.size()), Pointwise(FloatNear(1e-6f), c.boxes))
          << c.what;
    } else {
      EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.what;
      // The node gives the output its shape before it checks the squeezed shape and the anchor
      // count, but writes boxes only after those checks, so the -7 values must still be in place.
      EXPECT_THAT(ReadFloats(boxes, earlier.size()), Pointwise(FloatNear(0.0f), earlier)) << c.what;
    }
  }
}

TEST(EfficientdetBoxDecodeTest, MissingTensorsAndTooSmallTensorsFail) {
  testing::LogCapture capture;
  {
    testing::CalculatorHarness decode;
    ASSERT_TRUE(decode.CreateAndOpen(kDecode).ok());
    decode.Port("regression").object_value.reset();
    EXPECT_EQ(decode.Process().code(), -9);
  }
  {
    // Bytes, not floats: eight of them cannot hold two regressions.
    testing::CalculatorHarness decode;
    ASSERT_TRUE(decode.CreateAndOpen(kDecode).ok());
    const std::shared_ptr<MemoryObject> regression = decode.Port("regression").GetObject();
    regression->mutable_mask |= kMutableFormat;
    ASSERT_TRUE(regression->SetFormat(MemoryFormat::kL).ok());
    // Eight values and eight anchor numbers pass the shape and count checks, so the failure comes
    // from the byte check: 2 boxes need 2 * 4 * 4 = 32 bytes.
    ASSERT_TRUE(regression->SetShape(Shape{2, 4}).ok());
    *decode.Port("anchors").list_value = std::vector<double>(8, 0.5);
    EXPECT_EQ(decode.Process().code(), -9);
  }
  // One match each shows that the two equal codes came from different checks.
  EXPECT_EQ(capture.Matching("Can't get memory").size(), 1u);
  EXPECT_EQ(capture.Matching("can't hold 2 boxes").size(), 1u);
}

}  // namespace
}  // namespace varkon
