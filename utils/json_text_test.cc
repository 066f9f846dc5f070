#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "utils/json_text.h"

namespace varkon {
namespace {

using ::testing::StartsWith;

TEST(ParseJsonTest, CommentsAndTrailingCommasAccepted) {
  const char* texts[] = {
      R"({"a": 1, "b": [1, 2,],})",
      "// leading comment\n{\"a\": 1 /* inline */}",
      R"([1, 2, 3])",
  };
  for (const char* text : texts) {
    const auto value = ParseJson(text);
    ASSERT_TRUE(value.ok()) << text;
  }
  const auto value = ParseJson(R"({"a": {"b": "c",},})");
  EXPECT_EQ((*value)["a"]["b"].asString(), "c");
}

TEST(ParseJsonTest, EmptyOrBrokenTextIsInvalidConfiguration) {
  for (const char* text : {"", "{", "{\"a\": }", "[1 2]"}) {
    testing::LogCapture capture;
    const auto value = ParseJson(text);
    EXPECT_EQ(value.status().code(), -2) << text;
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_THAT(
        capture.lines()[0],
        StartsWith("[varkon][warning] INVALID_CONFIGURATION: Failed to parse JSON stream: "));
  }
}

TEST(ConfigureJsonReaderTest, Settings) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  ConfigureJsonReader(builder);
  EXPECT_FALSE(builder["collectComments"].asBool());
  EXPECT_TRUE(builder["allowComments"].asBool());
  EXPECT_TRUE(builder["allowTrailingCommas"].asBool());
}

}  // namespace
}  // namespace varkon
