#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/core/gate_calculator.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Contains;

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  const Gate& gate() const { return dynamic_cast<const Gate&>(*gate_.calculator); }
  void SetText(std::string_view tag, std::string text) { *gate_.Port(tag).string_value = text; }

  testing::LogCapture capture_;
  testing::CalculatorHarness gate_;
};

TEST_F(GateTest, PassesAllowAndOutputsItsNegation) {
  for (const char* name : {"varkon::GateCalculator", "varkon::DirectGateCalculator"}) {
    testing::CalculatorHarness gate;
    ASSERT_TRUE(gate.CreateAndOpen(name).ok()) << name;
    for (bool allow : {true, false, true}) {
      *gate.Port("allow").bool_value = allow;
      ASSERT_TRUE(gate.Process().ok());
      EXPECT_EQ(gate.Port("allow").AsBool(), allow) << name;
      EXPECT_EQ(gate.Port("disallow").AsBool(), !allow) << name;
    }
    EXPECT_FALSE(gate.interface.IsAsync()) << name;
  }
}

TEST_F(GateTest, TypesAsTheRuntimeSeesThem) {
  const struct {
    const char* name;
    bool direct;
  } cases[] = {{"varkon::GateCalculator", false},
               {"varkon::DirectGateCalculator", true},
               {"varkon::RunOnceCalculator", true},
               {"varkon::ManualRunCalculator", true}};
  for (const auto& c : cases) {
    testing::CalculatorHarness gate;
    ASSERT_TRUE(gate.Create(c.name).ok()) << c.name;
    EXPECT_NE(dynamic_cast<Gate*>(gate.calculator.get()), nullptr) << c.name;
    EXPECT_EQ(dynamic_cast<DirectGate*>(gate.calculator.get()) != nullptr, c.direct) << c.name;
  }
}

TEST_F(GateTest, RuleTextSetsTheRuleExactly) {
  ASSERT_TRUE(gate_.Create("varkon::GateCalculator").ok());
  const std::pair<const char*, GateRule> steps[] = {
      {"clear", GateRule::kClear}, {"Keep", GateRule::kClear},  // unknown text: unchanged
      {"keep", GateRule::kKeep},   {"custom", GateRule::kCustom}, {"", GateRule::kCustom},
  };
  for (const auto& [text, rule] : steps) {
    SetText("rule", text);
    ASSERT_TRUE(gate_.calculator->Open(&gate_.interface).ok()) << text;
    EXPECT_EQ(gate().rule(), rule) << text;
  }
}

TEST_F(GateTest, CustomRulesInKeyOrder) {
  ASSERT_TRUE(gate_.Create("varkon::GateCalculator").ok());
  SetText("rule", "custom");
  SetText("custom_config", R"({"scale:image": "drop", "blur:out": "keep", ":b": 3})");
  ASSERT_TRUE(gate_.calculator->SetupInterfaceAndOpen(&gate_.interface).ok());
  const auto& rules = gate().custom_rules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].node, "");
  EXPECT_EQ(rules[0].port, "b");
  EXPECT_EQ(rules[0].rule, GateRule::kClear);
  EXPECT_EQ(rules[1].node, "blur");
  EXPECT_EQ(rules[1].port, "out");
  EXPECT_EQ(rules[1].rule, GateRule::kKeep);
  EXPECT_EQ(rules[2].node, "scale");
  EXPECT_EQ(rules[2].port, "image");
  EXPECT_EQ(rules[2].rule, GateRule::kClear);

  // Open appends; Close empties the list and keeps the rule.
  ASSERT_TRUE(gate_.calculator->Open(&gate_.interface).ok());
  EXPECT_EQ(gate().custom_rules().size(), 6u);
  ASSERT_TRUE(gate_.calculator->Close(&gate_.interface).ok());
  EXPECT_TRUE(gate().custom_rules().empty());
  EXPECT_EQ(gate().rule(), GateRule::kCustom);
}

TEST_F(GateTest, CustomConfigFailures) {
  const struct {
    const char* config;
    const char* line;
    size_t kept;
  } cases[] = {
      {R"({"a:b:c": "keep"})", "Invalid gate config port a:b:c", 0},
      {R"({"a:": "keep"})", "Invalid gate config port a:", 0},
      {R"({"a:b": "keep", "nocolon": "keep"})", "Invalid gate config port nocolon", 1},
      {R"({"a:b": )", "Failed to parse JSON stream: ", 0},
      {"[1]", "Gate custom_config must be an object", 0},
  };
  for (const auto& c : cases) {
    testing::CalculatorHarness gate;
    ASSERT_TRUE(gate.Create("varkon::GateCalculator").ok());
    *gate.Port("rule").string_value = "custom";
    *gate.Port("custom_config").string_value = c.config;
    capture_.Clear();
    EXPECT_EQ(gate.calculator->Open(&gate.interface).code(), -2) << c.config;
    EXPECT_FALSE(capture_.Matching(std::string("INVALID_CONFIGURATION: ") + c.line).empty())
        << c.config;
    EXPECT_EQ(dynamic_cast<const Gate&>(*gate.calculator).custom_rules().size(), c.kept);
  }
}

TEST_F(GateTest, EmptyCustomConfig) {
  ASSERT_TRUE(gate_.Create("varkon::GateCalculator").ok());
  SetText("rule", "custom");
  ASSERT_TRUE(gate_.calculator->Open(&gate_.interface).ok());
  EXPECT_TRUE(gate().custom_rules().empty());
}

// The allow values of consecutive frames; `reset_at` frames see "reset" true.
std::vector<bool> RunFrames(testing::CalculatorHarness& gate, int frames,
                            std::vector<int> reset_at = {}) {
  std::vector<bool> allows;
  for (int frame = 1; frame <= frames; ++frame) {
    if (std::find(reset_at.begin(), reset_at.end(), frame) != reset_at.end()) {
      *gate.Port("reset").bool_value = true;
    }
    EXPECT_TRUE(gate.Process().ok());
    const bool allow = gate.Port("allow").AsBool();
    EXPECT_EQ(gate.Port("disallow").AsBool(), !allow) << frame;
    if (gate.interface.HasInput("reset")) {
      EXPECT_FALSE(gate.Port("reset").AsBool()) << frame;
    }
    allows.push_back(allow);
  }
  return allows;
}

TEST_F(GateTest, RunOnceAllowsTheFirstFrameAfterEveryOpen) {
  ASSERT_TRUE(gate_.CreateAndOpen("varkon::RunOnceCalculator").ok());
  EXPECT_EQ(RunFrames(gate_, 3), (std::vector<bool>{true, false, false}));
  ASSERT_TRUE(gate_.calculator->Close(&gate_.interface).ok());
  ASSERT_TRUE(gate_.calculator->Open(&gate_.interface).ok());
  EXPECT_EQ(RunFrames(gate_, 2), (std::vector<bool>{true, false}));
}

TEST_F(GateTest, ManualRunIsReArmedByReset) {
  ASSERT_TRUE(gate_.CreateAndOpen("varkon::ManualRunCalculator").ok());
  EXPECT_EQ(RunFrames(gate_, 4, {3}), (std::vector<bool>{true, false, true, false}));
}

TEST_F(GateTest, ManualRunOpenedClosedWaitsForReset) {
  ASSERT_TRUE(gate_.Create("varkon::ManualRunCalculator").ok());
  *gate_.Port("allow").bool_value = false;
  ASSERT_TRUE(gate_.calculator->SetupInterfaceAndOpen(&gate_.interface).ok());
  EXPECT_EQ(RunFrames(gate_, 5, {4}), (std::vector<bool>{false, false, false, true, false}));
}

}  // namespace
}  // namespace varkon
