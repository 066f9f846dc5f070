/*
 * Drives CalculatorNode through its life cycle with a small probe calculator whose failure, inputs
 * and outputs the tests control through its ports. The fixture gathers nodes in a graph, holds
 * default run options and captures log lines, since several failures are checked by their message
 * as well as their code. The tests cover creation errors, state changes, recovery after a failed
 * run, packets waiting in a track, and how a gate's rule decides what a bypass clears. Gate tests
 * add the edges before SetupGate, which finds its targets through them.
 */
#include <atomic>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/calculator_registry.h"
#include "framework/calculator_node.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::HasSubstr;

// Shared by every probe in the process, so a test that counts closes must reset it first.
std::atomic<int> g_probe_closes{0};

// Fails Process while its "fail" input is true; counts Close calls.
class NodeProbeCalculator : public CalculatorBase {
 public:
  // The outputs start with non-empty values (true, 1, "t", two list items) so that a cleared port
  // can be told from an untouched one. The "enable" port used by the tests is not declared here;
  // the interface provides it.
  static constexpr const char* kContract = R"({
    "inputs": {"in": 0, "fail": false},
    "outputs": {"flag": true, "value": 1, "text": "t", "list": [1, 2], "frame": {}}
  })";
  Status Process(Interface* interface) override {
    // Returns before "value" is written, so a failed run leaves the previous output in place.
    if (interface->Get("fail")->AsBool()) {
      return MakeStatus<StatusCode::kCalculatorAborted>("probe failed");
    }
    *interface->Get("value")->number_value = interface->Get("in")->AsNumber();
    return Status();
  }
  Status Close(Interface* /*interface*/) override {
    ++g_probe_closes;
    return Status();
  }
};

class BadContractCalculator : public CalculatorBase {
 public:
  // Has no "outputs" entry, and the factory rejects it; Create then reports -2.
  static constexpr const char* kContract = R"({"inputs": {}})";
  Status Process(Interface* /*interface*/) override { return Status(); }
};

// Namespace-scope tokens register both types during static initialisation, so the names are known
// before a test calls Create.
const RegistrationToken kProbeToken = RegisterCalculatorFactory(
    "test::NodeProbeCalculator", &internal::MakeCalculatorFactory<NodeProbeCalculator>, __FILE__);
const RegistrationToken kBadToken =
    RegisterCalculatorFactory("test::BadContractCalculator",
                              &internal::MakeCalculatorFactory<BadContractCalculator>, __FILE__);

class CalculatorNodeTest : public ::testing::Test {
 protected:
  // Warnings must stay on, because the bypass test counts them.
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  // A node added to graph_, opened.
  CalculatorNode* AddNode(const char* type, const char* name) {
    auto node = std::make_unique<CalculatorNode>();
    EXPECT_TRUE(node->Create(type, name).ok()) << type;
    // The raw pointer is taken first, since release() empties the unique_ptr in the next
    // statement.
    CalculatorNode* raw = node.get();
    graph_.AddVertex(node.release());
    return raw;
  }
  // Dereferences without a check, so the node must have an interface and the tag must exist.
  static DataPacket& Port(CalculatorNode* node, const char* tag) {
    return *node->GetInterface()->Get(tag);
  }

  testing::LogCapture capture_;
  CalculatorDiGraph graph_;
  RunOptions options_;
};

TEST_F(CalculatorNodeTest, CreateFailures) {
  CalculatorNode unknown;
  EXPECT_EQ(unknown.GetTypeName(), "none");
  EXPECT_EQ(unknown.state(), NodeState::kCreated);
  // Here -4 is kObjectNotFound. Both names are stored before the lookup, which is why the getters
  // below return them although the call failed.
  EXPECT_EQ(unknown.Create("varkon::NoSuchCalculator", "n").code(), -4);
  EXPECT_FALSE(
      capture_.Matching("The calculator varkon::NoSuchCalculator is not registered!").empty());
  EXPECT_EQ(unknown.GetTypeName(), "varkon::NoSuchCalculator");
  EXPECT_EQ(unknown.GetName(), "n");
  EXPECT_EQ(unknown.GetInterface(), nullptr);
  EXPECT_EQ(unknown.GetCalculator(), nullptr);
  EXPECT_EQ(unknown.state(), NodeState::kCreated);

  CalculatorNode bad;
  EXPECT_EQ(bad.Create("test::BadContractCalculator", "b").code(), -2);
  EXPECT_FALSE(
      capture_.Matching("test::BadContractCalculator's interface syntax is invalid").empty());
  // The interface is made before the contract is parsed and the calculator after it, so only the
  // first exists. OpenNode then gives -11, kInvalidCall.
  EXPECT_NE(bad.GetInterface(), nullptr);
  EXPECT_EQ(bad.GetCalculator(), nullptr);
  EXPECT_EQ(bad.OpenNode().code(), -11);
  // The state is still kCreated, not kClosed, so it is the null calculator that lets this succeed.
  EXPECT_TRUE(bad.CloseNode().ok());
}

TEST_F(CalculatorNodeTest, StateTableAndTypes) {
  CalculatorNode* gate = AddNode("varkon::DirectGateCalculator", "gate");
  EXPECT_TRUE(gate->IsGate());
  EXPECT_TRUE(gate->IsDirectGate());
  EXPECT_FALSE(gate->IsMediaSource());
  CalculatorNode* source = AddNode("varkon::MediaSourceCalculator", "src");
  EXPECT_TRUE(source->IsMediaSource());
  EXPECT_FALSE(source->IsMediaDrain());
  EXPECT_FALSE(source->IsGate());
  EXPECT_TRUE(AddNode("varkon::MediaDrainCalculator", "drain")->IsMediaDrain());
  // Unlike the gate and media checks, this answer comes from the interface rather than from the
  // calculator's class.
  EXPECT_TRUE(AddNode("varkon::ZeMemoryMuxCalculator", "zmux")->IsAsync());

  g_probe_closes = 0;
  CalculatorNode* node = AddNode("test::NodeProbeCalculator", "probe");
  // Create already leaves the node closed, so a node that was never opened is not passed to Close.
  EXPECT_EQ(node->state(), NodeState::kClosed);
  ASSERT_TRUE(node->OpenNode().ok());
  EXPECT_EQ(node->state(), NodeState::kIdle);
  ASSERT_TRUE(node->PrepareToRun().ok());
  // No input has a track here, and the node still counts as ready with the values set directly on
  // its ports.
  EXPECT_TRUE(node->IsReady());
  *Port(node, "in").number_value = 7;
  ASSERT_TRUE(node->ProcessNode(options_).ok());
  EXPECT_EQ(node->state(), NodeState::kIdle);
  EXPECT_EQ(Port(node, "value").AsNumber(), 7);

  *Port(node, "enable").bool_value = false;
  ASSERT_TRUE(node->PrepareToRun().ok());
  EXPECT_EQ(node->state(), NodeState::kSkip);
  ASSERT_TRUE(node->Bypass().ok());
  EXPECT_EQ(node->state(), NodeState::kIdle);
  EXPECT_EQ(Port(node, "value").AsNumber(), 7);  // no gate in front: nothing cleared

  ASSERT_TRUE(node->CloseNode().ok());
  EXPECT_EQ(node->state(), NodeState::kClosed);
  ASSERT_TRUE(node->CloseNode().ok());
  // The second CloseNode finds kClosed and returns before reaching the calculator, so the count
  // stays at 1.
  EXPECT_EQ(g_probe_closes, 1);
}

TEST_F(CalculatorNodeTest, ProcessFailureKeepsTheNodeReady) {
  CalculatorNode* node = AddNode("test::NodeProbeCalculator", "probe");
  ASSERT_TRUE(node->OpenNode().ok());
  *Port(node, "fail").bool_value = true;
  ASSERT_TRUE(node->PrepareToRun().ok());
  EXPECT_EQ(node->ProcessNode(options_).code(), -9);
  // ProcessNode returned before setting kIdle. Another PrepareToRun is enough to recover, with no
  // need to reopen the node.
  EXPECT_TRUE(node->IsReady());
  const auto lines = capture_.Matching("[varkon][error] CALCULATOR_ABORTED\n @ ");
  ASSERT_EQ(lines.size(), 1u);
  // The captured error must name the function that passed it on, so renaming or moving ProcessNode
  // affects this check.
  EXPECT_THAT(lines[0], HasSubstr("varkon::CalculatorNode::ProcessNode"));

  *Port(node, "fail").bool_value = false;
  ASSERT_TRUE(node->PrepareToRun().ok());
  ASSERT_TRUE(node->ProcessNode(options_).ok());
  EXPECT_EQ(node->state(), NodeState::kIdle);
}

TEST_F(CalculatorNodeTest, DisabledNodeLeavesPacketsInItsTrack) {
  CalculatorNode* node = AddNode("test::NodeProbeCalculator", "probe");
  ASSERT_TRUE(node->OpenNode().ok());
  Interface producer;
  ASSERT_TRUE(producer.ParseConfig(R"({"inputs": {}, "outputs": {"n": 0}})").ok());
  auto track = std::make_shared<Track>(false, 2);
  ASSERT_TRUE(producer.SetOutputTrack("n", track).ok());
  // Producer and node share one track, so a packet sent from "n" waits there until the node
  // receives it into "in".
  ASSERT_TRUE(node->GetInterface()->SetInputTrack("in", track).ok());

  *producer.Get("n")->number_value = 5;
  ASSERT_TRUE(producer.Send().ok());
  *Port(node, "enable").bool_value = false;
  ASSERT_TRUE(node->PrepareToRun().ok());
  EXPECT_EQ(node->state(), NodeState::kSkip);
  // Recv was not called, so the 5 is still queued and "in" keeps its contract default of 0. Once
  // enabled, the same packet is taken, leaving the track empty and "in" at 5.
  EXPECT_EQ(track->size(), 1u);
  EXPECT_EQ(Port(node, "in").AsNumber(), 0);

  *Port(node, "enable").bool_value = true;
  ASSERT_TRUE(node->PrepareToRun().ok());
  EXPECT_TRUE(node->IsReady());
  EXPECT_EQ(track->size(), 0u);
  EXPECT_EQ(Port(node, "in").AsNumber(), 5);
}

TEST_F(CalculatorNodeTest, BypassBehindAGateFollowsTheRule) {
  // Each row gives the gate's two settings, then whether the node looks for marks on bypass and
  // which of flag, value, text and list end up cleared. In the custom row only "value" is cleared:
  // "flag" is kept by name, while "text" and "list" have no entry.
  const struct {
    const char* rule;
    const char* custom;
    bool clear_on_bypass, cleared_flag, cleared_value, cleared_text, cleared_list;
  } cases[] = {
      {"keep", "{}", false, false, false, false, false},
      {"clear", "{}", true, true, true, true, true},
      {"custom", R"({"probe:value": "clear", "probe:flag": "keep", "probe:frame": "x"})", true,
       false, true, false, false},
  };
  for (const auto& c : cases) {
    CalculatorDiGraph graph;
    auto add = [&graph](const char* type, const char* name) {
      auto node = std::make_unique<CalculatorNode>();
      EXPECT_TRUE(node->Create(type, name).ok());
      graph.AddVertex(node.get());
      return node.release();
    };
    CalculatorNode* gate = add("varkon::GateCalculator", "gate");
    CalculatorNode* node = add("test::NodeProbeCalculator", "probe");
    // Makes the probe a direct successor; without this edge SetupGate would mark nothing.
    graph.AddEdge(gate, node);
    *Port(gate, "rule").string_value = c.rule;
    *Port(gate, "custom_config").string_value = c.custom;
    ASSERT_TRUE(gate->OpenNode().ok());
    ASSERT_TRUE(gate->SetupGate(graph).ok()) << c.rule;
    ASSERT_TRUE(node->OpenNode().ok());
    EXPECT_EQ(node->clear_on_bypass(), c.clear_on_bypass) << c.rule;

    auto frame = Port(node, "frame").object_value;
    // Gives the frame a shape that can be compared after the bypass.
    ASSERT_TRUE(frame->SetShape({2, 2}).ok());
    // Drops earlier lines so that the count below covers this Bypass alone.
    capture_.Clear();
    ASSERT_TRUE(node->Bypass().ok());
    EXPECT_EQ(Port(node, "flag").AsBool(), !c.cleared_flag) << c.rule;
    // The contract default is 1, so with the clear rule 0 is expected, and with keep the 1
    // survives.
    EXPECT_EQ(Port(node, "value").AsNumber(), c.cleared_value ? 0.0 : 1.0) << c.rule;
    EXPECT_EQ(Port(node, "text").ToString(), c.cleared_text ? "" : "t") << c.rule;
    EXPECT_EQ(Port(node, "list").AsList().size(), c.cleared_list ? 0u : 2u) << c.rule;
    // Frames are never cleared, with one warning when marked.
    EXPECT_EQ(Port(node, "frame").object_value, frame);
    EXPECT_EQ(frame->shape, (Shape{2, 2}));
    // True for the custom row as well: its "probe:frame" entry has the value "x", and the expected
    // warning shows that this marks the frame for clearing.
    const bool frame_marked = std::string(c.rule) != "keep";
    EXPECT_EQ(capture_.Matching("To best performance, won't clear memory data.").size(),
              frame_marked ? 1u : 0u)
        << c.rule;
  }
}

TEST_F(CalculatorNodeTest, CustomRulesReachDirectSuccessorsOnly) {
  CalculatorNode* gate = AddNode("varkon::GateCalculator", "gate");
  CalculatorNode* blur = AddNode("test::NodeProbeCalculator", "blur");
  CalculatorNode* later = AddNode("test::NodeProbeCalculator", "later");
  graph_.AddEdge(gate, blur);
  graph_.AddEdge(blur, later);
  *Port(gate, "rule").string_value = "custom";
  // "later" is two steps behind: its entry is ignored even though it names no port of it.
  *Port(gate, "custom_config").string_value = R"({"later:nothing": "clear"})";
  ASSERT_TRUE(gate->OpenNode().ok());
  EXPECT_TRUE(gate->SetupGate(graph_).ok());
  // SetupGate compares entries with the names of its direct successors only. "blur" is the sole
  // one, so the entry for "later" is never matched and its unknown port raises no error.
  EXPECT_FALSE(later->clear_on_bypass());

  // The gate is closed and opened again around the change, so the new configuration goes through
  // OpenNode before SetupGate reads the rules.
  ASSERT_TRUE(gate->CloseNode().ok());
  *Port(gate, "custom_config").string_value = R"({"blur:out": "keep"})";
  ASSERT_TRUE(gate->OpenNode().ok());
  // This entry does match a direct successor, but the probe has no output called "out", so the
  // port check fails with -2 even though the rule is only "keep".
  EXPECT_EQ(gate->SetupGate(graph_).code(), -2);
  EXPECT_FALSE(capture_.Matching("Gated port blur:out is neither an output nor existed!").empty());
}

}  // namespace
}  // namespace varkon
