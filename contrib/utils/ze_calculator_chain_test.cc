// A chain of GPU calculators on the real base runs in a session: each frame's lists go to the
// queue in one submission, are waited for once, and give what scalar code gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/test_frames.h"
#include "command/task_l0.h"
#include "contrib/utils/testing/ze_test_calculator.h"
#include "contrib/utils/ze_kernel_utils.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "device/testing/graphics_test_env.h"
#include "testing/log_capture.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {

using testing::TestCalculatorLists;
using testing::ZeTestScaleAddCalculator;
VARKON_REGISTER_CALCULATOR(ZeTestScaleAddCalculator);

namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* kGraph = R"({
  "tag": "gpu_chain",
  "version": 2,
  "calculators": [
    {"tag": "in", "type": "varkon::MediaSourceCalculator"},
    {"tag": "a", "type": "varkon::ZeTestScaleAddCalculator"},
    {"tag": "b", "type": "varkon::ZeTestScaleAddCalculator"},
    {"tag": "c", "type": "varkon::ZeTestScaleAddCalculator"},
    {"tag": "out", "type": "varkon::MediaDrainCalculator"}
  ],
  "flow": [
    {"from": "in", "to": "a", "src": ["source"], "dst": ["frame_in"]},
    {"from": "a", "to": "b", "src": ["frame_out"], "dst": ["frame_in"]},
    {"from": "b", "to": "c", "src": ["frame_out"], "dst": ["frame_in"]},
    {"from": "c", "to": "out", "src": ["frame_out"], "dst": ["drain"]}
  ],
  "inputs": {
    "a:scale": 2, "a:add": 1, "a:name": "a",
    "b:scale": 0.5, "b:add": -3, "b:name": "b",
    "c:scale": -1, "c:add": 0.25, "c:name": "c"
  }
})";

cv::Mat Expected(const cv::Mat& in) {
  cv::Mat out(in.size(), CV_32F);
  for (int y = 0; y < in.rows; ++y) {
    for (int x = 0; x < in.cols; ++x) {
      float v = in.at<float>(y, x) * 2.0f + 1.0f;
      v = v * 0.5f + -3.0f;
      out.at<float>(y, x) = v * -1.0f + 0.25f;
    }
  }
  return out;
}

TEST(ZeCalculatorChainTest, AFramesChainIsOneSubmissionAndOneWait) {
  SetLogLevel(kLogError);
  TestCalculatorLists().clear();
  CommandQueueWaitStats::GetInstance().ClearForTesting();
  Context context(static_cast<ID3D11Device*>(nullptr));
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(kGraph, &context).ok());
  const std::shared_ptr<DataPacket> source = harness.session.GetInput("in:source");
  ASSERT_NE(source, nullptr);
  ASSERT_THAT(TestCalculatorLists(), SizeIs(3));
  const ze_command_list_handle_t a = TestCalculatorLists()["a"];
  const ze_command_list_handle_t b = TestCalculatorLists()["b"];
  const ze_command_list_handle_t c = TestCalculatorLists()["c"];
  const uint64_t merged = CommandListsWaitKey(std::vector{a, b, c});
  CommandQueueWaitStats& stats = CommandQueueWaitStats::GetInstance();

  // Frame sizes that are and are not multiples of the 8x4 tile, and a size change.
  const std::vector<cv::Size> sizes = {{16, 8}, {16, 8}, {13, 7}, {40, 21}};
  for (size_t frame = 0; frame < sizes.size(); ++frame) {
    SCOPED_TRACE(frame);
    cv::Mat in(sizes[frame], CV_32F);
    cv::randu(in, -100, 100);
    source->object_value =
        testing::FrameOf(in, {uint64_t(in.rows), uint64_t(in.cols)}, MemoryFormat::kFloat32);
    ASSERT_TRUE(harness.Run().ok());
    const std::shared_ptr<MemoryObject> result = harness.OutputObject("out:drain");
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->shape, (Shape{uint64_t(in.rows), uint64_t(in.cols)}));
    ASSERT_EQ(result->GetByteSize(), in.total() * sizeof(float));
    const cv::Mat got =
        testing::Read(result, MemoryFormat::kFloat32, {uint64_t(in.rows), uint64_t(in.cols)});
    EXPECT_EQ(cv::norm(got, Expected(in), cv::NORM_INF), 0.0);
    // One wait per frame, over the three lists in graph order, and none over a single list.
    EXPECT_THAT(stats.Samples(merged), SizeIs(frame + 1));
  }
  for (ze_command_list_handle_t list : {a, b, c}) {
    EXPECT_THAT(stats.Samples(CommandListsWaitKey(std::vector{list})), IsEmpty());
  }
  EXPECT_TRUE(harness.Close().ok());
  SetLogLevel(kLogInfo);
}

// Runs the chain on one 16x8 frame per call with the harness's options.
class ChainSession {
 public:
  ChainSession() {
    TestCalculatorLists().clear();
    ok_ = harness_.Start(kGraph, &context_).ok();
    cv::Mat in(8, 16, CV_32F, cv::Scalar(1));
    if (ok_) {
      harness_.session.GetInput("in:source")->object_value =
          testing::FrameOf(in, {8, 16}, MemoryFormat::kFloat32);
    }
  }
  bool ok() const { return ok_; }
  testing::SessionHarness& harness() { return harness_; }

 private:
  Context context_{static_cast<ID3D11Device*>(nullptr)};
  testing::SessionHarness harness_;
  bool ok_ = false;
};

TEST(ZeCalculatorChainTest, AKernelArgumentFailureFailsTheFrame) {
  SetLogLevel(kLogError);
  ChainSession chain;
  ASSERT_TRUE(chain.ok());
  ASSERT_TRUE(chain.harness().Run().ok());
  chain.harness().session.GetInput("b:wide_add")->bool_value = std::make_shared<bool>(true);
  EXPECT_EQ(chain.harness().Run().code(), -17);
  chain.harness().session.GetInput("b:wide_add")->bool_value = std::make_shared<bool>(false);
  EXPECT_TRUE(chain.harness().Run().ok());
  EXPECT_TRUE(chain.harness().Close().ok());
  SetLogLevel(kLogInfo);
}

TEST(ZeCalculatorChainTest, ListsStillRunningAfterATimeOutAreNotRecordedAgain) {
  SetLogLevel(kLogWarn);
  const testing::ScopedZeConfig slow("launch_delay_us=300000");
  ChainSession chain;
  ASSERT_TRUE(chain.ok());
  chain.harness().options.task_timeout_ms = 1;
  EXPECT_EQ(chain.harness().Run().code(), -17);
  // The next frame finds the first node's list still on the queue and fails instead of
  // resetting it under the running work.
  testing::LogCapture log;
  EXPECT_EQ(chain.harness().Run().code(), -17);
  EXPECT_THAT(log.Matching("command list is still running"), Not(IsEmpty()));
  EXPECT_THAT(log.Matching("ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE"), IsEmpty());
  // Closing waits for the work before the lists go.
  EXPECT_TRUE(chain.harness().Close().ok());
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
