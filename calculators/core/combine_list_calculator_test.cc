/*
 * Checks that the combined list is the first list followed by the second, that earlier contents of
 * the output are replaced, and that an input sharing its value with the output is still read
 * whole. Two tests run through the harness. The last one builds the interface and the calculator
 * by hand, so that it can supply a config with ports the calculator does not bind and check the
 * warnings this logs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(CombineListCalculatorTest, Concatenates) {
  struct Case {
    std::vector<double> list_0, list_1, before, combined;
  };
  const Case cases[] = {
      {{1, 2}, {3}, {}, {1, 2, 3}},
      {{}, {}, {}, {}},
      {{}, {4.5, -1}, {}, {4.5, -1}},
      // A longer result of an earlier frame is cut to the new length.
      {{1}, {}, {9, 9, 9, 9, 9}, {1}},
      {{}, {}, {7, 7}, {}},
  };
  for (const Case& c : cases) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen("varkon::CombineListCalculator").ok());
    *node.Port("list_0").list_value = c.list_0;
    *node.Port("list_1").list_value = c.list_1;
    *node.Port("combined").list_value = c.before;
    ASSERT_TRUE(node.Process().ok());
    EXPECT_THAT(node.Port("combined").AsList(), ElementsAreArray(c.combined));
  }
}

TEST(CombineListCalculatorTest, OutputSharingAnInputIsReadWhole) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.CreateAndOpen("varkon::CombineListCalculator").ok());
  *node.Port("list_0").list_value = {1, 2};
  // From here list_1 and combined are one value, so the {3, 4} written next is also the second
  // input. Writing list_0 straight into the output would make list_1 read as {1, 2} and give 1, 2,
  // 1, 2.
  node.Port("list_1").ShareFrom(node.Port("combined"));
  *node.Port("combined").list_value = {3, 4};
  ASSERT_TRUE(node.Process().ok());
  EXPECT_THAT(node.Port("combined").AsList(), ElementsAre(1, 2, 3, 4));
}

TEST(CombineListCalculatorTest, ContractNewerThanTheBindingListWarnsOnceAndOpens) {
  // The level is set before the setup so that the count of captured lines below covers warnings
  // and nothing of a lower level.
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  auto factory = CalculatorRegistry::GetInstance().Create("varkon::CombineListCalculator");
  ASSERT_NE(factory, nullptr);
  Interface interface;
  ASSERT_TRUE(interface
                  .ParseConfig(R"({"inputs": {"list_0": [], "list_1": [], "list_2": []},
                                   "outputs": {"combined": [], "count": 0}})")
                  .ok());
  std::unique_ptr<CalculatorBase> calculator = factory->Create();
  ASSERT_TRUE(calculator->SetupInterfaceAndOpen(&interface).ok());
  const std::vector<std::string> lines = capture.lines();
  // The count is asserted before the lines are indexed, since a shorter list would be read past
  // its end.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "[varkon][warning] \"combine_list_calculator.inf\" was out-dated, please check the "
            ".inf file!");
  // The order of the two names is left open, so either one passes.
  EXPECT_THAT(lines[1], ::testing::AnyOf("[varkon][warning] \"count,list_2\" are missing!",
                                         "[varkon][warning] \"list_2,count\" are missing!"));
  // Clearing drops the setup warnings, so the final check shows that Process adds none of its own.
  capture.Clear();
  *interface.Get("list_0")->list_value = {5};
  ASSERT_TRUE(calculator->Process(&interface).ok());
  EXPECT_THAT(interface.Get("combined")->AsList(), ElementsAre(5));
  EXPECT_THAT(capture.lines(), IsEmpty());
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
