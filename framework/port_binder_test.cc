/*
 * Checks how PortBinder pairs the names of a port list with member slots, by parsing a contract
 * into a real Interface, binding, and comparing pointers, values and warnings. Bind returns ok in
 * these tests, so a mismatch between list and contract shows only in the log or in an empty slot.
 */
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/interface.h"
#include "framework/port_binder.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PortBinderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  void Parse(const char* contract) { ASSERT_TRUE(interface_.ParseConfig(contract).ok()); }

  testing::LogCapture capture_;
  Interface interface_;
  std::shared_ptr<DataPacket> a_, b_, enable_, y_;
};

TEST_F(PortBinderTest, FullListBindsSilently) {
  Parse(R"({"inputs": {"a": 1, "b": 2}, "outputs": {"y": 3}})");
  PortBinder binder("a , b , enable , y", &a_, &b_, &enable_, &y_);
  EXPECT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  EXPECT_EQ(a_, interface_.Get("a"));
  EXPECT_EQ(b_->AsNumber(), 2.0);
  EXPECT_TRUE(enable_->AsBool());
  EXPECT_EQ(y_, interface_.Get("y"));
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

// The contract has gained x, which the list doesn't name: the four listed ports are still bound,
// and x is reported.
TEST_F(PortBinderTest, OutdatedListWarnsOnce) {
  Parse(R"({"inputs": {"a": 1, "b": 2, "x": 0}, "outputs": {"y": 3}})");
  PortBinder binder("a , b , enable , y", &a_, &b_, &enable_, &y_);
  EXPECT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  EXPECT_NE(y_, nullptr);
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][warning] \"probe_calculator.inf\" was out-dated, please check "
                          "the .inf file!",
                          "[varkon][warning] \"x\" are missing!"));
}

// The warning comes from Interface::Get, whose empty result goes into the slot. No out-dated
// warning follows, because both declared ports, a and enable, are named.
TEST_F(PortBinderTest, NameTheContractLacksStaysEmpty) {
  Parse(R"({"inputs": {"a": 1}, "outputs": {}})");
  PortBinder binder("a , enable , ghost", &a_, &enable_, &y_);
  EXPECT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  EXPECT_EQ(y_, nullptr);
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][warning] Can't find tag ghost, miss spelling?"));
}

TEST_F(PortBinderTest, PiecesAreTrimmed) {
  Parse(R"({"inputs": {"a": 1, "b": 2}, "outputs": {}})");
  PortBinder binder("a ,b", &a_, &b_);
  EXPECT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  EXPECT_EQ(a_->AsNumber(), 1.0);
  EXPECT_EQ(b_->AsNumber(), 2.0);
  // The list leaves out enable, which a contract always gains as a feedback input.
  EXPECT_THAT(capture_.Matching("are missing"),
              ElementsAre("[varkon][warning] \"enable\" are missing!"));
}

// The first Bind empties the name and slot lists. The second therefore leaves the reset a_ empty
// and reports all the ports, in the sorted order of the tag set.
TEST_F(PortBinderTest, SecondBindingBindsNothing) {
  Parse(R"({"inputs": {"a": 1}, "outputs": {"y": 3}})");
  PortBinder binder("a , enable , y", &a_, &enable_, &y_);
  ASSERT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  a_.reset();
  EXPECT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  EXPECT_EQ(a_, nullptr);
  EXPECT_THAT(capture_.Matching("are missing"),
              ElementsAre("[varkon][warning] \"a,enable,y\" are missing!"));
}

// Three names and one slot bind min(3, 1) = 1 port.
TEST_F(PortBinderTest, MoreNamesThanSlotsBindsWhatHasASlot) {
  Parse(R"({"inputs": {"a": 1, "b": 2}, "outputs": {}})");
  PortBinder binder("a , b , enable", &a_);
  EXPECT_TRUE(binder.Bind(&interface_, "probe_calculator.inf").ok());
  EXPECT_EQ(a_->AsNumber(), 1.0);
}

}  // namespace
}  // namespace varkon
