/*
 * Feeds small JSON contracts to Interface::ParseConfig and reads the result back through the port
 * queries, then calls ReadMemoryDesc and MakeObjectPacket directly on parsed objects. The
 * PortContractTest cases share a fixture whose interface is often parsed several times within one
 * test, so they also rely on a new parse leaving nothing behind from the last. Failures are
 * checked twice, by the numeric status code and by the warning that the log capture holds. The
 * MemoryDescTest cases have no fixture and set the log level themselves where they need it.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/interface.h"
#include "framework/port_contract.h"
#include "logging/log.h"
#include "testing/log_capture.h"
#include "utils/json_text.h"

namespace varkon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// A new fixture object is built for each test, so the capture and the interface start fresh there,
// but a loop inside one test keeps using the same two.
class PortContractTest : public ::testing::Test {
 protected:
  // The level is set through a free function and outlives the fixture, which is why TearDown puts
  // kLogInfo back for the tests that follow.
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
  Interface interface_;
};

// Each row pairs a contract with the text expected after the fixed warning prefix. The row with
// "enable" among the inputs fails as a duplicate although it is written once, because the parser
// adds its own "enable" feedback. A name may stand in both inputs and outputs, but a feedback may
// share its name with neither.
TEST_F(PortContractTest, EveryFailureMessage) {
  const struct {
    const char* contract;
    const char* line;
  } cases[] = {
      {"", "Empty Config!"},
      {"[1]", "Config JSON is not an object!"},
      {R"({"inputs": {}})", "Missing inputs/outputs keys in document"},
      {R"({"outputs": {}})", "Missing inputs/outputs keys in document"},
      {R"({"inputs": [], "outputs": {}})", "inputs and outputs must be an object \"{...}\""},
      {R"({"inputs": {}, "outputs": 3})", "inputs and outputs must be an object \"{...}\""},
      {R"({"inputs": {}, "outputs": {}, "feedbacks": 3})",
       "inputs and outputs must be an object \"{...}\""},
      {R"({"inputs": {"enable": true}, "outputs": {}})",
       "Duplicated tag [enable] found in interface"},
      {R"({"inputs": {"x": 1}, "outputs": {}, "feedbacks": {"x": 1}})",
       "Duplicated tag [x] found in interface"},
      {R"({"inputs": {}, "outputs": {"enable": true}})", "Output port [enable] can't be feedback"},
      {R"({"inputs": {}, "outputs": {"f": 0}, "feedbacks": {"f": 0}})",
       "Output port [f] can't be feedback"},
      {R"({"inputs": {"l": [1, "a"]}, "outputs": {}})",
       "The list type only accept numbers, but got a."},
      {R"({"inputs": {}, "outputs": {"l": [true]}})",
       "The list type only accept numbers, but got true."},
      {R"({"inputs": {"a": 1}, "outputs": {}, "async_ports": "a"})",
       "async_ports should be a list"},
      {R"({"inputs": {"a": 1}, "outputs": {}, "async_ports": [1]})",
       "async_ports should be string list"},
      {R"({"inputs": {"a": 1}, "outputs": {}, "async_ports": ["b"]})",
       "async_ports should be one of io tags"},
  };
  for (const auto& c : cases) {
    // Neighbouring rows expect the same text, such as the two with a missing key, so a line left
    // over from the row before would let the next one pass wrongly.
    capture_.Clear();
    EXPECT_EQ(interface_.ParseConfig(c.contract).code(), -2) << c.contract;
    EXPECT_THAT(capture_.lines(),
                Contains(std::string("[varkon][warning] INVALID_CONFIGURATION: ") + c.line))
        << c.contract;
  }
  // The text after the prefix comes from the JSON parser, so only the start is compared, and it
  // has to be the first line logged.
  capture_.Clear();
  EXPECT_EQ(interface_.ParseConfig("{").code(), -2);
  EXPECT_THAT(capture_.lines()[0],
              ::testing::StartsWith("[varkon][warning] INVALID_CONFIGURATION: Failed to parse JSON "
                                    "stream: "));
}

// A contract without "feedbacks" gains a boolean "enable" that is true. It counts as a feedback
// and as an input, but not as an output. ElementsAre also fixes the order of the tags: "a" before
// "enable".
TEST_F(PortContractTest, ImplicitEnableFeedback) {
  ASSERT_TRUE(interface_.ParseConfig(R"({"inputs": {"a": 1}, "outputs": {"y": 0}})").ok());
  EXPECT_TRUE(interface_.IsFeedback("enable"));
  EXPECT_TRUE(interface_.HasInput("enable"));
  EXPECT_TRUE(interface_.Get("enable")->IsBool());
  EXPECT_TRUE(interface_.IsEnabled());
  EXPECT_THAT(interface_.GetInputTags(), ElementsAre("a", "enable"));
  EXPECT_THAT(interface_.GetOutputTags(), ElementsAre("y"));

  // A null "feedbacks" becomes one that holds only "enable"; a given "enable" is kept.
  ASSERT_TRUE(interface_.ParseConfig(R"({"inputs": {}, "outputs": {}, "feedbacks": null})").ok());
  EXPECT_TRUE(interface_.IsFeedback("enable"));
  ASSERT_TRUE(
      interface_.ParseConfig(R"({"inputs": {}, "outputs": {}, "feedbacks": {"enable": false}})")
          .ok());
  // The false given in the contract reaches IsEnabled, so the implicit default of true has not
  // overwritten it.
  EXPECT_FALSE(interface_.IsEnabled());
}

// One name in both lists makes a single port that answers as input and as output. The two defaults
// differ in type on purpose: a number packet of 3 proves that the input's value was kept and not
// "text".
TEST_F(PortContractTest, InOutPortTakesTheInputDefault) {
  ASSERT_TRUE(interface_.ParseConfig(R"({"inputs": {"io": 3}, "outputs": {"io": "text"}})").ok());
  EXPECT_TRUE(interface_.HasInput("io"));
  EXPECT_TRUE(interface_.HasOutput("io"));
  EXPECT_FALSE(interface_.IsFeedback("io"));
  const auto packet = interface_.Get("io");
  ASSERT_TRUE(packet->IsNumber());
  EXPECT_EQ(packet->AsNumber(), 3.0);
}

// The keys are pasted in before the closing brace, hence the leading comma in each non-empty row.
// In the last row both keys are present and "deferrable": false wins over "async": true. That row
// follows two true ones on the same interface, so it also shows the flag being set anew.
TEST_F(PortContractTest, AsynchronousFlag) {
  const struct {
    const char* keys;
    bool async;
  } cases[] = {
      {"", false},
      {R"(, "async": true)", true},
      {R"(, "deferrable": true)", true},
      {R"(, "deferrable": false, "async": true)", false},
  };
  for (const auto& c : cases) {
    const std::string contract = std::string(R"({"inputs": {}, "outputs": {})") + c.keys + "}";
    ASSERT_TRUE(interface_.ParseConfig(contract).ok()) << contract;
    EXPECT_EQ(interface_.IsAsync(), c.async) << contract;
  }
}

// A missing "async_ports" key and an empty list mean opposite things. Without the key the answer
// is true even for a name that is no port; with [] it is false for "a" and "y".
TEST_F(PortContractTest, AsyncPortListVersusNoKey) {
  ASSERT_TRUE(interface_.ParseConfig(R"({"inputs": {"a": 1}, "outputs": {"y": 0}})").ok());
  EXPECT_TRUE(interface_.IsAsyncPort("a"));
  EXPECT_TRUE(interface_.IsAsyncPort("not_a_port"));

  ASSERT_TRUE(
      interface_.ParseConfig(R"({"inputs": {"a": 1}, "outputs": {"y": 0}, "async_ports": []})")
          .ok());
  EXPECT_FALSE(interface_.IsAsyncPort("a"));
  EXPECT_FALSE(interface_.IsAsyncPort("y"));

  // "enable" is accepted in the list although this contract does not declare it, so the implicit
  // port must exist before the list is checked against the tags. With a list present, the unlisted
  // "a" is not asynchronous.
  ASSERT_TRUE(interface_
                  .ParseConfig(R"({"inputs": {"a": 1}, "outputs": {"y": 0},
                                   "async_ports": ["enable", "y"]})")
                  .ok());
  EXPECT_TRUE(interface_.IsAsyncPort("enable"));
  EXPECT_TRUE(interface_.IsAsyncPort("y"));
  EXPECT_FALSE(interface_.IsAsyncPort("a"));
}

// Strict JSON allows neither comments nor trailing commas, but contracts may use both, so the
// parser settings must stay lenient.
TEST_F(PortContractTest, CommentsAndTrailingCommasAreAccepted) {
  EXPECT_TRUE(interface_
                  .ParseConfig(R"({
                    // frame skip style
                    "inputs": {"interval": 0, "reset": false,},
                    "outputs": {"allow": true},
                  })")
                  .ok());
  EXPECT_TRUE(interface_.HasInput("reset"));
}

// The second contract names neither "a" nor "async", so both can only be gone if parsing starts
// from a clean state and does not merge.
TEST_F(PortContractTest, ParseReplacesThePreviousPorts) {
  ASSERT_TRUE(interface_.ParseConfig(R"({"inputs": {"a": 1}, "outputs": {}, "async": true})").ok());
  ASSERT_TRUE(interface_.ParseConfig(R"({"inputs": {"b": 1}, "outputs": {}})").ok());
  EXPECT_FALSE(interface_.HasInput("a"));
  EXPECT_FALSE(interface_.IsAsync());
}

// One row: the object text and the description it must give. The mask bits follow from the rows:
// nothing known gives 7, a known shape gives 6, shape and format give 4, and all three give 0. So
// shape is bit 1, format bit 2 and layout bit 4.
struct DescCase {
  const char* what;
  const char* json;
  Shape shape;
  MemoryFormat format;
  MemoryLayout layout;
  uint32_t mask;
  bool usm;
};

// Several rows pin down fallbacks. A "shape" that is not a list is passed over for "height" and
// "width", in that order. "width" alone makes the one-dimensional shape {5} and still clears the
// shape bit. An unrecognised name, such as "HW" where "hw" is known, is no error but leaves its
// bit set. When both are given, "usm" overrides "universal_shared".
TEST(MemoryDescTest, KeysAndMask) {
  const DescCase cases[] = {
      {"empty", "{}", {}, MemoryFormat::kUnknown, MemoryLayout::kUnknown, 7, false},
      {"shape and float",
       R"({"shape": [8], "format": "float"})",
       {8},
       MemoryFormat::kFloat32,
       MemoryLayout::kUnknown,
       4,
       false},
      {"height and width",
       R"({"height": 720, "width": 1280})",
       {720, 1280},
       MemoryFormat::kUnknown,
       MemoryLayout::kUnknown,
       6,
       false},
      {"shape not a list",
       R"({"shape": 3, "height": 720, "width": 1280})",
       {720, 1280},
       MemoryFormat::kUnknown,
       MemoryLayout::kUnknown,
       6,
       false},
      {"width only",
       R"({"width": 5})",
       {5},
       MemoryFormat::kUnknown,
       MemoryLayout::kUnknown,
       6,
       false},
      {"all fixed",
       R"({"shape": [1, 3], "format": "nv12", "layout": "hw"})",
       {1, 3},
       MemoryFormat::kNv12,
       MemoryLayout::kHw,
       0,
       false},
      {"unknown names",
       R"({"format": "Y", "layout": "HW"})",
       {},
       MemoryFormat::kUnknown,
       MemoryLayout::kUnknown,
       7,
       false},
      {"universal_shared",
       R"({"universal_shared": true})",
       {},
       MemoryFormat::kUnknown,
       MemoryLayout::kUnknown,
       7,
       true},
      {"usm decides",
       R"({"universal_shared": true, "usm": false})",
       {},
       MemoryFormat::kUnknown,
       MemoryLayout::kUnknown,
       7,
       false},
  };
  for (const DescCase& c : cases) {
    StatusOr<Json::Value> json = ParseJson(c.json);
    // ASSERT ends the test here because the value is dereferenced next, which needs a successful
    // result.
    ASSERT_TRUE(json.ok()) << c.what;
    StatusOr<MemoryDesc> desc = ReadMemoryDesc(*json);
    ASSERT_TRUE(desc.ok()) << c.what;
    EXPECT_EQ(desc->shape, c.shape) << c.what;
    EXPECT_EQ(desc->format, c.format) << c.what;
    EXPECT_EQ(desc->layout, c.layout) << c.what;
    EXPECT_EQ(desc->mutable_mask, c.mask) << c.what;
    EXPECT_EQ(desc->usm, c.usm) << c.what;
  }
}

TEST(MemoryDescTest, FlagsDefaultsAndObjectPacket) {
  // An empty object shows the defaults, and they differ: accessable is on and pinned_memory is
  // off. The second object flips both, so neither check can pass by default.
  StatusOr<MemoryDesc> plain = ReadMemoryDesc(*ParseJson("{}"));
  EXPECT_TRUE(plain->accessable);
  EXPECT_FALSE(plain->pinned_memory);
  StatusOr<MemoryDesc> flags =
      ReadMemoryDesc(*ParseJson(R"({"accessable": false, "pinned_memory": true})"));
  EXPECT_FALSE(flags->accessable);
  EXPECT_TRUE(flags->pinned_memory);

  // Shape, format and layout are all given, so the mask of the packet's object is 0. The text form
  // shows the shape and the format but not the layout.
  StatusOr<std::shared_ptr<DataPacket>> packet =
      MakeObjectPacket(*ParseJson(R"({"shape": [2, 3], "format": "rgba", "layout": "hw"})"));
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ((*packet)->ToString(), "<Object([2,3]:rgba)>");
  EXPECT_EQ((*packet)->GetObject()->mutable_mask, 0u);
}

TEST(MemoryDescTest, DimensionMustBeUnsigned32) {
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  // These are the ways to miss the range: negative, fractional, 4294967296 (one more than 32 bits
  // hold) and not a number. The last goes through "height", so the check covers that path as well
  // as the list.
  for (const char* json : {R"({"shape": [-1]})", R"({"shape": [1.5]})",
                           R"({"shape": [4294967296]})", R"({"height": "x"})"}) {
    EXPECT_EQ(ReadMemoryDesc(*ParseJson(json)).status().code(), -2) << json;
  }
  EXPECT_THAT(capture.lines(),
              Contains("[varkon][warning] INVALID_CONFIGURATION: A memory "
                       "dimension must be an unsigned 32-bit integer, but got -1."));
  // 4294967295 is the largest 32-bit value and must still pass, which fixes the upper bound
  // exactly.
  EXPECT_TRUE(ReadMemoryDesc(*ParseJson(R"({"shape": [4294967295]})")).ok());
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
