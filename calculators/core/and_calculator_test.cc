/*
 * Runs the two-input, three-input and feedback AND nodes on their defaults and on full truth
 * tables, then opens nodes that have no output. The first two tests go through CalculatorHarness:
 * they write the input packets, call Process and read the output packet. The last one takes the
 * factory from the registry and parses its own configuration, because the harness would open the
 * node with the ports of its contract.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;

// One row of the truth table; c reaches only the three-input node.
struct AndCase {
  bool a, b, c;
};

// No port is written before Process, so the inputs hold the true values of each contract.
TEST(AndCalculatorTest, DefaultsAreTrue) {
  for (const char* name :
       {"varkon::AndCalculator", "varkon::And3Calculator", "varkon::FeedbackAndCalculator"}) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen(name).ok()) << name;
    ASSERT_TRUE(node.Process().ok()) << name;
    // The three-input node names its output differently from the other two.
    const char* output = node.interface.HasOutput("logic_and") ? "logic_and" : "a_and_b";
    EXPECT_TRUE(node.Port(output).AsBool()) << name;
  }
}

TEST(AndCalculatorTest, TruthTables) {
  const bool T = true, F = false;
  const AndCase cases[] = {{T, T, T}, {T, T, F}, {T, F, T}, {T, F, F},
                           {F, T, T}, {F, T, F}, {F, F, T}, {F, F, F}};
  testing::CalculatorHarness two, three, feedback;
  ASSERT_TRUE(two.CreateAndOpen("varkon::AndCalculator").ok());
  ASSERT_TRUE(three.CreateAndOpen("varkon::And3Calculator").ok());
  ASSERT_TRUE(feedback.CreateAndOpen("varkon::FeedbackAndCalculator").ok());
  // And3Calculator inherits Open and Process but declares its own kContract, which is where its
  // port names come from.
  EXPECT_FALSE(three.interface.HasOutput("a_and_b"));
  EXPECT_TRUE(feedback.interface.IsFeedback("b"));
  // One node each over all rows: a row's result never leaks into the next.
  for (const AndCase& c : cases) {
    // The packets keep their values between rows, so every input is written again for each row.
    for (testing::CalculatorHarness* node : {&two, &three, &feedback}) {
      *node->Port("a").bool_value = c.a;
      *node->Port("b").bool_value = c.b;
    }
    *three.Port("c").bool_value = c.c;
    ASSERT_TRUE(two.Process().ok());
    ASSERT_TRUE(three.Process().ok());
    ASSERT_TRUE(feedback.Process().ok());
    EXPECT_EQ(two.Port("a_and_b").AsBool(), c.a && c.b) << c.a << c.b;
    EXPECT_EQ(three.Port("logic_and").AsBool(), c.a && c.b && c.c) << c.a << c.b << c.c;
    EXPECT_EQ(feedback.Port("a_and_b").AsBool(), c.a && c.b) << c.a << c.b;
  }
}

// FeedbackAndCalculator is left out, since the check for an output sits in AndCalculator::Open,
// which only And3Calculator inherits.
TEST(AndCalculatorTest, NodeWithoutOutputFailsToOpen) {
  testing::LogCapture capture;
  for (const char* name : {"varkon::AndCalculator", "varkon::And3Calculator"}) {
    // ElementsAre below wants exactly one matching line, so the first node's warning must be gone
    // before the second opens.
    capture.Clear();
    auto factory = CalculatorRegistry::GetInstance().Create(name);
    ASSERT_NE(factory, nullptr);
    Interface interface;
    ASSERT_TRUE(interface.ParseConfig(R"({"inputs": {"a": true}, "outputs": {}})").ok());
    std::unique_ptr<CalculatorBase> calculator = factory->Create();
    EXPECT_EQ(calculator->Open(&interface), StatusCode::kInvalidConfiguration) << name;
    EXPECT_THAT(capture.Matching("needs an output"),
                ElementsAre("[varkon][warning] INVALID_CONFIGURATION: Logic and needs an output"));
  }
}

}  // namespace
}  // namespace varkon
