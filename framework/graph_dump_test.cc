/*
 * Tests the text forms of a graph at three levels: the words of a single property record, the
 * Graphviz text of a loaded graph, and the lines logged while a configuration is opened. The
 * Graphviz test reads its input and expected output from disk, the others carry theirs inline. Two
 * tests change the global log level and set it back to info afterwards.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/compute_graph.h"
#include "framework/graph_dump.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;

// Without the environment variable the path is relative to the working directory. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadTestData(const std::string& name) {
  const char* root = std::getenv("VARKON_TEST_SOURCE_DIR");
  std::ifstream file(std::filesystem::path(root != nullptr ? root : ".") / "framework" /
                     "testdata" / name);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(GraphDumpTest, PropertyText) {
  const struct {
    CalcProperty property;
    const char* text;
  } cases[] = {
      {CalcProperty{}, R"(color=black,shape=rect,style="rounded")"},
      {CalcProperty{.color = 9, .shape = 3, .style = 0}, R"(color=unknown,shape=diamond,style="")"},
      {CalcProperty{
           .color = 6, .shape = 7, .style = CalcProperty::kFilled | CalcProperty::kRounded},
       R"(color=cyan,shape=unknown,style="filled,rounded")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PropertyText(c.property), c.text);
    EXPECT_EQ(fmt::format("{}", c.property), c.text);
  }
  // All three wrappers hold a uint32_t; their distinct types select the formatter. Style 0x90 has
  // two bits set and gives two words.
  EXPECT_EQ(fmt::format("{}|{}|{}", PropertyColor{2}, PropertyShape{0}, PropertyStyle{0x90}),
            "red|circle|dashed,bold");
}

// A cycle beside a nested subgraph: the report marks the cycle, and the whole text is
// checked against the golden file.
TEST(GraphDumpTest, GraphvizOfCycleFixtureMatchesGolden) {
  SetLogLevel(kLogWarn);
  ComputeGraph graph(false);
  // Opening reports the cycle as -2, yet the graph keeps enough to be drawn afterwards.
  EXPECT_EQ(graph.OpenFromConfig(ReadTestData("graphviz_cycle.json")).code(), -2);
  SetLogLevel(kLogInfo);
  const std::string golden = ReadTestData("graphviz_cycle.dot");
  // A missing golden file reads as empty, so this stops with a clear failure before the
  // comparison.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(graph.toGraphviz(), golden);
}

// The input has 120 characters and the logged line keeps 99. The integer version 2 is shown
// without quotes, and a precedes b because of the flow.
TEST(GraphDumpTest, DescriptionLines) {
  const std::string config = R"({"tag": "desc", "version": 2, "flow": [
      {"from": "a", "to": "b", "src": ["source"], "dst": ["result"]}],
    "calculators": [{"tag": "a", "type": "varkon::StringSourceCalculator"},
                    {"tag": "b", "type": "varkon::StringResultCalculator"}],
    "inputs": {"a:source": ")" +
                             std::string(120, 'x') + R"("}})";
  testing::LogCapture capture;
  // The level must be raised and the capture in place before opening, as the lines are logged
  // during OpenFromConfig.
  SetLogLevel(kLogDebug);
  ComputeGraph graph(false);
  ASSERT_TRUE(graph.OpenFromConfig(config).ok());
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.Matching("[varkon][info] "),
              ElementsAre("[varkon][info] Graph name: desc v2", "[varkon][info] Graph Inputs: ",
                          "[varkon][info]   a:source: " + std::string(99, 'x')));
  EXPECT_THAT(
      capture.Matching("[varkon][debug] Topological order"),
      ElementsAre("[varkon][debug] Topological order: "
                  "[a(varkon::StringSourceCalculator), b(varkon::StringResultCalculator)]"));
}

}  // namespace
}  // namespace varkon
