/*
 * Opens the value and frame endpoint calculators by their registered names and checks what the
 * rest of a graph relies on: the port tags, the port's data type, whether it is asynchronous, and
 * the interface class behind it. One table drives these checks, with a new harness for each row. A
 * second test reads ports nobody has written and expects the defaults of the contracts.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "calculators/streaming/data_result_calculator.h"
#include "calculators/streaming/media_source_calculator.h"
#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

// Names the one interface class that a calculator in the table must derive from.
enum class Family { kSource, kResult, kMediaSource, kMediaDrain };

TEST(EndpointTest, ContractsAndTypes) {
  const struct {
    const char* name;
    const char* tag;
    DataType kind;
    Family family;
  } cases[] = {
      {"varkon::ListSourceCalculator", "source", DataType::kList, Family::kSource},
      {"varkon::NumberSourceCalculator", "source", DataType::kNumber, Family::kSource},
      {"varkon::StringSourceCalculator", "source", DataType::kString, Family::kSource},
      {"varkon::ListResultCalculator", "result", DataType::kList, Family::kResult},
      {"varkon::NumberResultCalculator", "result", DataType::kNumber, Family::kResult},
      {"varkon::StringResultCalculator", "result", DataType::kString, Family::kResult},
      {"varkon::BoolResultCalculator", "result", DataType::kBool, Family::kResult},
      {"varkon::MediaSourceCalculator", "source", DataType::kObject, Family::kMediaSource},
      {"varkon::MediaDrainCalculator", "drain", DataType::kObject, Family::kMediaDrain},
  };
  for (const auto& c : cases) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen(c.name).ok()) << c.name;
    const Interface& interface = node.interface;
    // "enable" stands in none of the endpoint contracts, yet each node is expected to have it as
    // an input. The sets are compared whole, so an extra port fails too.
    EXPECT_EQ(interface.GetInputTags(), (std::set<std::string>{c.tag, "enable"})) << c.name;
    EXPECT_EQ(interface.GetOutputTags(), (std::set<std::string>{c.tag})) << c.name;
    EXPECT_EQ(node.Port(c.tag).type(), c.kind) << c.name;
    EXPECT_FALSE(interface.IsAsync()) << c.name;
    const bool media = c.family == Family::kMediaSource || c.family == Family::kMediaDrain;
    // The media contracts give an empty "async_ports" list and the value contracts give none;
    // without the list the port counts as asynchronous.
    EXPECT_EQ(interface.IsAsyncPort(c.tag), !media) << c.name;
    CalculatorBase* calculator = node.calculator.get();
    // All four casts run for every row, so a class that belongs to two families fails as well.
    EXPECT_EQ(dynamic_cast<DataSource*>(calculator) != nullptr, c.family == Family::kSource);
    EXPECT_EQ(dynamic_cast<DataResult*>(calculator) != nullptr, c.family == Family::kResult);
    EXPECT_EQ(dynamic_cast<MediaSource*>(calculator) != nullptr, c.family == Family::kMediaSource);
    EXPECT_EQ(dynamic_cast<MediaDrain*>(calculator) != nullptr, c.family == Family::kMediaDrain);
    EXPECT_TRUE(node.Process().ok()) << c.name;
  }
}

// The contract's default, 0 or an empty list, must be readable without any write.
TEST(EndpointTest, UnwrittenSourcesGiveTheirDefaults) {
  testing::CalculatorHarness number;
  ASSERT_TRUE(number.CreateAndOpen("varkon::NumberSourceCalculator").ok());
  ASSERT_TRUE(number.Process().ok());
  EXPECT_EQ(number.Port("source").AsNumber(), 0.0);
  testing::CalculatorHarness list;
  ASSERT_TRUE(list.CreateAndOpen("varkon::ListSourceCalculator").ok());
  EXPECT_TRUE(list.Port("source").AsList().empty());
}

}  // namespace
}  // namespace varkon
