/*
 * Exercises ParseJson on accepted extensions, broken text and text placed against an unreadable
 * page, and checks the reader settings directly. A refusal is checked both by its status code, -2,
 * and by the warning it logs, so the LogCapture has to exist before the parse.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/guarded_text.h"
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
  // Trailing commas stand in both the inner and the outer object, and the nested value must still
  // be reachable.
  const auto value = ParseJson(R"({"a": {"b": "c",},})");
  EXPECT_EQ((*value)["a"]["b"].asString(), "c");
}

TEST(ParseJsonTest, EmptyOrBrokenTextIsInvalidConfiguration) {
  for (const char* text : {"", "{", "{\"a\": }", "[1 2]"}) {
    // A fresh capture for each text makes the count of one line apply to that text alone.
    testing::LogCapture capture;
    const auto value = ParseJson(text);
    EXPECT_EQ(value.status().code(), -2) << text;
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_THAT(
        capture.lines()[0],
        StartsWith("[varkon][warning] INVALID_CONFIGURATION: Failed to parse JSON stream: "));
  }
}

// Faults of the reader that must come back as a refusal, not end the process or read
// outside the text: each text ends right at an unreadable page.
TEST(ParseJsonTest, HostileTextIsInvalidConfiguration) {
  // The last text closes all its brackets and is well-formed, so its depth alone causes the
  // refusal.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"\r", "Failed to parse JSON stream: "},
      {"{\"a\": 1", "Failed to parse JSON stream: "},
      {std::string(1000, '['), "Failed to parse JSON stream: Exceeded stackLimit"},
      {"{\"meta\": " + std::string(2000, '[') + std::string(2000, ']') + "}",
       "Failed to parse JSON stream: Exceeded stackLimit"},
  };
  for (const auto& c : cases) {
    // The parser gets the guarded view, not c.text, whose own terminating NUL would hide a read
    // one byte past the end.
    const testing::GuardedText text(c.text);
    testing::LogCapture capture;
    const auto value = ParseJson(text.view());
    EXPECT_EQ(value.status().code(), -2) << c.text.substr(0, 20);
    EXPECT_THAT(capture.Matching(c.error), ::testing::SizeIs(1)) << c.text.substr(0, 20);
  }
}

TEST(ConfigureJsonReaderTest, Settings) {
  Json::CharReaderBuilder builder;
  // Starts from the opposite value, so the true expected below can come only from
  // ConfigureJsonReader.
  builder["allowComments"] = false;
  ConfigureJsonReader(builder);
  EXPECT_FALSE(builder["collectComments"].asBool());
  EXPECT_TRUE(builder["allowComments"].asBool());
  EXPECT_TRUE(builder["allowTrailingCommas"].asBool());
}

}  // namespace
}  // namespace varkon
