// The kernel-graph node on the CPU driver over the test module's Scale1D: recording countdown
// (0, 2, debug), re-recording when the memories change, both registered names, the graph
// sources it accepts and refuses, and failed recordings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"
#include "contrib/utils/testing/ze_test_calculator.h"
#include "database/module_directory.h"

namespace varkon::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Matches the [1, 16] shapes in kGraph and its launch: 4 groups of 4 items make the 16 elements.
constexpr int kN = 16;

// output_0 = input_0 * 3.
const char* kGraph = R"({
  "kernels": [
    {"unique_id": "k1", "entry": "Scale1D", "local_size": [4, 1, 1], "group_size": [4, 1, 1],
     "arguments": [{"type": "BUFFER", "mem_id": 1}, {"type": "BUFFER", "mem_id": 2},
                   {"type": "SCALAR", "type_size": 4, "dtype": "float", "data": 3.0}]}
  ],
  "inputs": [{"id": 1, "shape": [1, 16], "arg_index": 0, "kernel": "k1"}],
  "outputs": [{"id": 2, "shape": [1, 16], "arg_index": 1, "kernel": "k1"}]
})";

std::shared_ptr<MemoryObject> Values(float first) {
  cv::Mat values(1, kN, CV_32F);
  for (int i = 0; i < kN; ++i) values.at<float>(i) = first + i;
  return FrameOf(values, {1, kN}, MemoryFormat::kFloat32);
}

// A failed read gives -1, which no test here expects (the scaled inputs are all positive), so it
// shows up as a mismatch instead of an access to an empty matrix.
float At(const std::shared_ptr<MemoryObject>& memory, int i) {
  const cv::Mat mat = Read(memory, MemoryFormat::kFloat32, {1, kN});
  return mat.empty() ? -1.0f : mat.at<float>(i);
}

class ZeSubgraphOnlineTest : public ZeCalculatorTest {
 protected:
  void SetUp() override {
    ZeCalculatorTest::SetUp();
    RegisterTestKernels(&context_, "sg", "");
  }
  // Replaces the node and out_, so one test can open several configurations in turn. Ports have to
  // be set between Create and Open. "input_0" is left unconnected, and a test that wants a good
  // frame sets it after this returns.
  Status OpenWith(const std::string& graph, int rebuild, bool debug = false,
                  const char* name = "varkon::ZeSubgraphOnlineCalculator") {
    Reset();
    Create(name);
    SetString("graph", graph);
    SetString("domain", "sg");
    SetNumber("rebuild_commandlist", rebuild);
    SetBool("debug", debug);
    out_ = OpenFrame();
    SetMemory("output_0", out_);
    return Open();
  }
  // Counts recordings since the last log_.Clear(). The text matches only because kGraph has
  // exactly one kernel; a second kernel in the graph would change the logged number.
  size_t Recordings() { return log_.Matching("Appending 1 kernels").size(); }

  std::shared_ptr<MemoryObject> out_;
};

// Open turns a rebuild of 0 into a countdown of -1, which never reaches 0, so every frame records.
// With 2 the countdown goes 2, 1, 0: frames 1 and 2 record, and frames 3 and 4 find the same
// bindings and only submit, giving {1, 2, 2, 2}.
TEST_F(ZeSubgraphOnlineTest, RecordsTheFirstFramesThenResubmits) {
  const struct {
    const char* name;
    int rebuild;
    std::vector<size_t> recorded_by_frame;  // recordings counted after each frame
  } cases[] = {
      {"varkon::ZeSubgraphOnlineCalculator", 0, {1, 2, 3, 4}},
      {"varkon::ZeSubgraphOnlineCalculator", 2, {1, 2, 2, 2}},
      {"varkon::ZeSubgraphOnlineCalculator", 1, {1, 1, 1, 1}},
      {"varkon::ZeSubgraphAsyncCalculator", 2, {1, 2, 2, 2}},
      {"varkon::ZeSubgraphAsyncCalculator", 0, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.rebuild);
    ASSERT_TRUE(OpenWith(kGraph, c.rebuild, false, c.name).ok());
    const auto in = Values(1);
    SetMemory("input_0", in);
    // Clearing after Open makes the counts start at the first frame.
    log_.Clear();
    for (size_t frame = 0; frame < c.recorded_by_frame.size(); ++frame) {
      // New values in the same memory reach the graph whether or not it records.
      ASSERT_TRUE(Run().ok());
      EXPECT_EQ(Recordings(), c.recorded_by_frame[frame]) << "frame " << frame + 1;
      // Element 5 of the input is 1 + 5 = 6, so the output is 18 on every frame, also on those
      // that re-submit the old list.
      EXPECT_EQ(At(out_, 5), (1.0f + 5) * 3);
    }
  }
}

TEST_F(ZeSubgraphOnlineTest, ChangedMemoriesAreRecordedAgainAfterTheCountdown) {
  ASSERT_TRUE(OpenWith(kGraph, 1).ok());
  SetMemory("input_0", Values(1));
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(Run().ok());
  // The first frame used up the countdown of 1; the second found its bindings equal to the
  // recorded ones.
  EXPECT_EQ(Recordings(), 1u);
  // Another input object: the old list would read the memory of the first one.
  SetMemory("input_0", Values(10));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(Recordings(), 2u);
  // 10 * 3 proves the new input was read; the stale list would have given 1 * 3 = 3.
  EXPECT_EQ(At(out_, 0), 30.0f);
  // Another output object.
  const auto other = OpenFrame();
  SetMemory("output_0", other);
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(Recordings(), 3u);
  // The input still starts at 10, so element 1 is (10 + 1) * 3 = 33, now in the new output.
  EXPECT_EQ(At(other, 1), 33.0f);
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(Recordings(), 3u) << "the same memories again: only submitted";
}

TEST_F(ZeSubgraphOnlineTest, DebugModeRunsEachFrameAtOnceAndNeverCountsDown) {
  ASSERT_TRUE(OpenWith(kGraph, 1, true).ok());
  log_.Clear();
  for (float first : {2.0f, 4.0f, 6.0f}) {
    SetMemory("input_0", Values(first));
    (void)node().interface.BindTask(nullptr);
    // Process is called directly rather than through Run, so the values checked next must come
    // from work done inside Process. The task was set to null just before, so the one read below
    // was bound by this call.
    ASSERT_TRUE(node().Process().ok());
    // Done inside Process; nothing finished is handed to the scheduler.
    EXPECT_EQ(At(out_, 0), first * 3);
    const std::shared_ptr<Task> task = node().interface.GetTask();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->IsNonTask());
  }
  // Three frames record three times although rebuild is 1, because Process skips the decrement
  // while "debug" is true.
  EXPECT_EQ(Recordings(), 3u);
  // Debug off on the same open node: the countdown of 1 is still whole.
  SetBool("debug", false);
  // Process reads "debug" anew on each frame, so the switch needs no reopening. This frame makes
  // the fourth recording and takes the countdown from 1 to 0; the next one only submits.
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(Recordings(), 4u);
}

TEST_F(ZeSubgraphOnlineTest, FailedRecordingsFailTheFrameAndCountNothing) {
  ASSERT_TRUE(OpenWith(kGraph, 1).ok());
  // input_0 left unconnected: its own default memory goes first, and has no shape.
  log_.Clear();
  // Process returns the error of BuildCommandList before it stores the bindings or decrements the
  // countdown, so the node stays as it was before the frame.
  EXPECT_EQ(Run().code(), -8);
  EXPECT_THAT(log_.Matching("Requested input shape to be [1,16], but got an input buffer of "
                            "shape []."),
              Not(IsEmpty()));
  EXPECT_THAT(log_.Matching("varkon::ZeSubgraphOnlineCalculator::Process"), Not(IsEmpty()));
  SetMemory("input_0", Values(0));
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(Recordings(), 1u) << "the failed frame did not use up the one recording";
}

TEST_F(ZeSubgraphOnlineTest, GraphSources) {
  const fs::path module_dir = GetModuleDirectory();
  const std::string name = "online_graph_" + std::to_string(getpid()) + ".json";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a graph is opened from it.
  std::ofstream(module_dir / name) << kGraph;
  const fs::path outside = fs::temp_directory_path() / name;
  std::ofstream(outside) << kGraph;
  // Refusals come from two places. Paths outside the module directory and unknown links fail in
  // ResolveGraph. "missing.json" passes it, since weakly_canonical accepts a path that does not
  // exist, and is refused by LoadGraph.
  const struct {
    std::string graph;
    int code;
    const char* message;
  } cases[] = {
      {kGraph, 0, ""},
      {name, 0, ""},
      {(module_dir / name).string(), 0, ""},
      {outside.string(), -2, "is outside the configuration's directory"},
      {"../" + name, -2, "is outside the configuration's directory"},
      {"/etc/passwd", -2, "is outside the configuration's directory"},
      {"ssr://no_such_blob", -4, "graph ssr://no_such_blob is no kernel-graph resource"},
      {"", -4, "graph url is empty!"},
      {"missing.json", -4, "not existed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph);
    log_.Clear();
    const Status opened = OpenWith(c.graph, 0);
    EXPECT_EQ(opened.code(), c.code);
    if (c.code != 0) {
      EXPECT_THAT(log_.Matching(c.message), Not(IsEmpty()));
    } else if (opened.ok()) {
      SetMemory("input_0", Values(1));
      ASSERT_TRUE(Run().ok());
      // Accepted graphs must also run: (1 + 2) * 3 = 9.
      EXPECT_EQ(At(out_, 2), 9.0f);
    }
  }
  fs::remove(module_dir / name);
  fs::remove(outside);
}

}  // namespace
}  // namespace varkon::testing
