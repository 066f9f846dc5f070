// The kernel flag string: what each item becomes, the items that are refused, and the integer
// reader.
#include "program/kernel_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

// A malformed expectation is reported with the reader's error text, but the test goes on.
Json::Value Parse(const std::string& json) {
  Json::Value value;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &value, &errors)) << errors;
  return value;
}

// One row: the flag string, the object it should give and the warnings it should cause.
struct FlagCase {
  const char* name;
  const char* flags;
  // The object the string gives, as JSON; numbers are doubles, so 8 stands for 8.0.
  const char* parsed;
  // How many items were refused with the warning.
  int unparsed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class KernelFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(KernelFlagsTest, ParsesToTheExpectedObject) {
  const FlagCase& c = GetParam();
  testing::LogCapture log;
  // The log level outlives the test, so it is saved here and put back straight after the parse.
  const int32_t level = GetLogLevel();
  SetLogLevel(kLogTrace);
  const Json::Value flags = ParseKernelFlags(c.flags);
  SetLogLevel(level);
  const Json::Value expected = Parse(c.parsed);
  EXPECT_EQ(flags, expected) << flags.toStyledString();
  for (const std::string& key : expected.getMemberNames()) {
    // Names the key whose kind differs, such as text "0.0" against the number 0.0. Since flags is
    // const, a missing key reads as null here instead of being inserted.
    EXPECT_EQ(flags[key].type(), expected[key].type()) << key;
  }
  EXPECT_EQ(static_cast<int>(log.Matching("Unparsed flag: ").size()), c.unparsed);
}

// Shared by two cases, so that the string with blanks must give exactly what the compact one
// gives. The numbers carry a decimal point because jsoncpp tells integers from doubles when
// comparing, and the parser stores doubles.
constexpr const char* kPixelDiffObject =
    R"({"KNAME":"pixel_diff","GB_TILE_X":8.0,"GB_TILE_Y":8.0,"EPS":10000.0,"LC_TILE_X":1.0,
        "LC_TILE_Y":1.0,"LC_TILE_Z":1.0,"GB_TILE_Z":1.0})";

// The refused items differ in their piece count: "a=b=c" splits into three pieces and the empty
// item between ";;" into none. "A=" splits into one piece, so it takes the bare-key path and gives
// true. For "A=1;A=x;A=3" the member is assigned 1.0, then "x", then 3.0, which shows that a later
// value may also change the kind.
INSTANTIATE_TEST_SUITE_P(
    Strings, KernelFlagsTest,
    ::testing::Values(
        FlagCase{"EmbeddedProgram",
                 "KNAME=pixel_diff;GB_TILE_X=8;GB_TILE_Y=8;EPS=1e4;LC_TILE_X=1;LC_TILE_Y=1;"
                 "LC_TILE_Z=1;GB_TILE_Z=1",
                 kPixelDiffObject, 0},
        FlagCase{"BlanksAnywhereAreDropped",
                 " KNAME = pixel_diff ; GB_TILE_X = 8 ;\tGB_TILE_Y=8; EPS= 1e4 ;LC_TILE_X =1;"
                 "LC_TILE_Y=1 ;\nLC_TILE_Z = 1; GB_TILE_Z = 1 ",
                 kPixelDiffObject, 0},
        FlagCase{"ExactZeroIsANumber", "A=0", R"({"A":0.0})", 0},
        FlagCase{"ZeroWithDecimalsStaysText", "A=0.0", R"({"A":"0.0"})", 0},
        FlagCase{"TextStaysText", "A=abc", R"({"A":"abc"})", 0},
        FlagCase{"LeadingDigitsReadAsANumber", "A=12abc", R"({"A":12.0})", 0},
        FlagCase{"NegativeNumber", "A=-2.5", R"({"A":-2.5})", 0},
        FlagCase{"BareKeyIsTrue", "A", R"({"A":true})", 0},
        FlagCase{"TrailingEqualsIsABareKey", "A=", R"({"A":true})", 0},
        FlagCase{"TwoEqualsAreRefused", "a=b=c;B=1", R"({"B":1.0})", 1},
        FlagCase{"EmptyItemIsRefused", "A=1;;B=2", R"({"A":1.0,"B":2.0})", 1},
        FlagCase{"TrailingSeparatorAddsNoItem", "A=1;", R"({"A":1.0})", 0},
        FlagCase{"LastValueOfAKeyWins", "A=1;A=x;A=3", R"({"A":3.0})", 0},
        FlagCase{"EmptyStringIsAnEmptyObject", "", R"({})", 0},
        FlagCase{"OnlyBlanksIsAnEmptyObject", "  \t ", R"({})", 0}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; });

// Goes through the real parser, so the reader meets the kinds that flag strings produce: doubles,
// true and text.
TEST(GetIntFlagTest, ReadsNumbersAndBooleansAndGivesZeroOtherwise) {
  const Json::Value flags =
      ParseKernelFlags("KSIZE=9;F=9.7;N=-9.7;B;T=abc;BIG=1e12;SMALL=-1e12;GB_TILE_X=8");
  // F and N show truncation toward zero: -9.7 gives -9, where rounding down would give -10. BIG
  // and SMALL lie outside the 32-bit range and stop at its ends. T is text and GB_TILE_Z is not in
  // the string, so both read as 0.
  struct {
    const char* key;
    int32_t value;
  } const cases[] = {{"KSIZE", 9},    {"F", 9},         {"N", -9},          {"B", 1},
                     {"T", 0},        {"GB_TILE_Z", 0}, {"BIG", INT32_MAX}, {"SMALL", INT32_MIN},
                     {"GB_TILE_X", 8}};
  for (const auto& c : cases) EXPECT_EQ(GetIntFlag(flags, c.key), c.value) << c.key;
  // A default Json::Value is null, not an object, and is answered before any lookup.
  EXPECT_EQ(GetIntFlag(Json::Value(), "KSIZE"), 0);
}

}  // namespace
}  // namespace varkon
