// Static optimisation (device groups, grouped order, flush points), the node pass and the
// policy switches of the scheduler.
#include "framework/scheduler.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/non_task.h"
#include "framework/testing/session_harness.h"
#include "framework/testing/test_calculators.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Starts small sessions from JSON configs, or a bare Scheduler, and checks the node order,
// scheduling properties, status codes and log lines that result. The calculators defined here are
// stubs: one binds a task without work, so its node is asynchronous but launches nothing, and the
// other fails whenever it is processed. The fixture registers them before a test starts its
// session, because a config refers to calculators by type name. Log lines are read back through
// the fixture's capture, so the current log level decides what a test can find.
class AsyncNode : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"x": 0}, "outputs": {"y": 0}, "deferrable": true})";
  Status Process(Interface* interface) override {
    return interface->BindTask(std::make_shared<NonTask>());
  }
};

class FailingNode : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({"inputs": {}, "outputs": {}})";
  Status Process(Interface* /*interface*/) override {
    return MakeStatus<StatusCode::kInternalError>("failing node");
  }
};

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogWarn);
    // One class stands behind all five names, so any difference in group key or device type
    // between these nodes comes from the name alone.
    for (const char* name : {"varkon::Dx11Node", "varkon::Dx12Node", "varkon::OclNode",
                             "varkon::CpuNode", "ZeShort"}) {
      tokens_.push_back(
          RegisterCalculatorFactory(name, &internal::MakeCalculatorFactory<AsyncNode>, __FILE__));
    }
    tokens_.push_back(RegisterCalculatorFactory(
        "varkon::FailingNode", &internal::MakeCalculatorFactory<FailingNode>, __FILE__));
  }
  void TearDown() override {
    // SetUp registers the same names again for the next test, so this test's registrations are
    // dropped here.
    for (RegistrationToken& token : tokens_) token.Unregister();
    SetLogLevel(kLogInfo);
  }

  std::vector<std::string> OrderNames() const {
    std::vector<std::string> names;
    for (const CalculatorNode* node : harness_.session.scheduler().order()) {
      names.push_back(node->GetName());
    }
    return names;
  }
  CalcProperty PropertyOf(const char* key) const {
    const ComputeGraph& graph = harness_.session.graph();
    return graph.VertexProperty(graph.GetNode(key));
  }

  // Members are destroyed in reverse order: the session in harness_ goes first, while the log
  // capture still exists to receive what unloading logs.
  std::vector<RegistrationToken> tokens_;
  testing::ScopedTestCalculators calculators_;
  testing::LogCapture capture_;
  testing::SessionHarness harness_;
};

TEST_F(SchedulerTest, DeviceGroupsOrderAndFlushPoints) {
  // A feeds the Level Zero nodes B and C (in that order); B feeds the synchronous D.
  ASSERT_TRUE(harness_
                  .Start(R"({
    "tag": "fixture", "version": 2,
    "calculators": [
      {"tag": "A", "type": "varkon::NumberSourceCalculator"},
      {"tag": "B", "type": "varkon::ZeTestCalculator"},
      {"tag": "C", "type": "varkon::ZeTestCalculator"},
      {"tag": "D", "type": "varkon::NumberResultCalculator"}
    ],
    "flow": [
      {"from": "A", "to": "B", "src": ["source"], "dst": ["x"]},
      {"from": "A", "to": "C", "src": ["source"], "dst": ["x"]},
      {"from": "B", "to": "D", "src": ["y"], "dst": ["result"]}
    ]
  })")
                  .ok());
  // After A the ready set is B, C, both with key 10, while the current key is 0. The sort holds B
  // back while looking for key 0, runs out at C, takes C and returns B to the set. B then matches
  // the new key 10, and only its completion makes D ready.
  EXPECT_THAT(OrderNames(), ElementsAre("A", "C", "B", "D"));
  // B is the last node of the key 10 run, so it alone flushes, for C as well. Colour does not
  // follow from the group key: A and D share key 0 but differ in colour.
  const struct {
    const char* key;
    uint32_t group_key, device_type, color;
    bool flush_point;
  } expected[] = {{"A", 0, 13, CalcProperty::kBlack, false},
                  {"B", 10, 9, CalcProperty::kYellow, true},
                  {"C", 10, 9, CalcProperty::kYellow, false},
                  {"D", 0, 13, CalcProperty::kGreen, false}};
  for (const auto& e : expected) {
    const CalcProperty property = PropertyOf(e.key);
    EXPECT_EQ(property.group_key, e.group_key) << e.key;
    EXPECT_EQ(property.device_type, e.device_type) << e.key;
    EXPECT_EQ(property.color, e.color) << e.key;
    EXPECT_EQ(property.flush_point, e.flush_point) << e.key;
    // The working copy carries the same properties.
    const auto& working = harness_.session.scheduler().working_graph();
    // Both graphs use the same node pointers as vertices, so a node found in the session graph
    // also looks up its properties in the copy.
    EXPECT_EQ(working.VertexProperty(harness_.session.graph().GetNode(e.key)).flush_point,
              e.flush_point)
        << e.key;
  }
}

TEST_F(SchedulerTest, WithoutAReadyNodeOfTheCurrentKeyTheLargestKeyGoesFirst) {
  ASSERT_TRUE(harness_
                  .Start(R"({
    "tag": "keys", "version": 2,
    "calculators": [
      {"tag": "S", "type": "varkon::NumberSourceCalculator"},
      {"tag": "Z", "type": "varkon::ZeTestCalculator"},
      {"tag": "P", "type": "varkon::CpuNode"}
    ],
    "flow": [
      {"from": "S", "to": "Z", "src": ["source"], "dst": ["x"]},
      {"from": "S", "to": "P", "src": ["source"], "dst": ["x"]}
    ]
  })")
                  .ok());
  // S leaves Z (key 10) and P (key 100) ready, and neither has the current key 0. The ready set is
  // sorted by ascending key, so the search ends at P, the largest; Z follows when P's key has no
  // more nodes.
  EXPECT_THAT(OrderNames(), ElementsAre("S", "P", "Z"));
  EXPECT_FALSE(PropertyOf("S").flush_point) << "a synchronous node is no flush point";
  // P and Z have different keys, so each is the end of its own group and needs its own flush.
  EXPECT_TRUE(PropertyOf("P").flush_point);
  EXPECT_TRUE(PropertyOf("Z").flush_point) << "a single last asynchronous node flushes";
}

TEST_F(SchedulerTest, DeviceOfEachCalculatorName) {
  const struct {
    const char* type;
    uint32_t group_key, device_type, color;
  } cases[] = {
      {"varkon::Dx11Node", 1, 2, CalcProperty::kGreen},
      {"varkon::Dx12Node", 1, 3, CalcProperty::kGreen},
      {"varkon::OclNode", 2, 7, CalcProperty::kBlue},
      {"varkon::CpuNode", 100, 0, CalcProperty::kCyan},
      {"ZeShort", 10, 9, CalcProperty::kYellow},  // eight characters or fewer: matched whole
      {"varkon::NumberSourceCalculator", 0, 13, CalcProperty::kBlack},  // synchronous
  };
  for (const auto& c : cases) {
    testing::SessionHarness harness;
    // Doubled braces are fmt escapes for the literal braces of the JSON; only the type is filled
    // in.
    ASSERT_TRUE(harness
                    .Start(fmt::format(R"({{"tag": "one", "version": 2, "flow": [],
                        "calculators": [{{"tag": "N", "type": "{}"}}]}})",
                                       c.type))
                    .ok())
        << c.type;
    const ComputeGraph& graph = harness.session.graph();
    const CalcProperty property = graph.VertexProperty(graph.GetNode("N"));
    EXPECT_EQ(property.group_key, c.group_key) << c.type;
    EXPECT_EQ(property.device_type, c.device_type) << c.type;
    EXPECT_EQ(property.color, c.color) << c.type;
  }
}

// With no connections, the listing order puts F before N. The test depends on this: only a success
// after the failure can replace it.
constexpr const char* kFailingFirst = R"({
  "tag": "failing", "version": 2, "flow": [],
  "calculators": [
    {"tag": "F", "type": "varkon::FailingNode"},
    {"tag": "N", "type": "varkon::NumberSourceCalculator"}
  ]
})";

TEST_F(SchedulerTest, StopOnFailureDecidesWhetherTheNodePassGoesOn) {
  ASSERT_TRUE(harness_.Start(kFailingFirst).ok());
  RunOptions options;
  options.scheduler_config = 0;
  EXPECT_TRUE(harness_.Run(options).ok()) << "a later success replaces the failure";
  EXPECT_FALSE(capture_.Matching("F failed to run: INTERNAL_ERROR").empty());
  EXPECT_TRUE(capture_.Matching("Schedule F failed!").empty());
  // The check that "Schedule F failed!" is absent has to come before this run, which logs that
  // line.
  options.scheduler_config = 256;
  EXPECT_EQ(harness_.Run(options).code(), -99);
  EXPECT_FALSE(capture_.Matching("Schedule F failed!").empty());
}

// The policy owns the task queues and its destructor waits for running tasks, so a change of the
// failure setting alone must keep the same object.
TEST_F(SchedulerTest, SetConfigReplacesThePolicyOnlyForANewKind) {
  Scheduler scheduler;
  const SchedulerInterface* policy = scheduler.policy();
  ASSERT_NE(policy, nullptr);
  scheduler.SetConfig(0);
  EXPECT_EQ(scheduler.policy(), policy) << "only stop on failure changed";
  EXPECT_EQ(scheduler.config(), 0);
  // A kind that yields no policy leaves the scheduler without one; Begin and End then return an
  // error instead of using the null pointer.
  scheduler.SetConfig(1);
  EXPECT_EQ(scheduler.policy(), nullptr);
  EXPECT_FALSE(capture_.Matching("Can't create scheduler instance, OOM?").empty());
  EXPECT_EQ(scheduler.Begin(RunOptions()).code(), -7);
  EXPECT_EQ(scheduler.End().code(), -7);
  EXPECT_FALSE(capture_.Matching("BAD_ALLOC: No scheduler created.").empty());
  // A null policy is not final: going back to the default kind creates one again.
  scheduler.SetConfig(256);
  EXPECT_NE(scheduler.policy(), nullptr);
  EXPECT_TRUE(scheduler.Begin(RunOptions()).ok());
}

TEST_F(SchedulerTest, StopLogsOneLinePerNodeAndEndsTheFrames) {
  ASSERT_TRUE(harness_
                  .Start(R"({
    "tag": "table", "version": 2, "flow": [],
    "calculators": [
      {"tag": "N", "type": "varkon::NumberSourceCalculator"},
      {"tag": "Z", "type": "varkon::ZeTestCalculator"}
    ]
  })")
                  .ok());
  // The warning level from SetUp would hide the lines that the scheduler writes when Unload stops
  // it.
  SetLogLevel(kLogDebug);
  ASSERT_TRUE(harness_.session.Unload().ok());
  EXPECT_FALSE(capture_.Matching("Scheduler stops.").empty());
  // The device name has exactly 22 characters and fills its column without padding, while "l0"
  // below is padded with 20 spaces.
  const std::string sync_line =
      fmt::format("{:>50}({:<22} A[ ] F[ ])", "N", "number_of_view_defined");
  const std::string async_line = fmt::format("{:>50}({:<22} A[X] F[X])", "Z", "l0");
  EXPECT_FALSE(capture_.Matching(sync_line).empty());
  EXPECT_FALSE(capture_.Matching(async_line).empty());
  SetLogLevel(kLogWarn);
  // Unload clears the session's loaded flag, so Run refuses before it reaches the scheduler.
  EXPECT_EQ(harness_.Run().code(), -11) << "no frames after unloading";
}

}  // namespace
}  // namespace varkon
