/*
 * Drives the multiplexer nodes through a harness: a node is created by its registered name, values
 * are written into its port packets, Process runs one frame and "y" is read back. Further tests
 * feed a packet over a track, make the assignment fail, and call Open directly on contracts that
 * lack a port. The fixture also captures log lines, because two of the failures are checked by
 * what they log.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class MuxTest : public ::testing::Test {
 protected:
  // The level outlives the fixture, so TearDown sets kLogInfo for whatever runs next. Warnings
  // must still pass at this level, since OpenNeedsEveryPort looks for one.
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
  testing::CalculatorHarness mux_;
};

TEST_F(MuxTest, NumberMuxFollowsSelect) {
  ASSERT_TRUE(mux_.CreateAndOpen("varkon::NumberMuxCalculator").ok());
  *mux_.Port("a").number_value = 3;
  *mux_.Port("b").number_value = 7;
  // The last frame goes back to "a", so a 7 left over from the second frame would be noticed.
  const std::pair<bool, double> frames[] = {{true, 3}, {false, 7}, {true, 3}};
  for (const auto& [select, y] : frames) {
    *mux_.Port("select").bool_value = select;
    ASSERT_TRUE(mux_.Process().ok());
    EXPECT_EQ(mux_.Port("y").AsNumber(), y) << select;
  }
  EXPECT_FALSE(mux_.interface.IsAsync());
}

TEST_F(MuxTest, EveryKindCarriesItsValue) {
  // One name has a leading "::", so the test also covers that spelling in the lookup by name.
  const char* names[] = {"varkon::ListMuxCalculator", "varkon::MemoryMuxCalculator",
                         "::varkon::NumberMuxCalculator", "varkon::StringMuxCalculator",
                         "varkon::ZeMemoryMuxCalculator"};
  for (const char* name : names) {
    testing::CalculatorHarness mux;
    ASSERT_TRUE(mux.CreateAndOpen(name).ok()) << name;
    // Nothing has been written to "select" yet, so this reads the contract's default. It is then
    // set to false so that "b" is the input taken.
    EXPECT_TRUE(mux.Port("select").AsBool()) << name;
    *mux.Port("select").bool_value = false;
    ASSERT_TRUE(mux.Process().ok()) << name;
    DataPacket& y = mux.Port("y");
    const DataPacket& b = mux.Port("b");
    EXPECT_EQ(y.type(), b.type()) << name;
    // These fields are pointers to the values, so an equal value in storage of its own would not
    // pass. Comparing all five covers whichever kind the node carries.
    EXPECT_TRUE(y.bool_value == b.bool_value && y.number_value == b.number_value &&
                y.list_value == b.list_value && y.string_value == b.string_value &&
                y.object_value == b.object_value)
        << name << ": y shares b's value";
  }
}

TEST_F(MuxTest, MismatchedKindFailsTheFrame) {
  ASSERT_TRUE(mux_.CreateAndOpen("varkon::NumberMuxCalculator").ok());
  // A direct link can put a producer's packet of another kind on "a".
  DataPacket& a = mux_.Port("a");
  const DataPacket list(std::vector<double>{1, 2});
  // A second interface plays the producer. Both ends are attached to the track before Send puts
  // the list packet on it, and Recv then places that packet on "a".
  Interface other;
  ASSERT_TRUE(other.ParseConfig(R"({"inputs": {}, "outputs": {"l": [1]}})").ok());
  auto track = std::make_shared<Track>(1);
  ASSERT_TRUE(other.SetOutputTrack("l", track).ok());
  ASSERT_TRUE(mux_.interface.SetInputTrack("a", track).ok());
  ASSERT_TRUE(other.Send().ok());
  ASSERT_TRUE(mux_.interface.Recv().ok());
  // The address differs because the packet itself was exchanged, not its value overwritten.
  EXPECT_NE(&mux_.Port("a"), &a);
  EXPECT_EQ(mux_.Process().code(), -3);
  // "y" still holds the contract's 0, so the refused assignment left it alone.
  EXPECT_EQ(mux_.Port("y").AsNumber(), 0.0);
}

TEST_F(MuxTest, ZeMuxBindsACompleteTask) {
  ASSERT_TRUE(mux_.CreateAndOpen("varkon::ZeMemoryMuxCalculator").ok());
  // The node counts as asynchronous before any task is bound, because its contract declares it
  // deferrable.
  EXPECT_TRUE(mux_.interface.IsAsync());
  ASSERT_TRUE(mux_.Process().ok());
  const std::shared_ptr<Task> task = mux_.interface.GetTask();
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->IsNonTask());
  // The state is read straight after Process with no wait, so the task has to be complete when it
  // is bound.
  EXPECT_EQ(task->state(), TaskState::kDone);
  EXPECT_TRUE(mux_.interface.Send().ok());
}

TEST_F(MuxTest, ZeMuxAssignFailureIsCheckedAndNoTaskBound) {
  ASSERT_TRUE(mux_.CreateAndOpen("varkon::ZeMemoryMuxCalculator").ok());
  // "y" gets a 4 by 4 memory whose mutable_mask of 0 lets nothing change, while "a", taken by the
  // default select, is 2 by 2. The assignment then has to fail on the shape.
  MemoryDesc fixed;
  fixed.shape = {4, 4};
  fixed.mutable_mask = 0;
  mux_.Port("y").object_value = std::make_shared<MemoryObject>(fixed);
  mux_.Port("y").object_value->mutable_mask = 0;
  ASSERT_TRUE(mux_.Port("a").object_value->SetShape({2, 2}).ok());
  EXPECT_EQ(mux_.Process().code(), -19);
  // The failed assignment returns from Process before BindTask is reached.
  EXPECT_EQ(mux_.interface.GetTask(), nullptr);
  const auto lines = capture_.Matching("[varkon][error] INVALID_MEMORY_SHAPE\n @ ");
  // Exactly one line is expected, and it names the derived class: the base Process returns
  // Assign's status unlogged, and the check in ZeMemoryMuxCalculator::Process reports it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("calculators/core/mux_calculator.cc ("));
  EXPECT_THAT(lines[0], HasSubstr(") varkon::ZeMemoryMuxCalculator::Process"));
}

TEST_F(MuxTest, OpenNeedsEveryPort) {
  ASSERT_TRUE(mux_.Create("varkon::NumberMuxCalculator").ok());
  const char* contracts[] = {
      R"({"inputs": {"b": 0, "select": true}, "outputs": {"y": 0}})",
      R"({"inputs": {"a": 0, "select": true}, "outputs": {"y": 0}})",
      R"({"inputs": {"a": 0, "b": 0}, "outputs": {"y": 0}})",
      R"({"inputs": {"a": 0, "b": 0, "select": true}, "outputs": {}})",
  };
  // The contracts leave out "a", "b", "select" and "y" in turn. Process dereferences these ports
  // without a test, so Open has to refuse each case.
  for (const char* contract : contracts) {
    Interface interface;
    ASSERT_TRUE(interface.ParseConfig(contract).ok());
    // Cleared for each contract, so a warning from an earlier one cannot satisfy the expectation.
    capture_.Clear();
    EXPECT_EQ(mux_.calculator->Open(&interface).code(), -2) << contract;
    EXPECT_THAT(capture_.lines(),
                Contains("[varkon][warning] INVALID_CONFIGURATION: Interface error!"));
  }
}

}  // namespace
}  // namespace varkon
