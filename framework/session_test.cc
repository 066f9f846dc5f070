// Session life cycle, clearing, bridges and failures that must not end the process.
#include "framework/session.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;

// Drives whole sessions through a harness on small graphs and checks status codes, output numbers
// and captured log lines. The recording node copies x to y unless its inputs tell it to fail at a
// chosen stage, and its Clear appends its id to this shared vector, which makes the clearing order
// visible. The fixture empties the vector and registers the node type before a graph can name it.
// Bridge tests use two further one-node graphs, and run the producing session before the consuming
// one.
std::vector<int> g_cleared;

// "id" names the node in g_cleared; a non-zero "clear_code" is its Clear status, a
// non-zero "open_code" its Open status; "throw" ("open", "setup" or "process") throws there.
class RecordingNode : public CalculatorBase {
 public:
  // With these defaults a node succeeds at every stage; a test turns on a failure by presetting a
  // port of one node, such as "n2:open_code".
  static constexpr const char* kContract = R"({
    "inputs": {"x": 0, "id": 0, "clear_code": 0, "open_code": 0, "throw": ""},
    "outputs": {"y": 0}
  })";
  Status SetupInterface(Interface* interface) override { return MaybeThrow(interface, "setup"); }
  Status Open(Interface* interface) override {
    // The exception takes precedence over "open_code": MaybeThrow either throws or returns a
    // default status, so the code is read only when nothing was thrown.
    VARKON_RETURN_IF_ERROR(MaybeThrow(interface, "open"));
    const int code = interface->Get("open_code")->AsInt();
    return code == 0 ? Status() : Status(static_cast<StatusCode>(code));
  }
  Status Process(Interface* interface) override {
    // Throwing before the copy means that a failing node leaves y unwritten in that frame.
    VARKON_RETURN_IF_ERROR(MaybeThrow(interface, "process"));
    *interface->Get("y")->number_value = interface->Get("x")->AsNumber();
    return Status();
  }
  Status Clear(Interface* interface) override {
    // The id is recorded before "clear_code" is read, so a node whose Clear fails still shows up
    // in the order.
    g_cleared.push_back(interface->Get("id")->AsInt());
    const int code = interface->Get("clear_code")->AsInt();
    return code == 0 ? Status() : Status(static_cast<StatusCode>(code));
  }

 private:
  // The stage name doubles as the exception text, which lets a test look for
  // "CALCULATOR_INIT_FAILED: open" in the log.
  static Status MaybeThrow(Interface* interface, const char* where) {
    if (interface->Get("throw")->ToString() == where) throw std::runtime_error(where);
    return Status();
  }
};

// n1 -> n2 -> n3.
std::string Chain(const std::string& presets) {
  // The presets are spliced in right after the last id, inside "inputs", so they must be empty or
  // begin with a comma, as in , "n1:x": 7.
  return R"({"tag": "chain", "version": 2,
    "calculators": [
      {"tag": "n1", "type": "varkon::RecordingNode"},
      {"tag": "n2", "type": "varkon::RecordingNode"},
      {"tag": "n3", "type": "varkon::RecordingNode"}
    ],
    "flow": [
      {"from": "n1", "to": "n2", "src": ["y"], "dst": ["x"]},
      {"from": "n2", "to": "n3", "src": ["y"], "dst": ["x"]}
    ],
    "inputs": {"n1:id": 1, "n2:id": 2, "n3:id": 3)" +
         presets + "}}";
}

// The node's input and its output are both addressed as "src:source": a test sets the one and
// bridges the other.
constexpr const char* kProducer = R"({"tag": "producer", "version": 2, "flow": [],
  "calculators": [{"tag": "src", "type": "varkon::NumberSourceCalculator"}]})";
constexpr const char* kConsumer = R"({"tag": "consumer", "version": 2, "flow": [],
  "calculators": [{"tag": "sink", "type": "varkon::NumberResultCalculator"}]})";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Info and debug lines are held back by default; a test that expects one raises the level
    // itself.
    SetLogLevel(kLogWarn);
    // The vector is global, so ids recorded by an earlier test would otherwise be compared here.
    g_cleared.clear();
    token_ = RegisterCalculatorFactory("varkon::RecordingNode",
                                       &internal::MakeCalculatorFactory<RecordingNode>, __FILE__);
  }
  void TearDown() override {
    token_.Unregister();
    SetLogLevel(kLogInfo);
  }
  RegistrationToken token_;
  // Lines pile up for the length of a test, so a test that counts matches clears the capture
  // first.
  testing::LogCapture capture_;
};

TEST_F(SessionTest, LifeCycle) {
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(Chain(R"(, "n1:x": 7)")).ok());
  ASSERT_TRUE(harness.Run().ok());
  // The 7 preset on n1 crosses both flow edges within a single frame: n1:y, n2:y, then n3:y.
  EXPECT_EQ(harness.Number("n3:y"), 7);
  EXPECT_TRUE(harness.session.Shutdown().ok());
  EXPECT_TRUE(harness.session.Shutdown().ok()) << "may be repeated";
  capture_.Clear();
  SetLogLevel(kLogInfo);
  EXPECT_TRUE(harness.session.Unload().ok());
  EXPECT_TRUE(harness.session.Unload().ok());
  // Two Unload calls but one line: the second call succeeds without unloading anything again.
  EXPECT_EQ(capture_.Matching("Session Unloading").size(), 1u);

  Session never_loaded;
  capture_.Clear();
  EXPECT_TRUE(never_loaded.Unload().ok());
  EXPECT_TRUE(capture_.Matching("Session Unloading").empty());
}

TEST_F(SessionTest, LoadFailureIsReported) {
  Session session;
  EXPECT_EQ(session.Load(R"({"tag": "broken"})").code(), -2);
}

// A graph that did not load must not initialise or run as an empty success.
TEST_F(SessionTest, ASessionThatDidNotLoadRefusesToInitialiseAndRun) {
  // Ten thousand characters, nested 5000 deep: a parser that recursed without a limit could
  // exhaust the stack and end the process instead of returning a status.
  const std::string nested = std::string(5000, '[') + std::string(5000, ']');
  const std::string configs[] = {
      "not json",
      "",
      R"({"tag": "t", "version": 1, "flow": [],
          "calculators": [{"tag": "x", "type": "varkon::NoSuchCalculator"}]})",
      nested,
      "[]",
      "7",
  };
  for (const std::string& config : configs) {
    // Keeps the failure message readable; the nested configuration would print in full otherwise.
    const std::string shown = config.substr(0, 40);
    Session session;
    ASSERT_FALSE(session.Load(config).ok()) << shown;
    // A null context is enough here, because the call is expected to be refused.
    EXPECT_FALSE(session.Initialize(nullptr).ok()) << shown;
    EXPECT_FALSE(session.Run(RunOptions()).ok()) << shown;
  }
  // Loaded once and unloaded: the same.
  Session session;
  ASSERT_TRUE(session.Load(Chain("")).ok());
  ASSERT_TRUE(session.Unload().ok());
  EXPECT_FALSE(session.Initialize(nullptr).ok());
  EXPECT_FALSE(session.Run(RunOptions()).ok());
}

TEST_F(SessionTest, ClearVisitsEveryNodeInReverseAndReturnsTheFailureNearestTheStart) {
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(Chain(R"(, "n1:clear_code": -3, "n2:clear_code": -4)")).ok());
  // Clearing runs n3, n2, n1. The -4 from n2 comes first but does not stop the walk, and the later
  // -3 from n1 replaces it because n1 is nearer the start.
  EXPECT_EQ(harness.session.Clear().code(), -3);
  EXPECT_THAT(g_cleared, ElementsAre(3, 2, 1));
  g_cleared.clear();
  testing::SessionHarness fine;
  ASSERT_TRUE(fine.Start(Chain("")).ok());
  EXPECT_TRUE(fine.session.Clear().ok());
  EXPECT_THAT(g_cleared, ElementsAre(3, 2, 1));
}

TEST_F(SessionTest, FrameCounterMovesOnlyWithDebugLogging) {
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(Chain("")).ok());
  ASSERT_TRUE(harness.Run().ok());
  SetLogLevel(kLogDebug);
  ASSERT_TRUE(harness.Run().ok());
  ASSERT_TRUE(harness.Run().ok());
  SetLogLevel(kLogWarn);
  // The first frame ran at warning level and must not count. Had it moved the counter, the two
  // debug frames would be numbered 1 and 2, and no line for 0 would exist.
  EXPECT_EQ(capture_.Matching("Begin frame chain 0").size(), 1u);
  EXPECT_EQ(capture_.Matching("Begin frame chain 1").size(), 1u);
}

TEST_F(SessionTest, ExceptionsWhileOpeningFailTheInitialisation) {
  for (const char* where : {"setup", "open"}) {
    testing::SessionHarness harness;
    capture_.Clear();
    // For "open" this gives , "n2:throw": "open". Failing the middle node shows that the log names
    // the node that threw, not just an end of the chain.
    const std::string presets = std::string(R"(, "n2:throw": ")") + where + "\"";
    EXPECT_EQ(harness.Start(Chain(presets)).code(), -8) << where;
    EXPECT_FALSE(capture_.Matching("Exception on initializing n2").empty()) << where;
    EXPECT_FALSE(capture_.Matching(std::string("CALCULATOR_INIT_FAILED: ") + where).empty());
  }
  // A throwing frame fails that frame only, as the session holder reports it.
  testing::SessionHarness harness;
  // Start has to succeed here, since this node throws only once a frame reaches Process.
  ASSERT_TRUE(harness.Start(Chain(R"(, "n3:throw": "process")")).ok());
  EXPECT_EQ(harness.Run().code(), -99);
}

TEST_F(SessionTest, InitialisationFailuresAreLoggedOnceAtTheirSite) {
  // A gate opens n2 by its "enable" feedback; its custom rule names a port n2 lacks.
  const std::string gated = R"({"tag": "gated", "version": 2,
    "calculators": [
      {"tag": "gate", "type": "varkon::GateCalculator"},
      {"tag": "n2", "type": "varkon::RecordingNode"}
    ],
    "flow": [{"from": "gate", "to": "n2", "src": ["allow"], "dst": ["enable"]}],
    "inputs": {"gate:rule": "custom", "gate:custom_config": "{\"n2:nothing\": \"clear\"}"}})";
  const struct {
    const char* name;
    // An owning string, since Chain returns a temporary and a pointer into it would dangle after
    // the table is built.
    std::string config;
    int32_t code;
    const char* line;
    size_t initialize_sites;  // failed-check lines naming Initialize (or a helper of it)
  } kCases[] = {
      // Reported by its own line (and the node's check), not again by Initialize.
      {"open", Chain(R"(, "n2:open_code": -4)"), -4, "n2 failed to open: OBJECT_NOT_FOUND", 0},
      {"gate setup", gated, -2, "Gated port n2:nothing is neither an output nor existed!", 1},
  };
  for (const auto& c : kCases) {
    testing::SessionHarness harness;
    capture_.Clear();
    EXPECT_EQ(harness.Start(c.config).code(), c.code) << c.name;
    // Exactly one match: the cause must be logged, and must not be repeated as the status travels
    // up.
    EXPECT_EQ(capture_.Matching(c.line).size(), 1u) << c.name;
    EXPECT_EQ(capture_.Matching("varkon::Session::SessionImpl::Initialize").size(),
              c.initialize_sites)
        << c.name;
  }
}

TEST_F(SessionTest, BridgedSessionsPassAValue) {
  testing::SessionHarness producer, consumer;
  ASSERT_TRUE(producer.Start(kProducer).ok());
  ASSERT_TRUE(consumer.Start(kConsumer).ok());
  Session& a = producer.session;
  Session& b = consumer.session;
  ASSERT_TRUE(a.Bridge(b, "src:source", "sink:result").ok());
  // A bridged port leaves the list of its own session, on the output side and on the input side
  // alike.
  EXPECT_FALSE(a.GetOutputs().contains("src:source"));
  EXPECT_FALSE(b.GetInputs().contains("sink:result"));
  producer.SetInput("src:source", 7);
  // The producer goes first so that its frame has written the 7 by the time the consumer's frame
  // reads it.
  ASSERT_TRUE(producer.Run().ok());
  ASSERT_TRUE(consumer.Run().ok());
  EXPECT_EQ(consumer.Number("sink:result"), 7);

  EXPECT_EQ(a.Bridge(b, "src:source", "sink:result").code(), -3);
  EXPECT_FALSE(capture_.Matching("Must bridge between an input and an output!").empty());
  testing::SessionHarness second;
  ASSERT_TRUE(second.Start(kProducer).ok());
  // This producer's own output is free; the refusal comes from the consumer, whose input is
  // already taken by the first bridge.
  EXPECT_EQ(second.session.Bridge(b, "src:source", "sink:result").code(), -3);
  EXPECT_FALSE(capture_.Matching("sink:result is not an input port of bridged session").empty());

  ASSERT_TRUE(a.Unbridge(b).ok());
  EXPECT_TRUE(a.GetOutputs().contains("src:source"));
  EXPECT_TRUE(b.GetInputs().contains("sink:result"));
  // One Unbridge call ends the bridge for both partners, so asking again from the other side finds
  // none.
  EXPECT_EQ(b.Unbridge(a).code(), -4);
  EXPECT_FALSE(capture_.Matching("This session is not bridged!").empty());
}

TEST_F(SessionTest, RefusedBridgeLeavesNothingBehind) {
  testing::SessionHarness producer, consumer;
  ASSERT_TRUE(producer.Start(kProducer).ok());
  ASSERT_TRUE(consumer.Start(kConsumer).ok());
  EXPECT_EQ(producer.session.Bridge(consumer.session, "src:source", "sink:nothing").code(), -3);
  EXPECT_TRUE(producer.session.GetOutputs().contains("src:source"));
  // The refused attempt must not have recorded the consumer as a partner either, hence -4 for a
  // bridge that does not exist.
  EXPECT_EQ(producer.session.Unbridge(consumer.session).code(), -4);
  // The output is free for a bridge that holds.
  ASSERT_TRUE(producer.session.Bridge(consumer.session, "src:source", "sink:result").ok());
  producer.SetInput("src:source", 3);
  ASSERT_TRUE(producer.Run().ok());
  ASSERT_TRUE(consumer.Run().ok());
  EXPECT_EQ(consumer.Number("sink:result"), 3);
}

TEST_F(SessionTest, DestroyedSessionLeavesNoPartnerPointingAtIt) {
  testing::SessionHarness consumer;
  ASSERT_TRUE(consumer.Start(kConsumer).ok());
  // The consumer is kept across both rounds, so the second Bridge also depends on the first round
  // having freed "sink:result". The first round destroys the producer while still bridged, the
  // second closes it beforehand.
  for (bool unload_first : {false, true}) {
    auto producer = std::make_unique<testing::SessionHarness>();
    ASSERT_TRUE(producer->Start(kProducer).ok());
    ASSERT_TRUE(producer->session.Bridge(consumer.session, "src:source", "sink:result").ok());
    if (unload_first) {
      ASSERT_TRUE(producer->Close().ok());
    }
    producer.reset();
    EXPECT_TRUE(consumer.session.GetInputs().contains("sink:result")) << unload_first;
    // A pointer left to the destroyed producer could be followed during this frame, so the run
    // checks more than the port list.
    EXPECT_TRUE(consumer.Run().ok());
  }
  // Bridging in the other direction, then destroying the consumer side.
  auto other = std::make_unique<testing::SessionHarness>();
  ASSERT_TRUE(other->Start(kConsumer).ok());
  testing::SessionHarness producer;
  ASSERT_TRUE(producer.Start(kProducer).ok());
  ASSERT_TRUE(producer.session.Bridge(other->session, "src:source", "sink:result").ok());
  // Now the receiving side goes first, and the producer has to get its output back.
  other.reset();
  EXPECT_TRUE(producer.session.GetOutputs().contains("src:source"));
  EXPECT_TRUE(producer.Run().ok());
}

}  // namespace
}  // namespace varkon
