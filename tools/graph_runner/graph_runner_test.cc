// Runs varkon_graph_run as a user would and reads what it prints.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  // Stays -1 when the command could not be started or did not exit normally, which matches no exit
  // code the tests expect.
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

Outcome RunTool(const std::string& arguments) {
  Outcome outcome;
  // The arguments reach the shell as they are, so callers must quote paths and empty values
  // themselves.
  const std::string command = std::string("'") + VARKON_GRAPH_RUN + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) outcome.output.append(buffer, read);
  // pclose gives a wait status, not an exit code, and WEXITSTATUS has a meaning only after
  // WIFEXITED.
  const int status = pclose(pipe);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

// A configuration file that lives as long as the object.
class ConfigFile {
 public:
  // Objects with the same name in one process share a file, and the first to be destroyed removes
  // it, so names must differ while objects overlap.
  ConfigFile(const std::string& name, const std::string& text)
      // The process id keeps test programs of other build directories off this file.
      : path_(::testing::TempDir() + "graph_runner_" + std::to_string(getpid()) + "_" + name +
              ".json") {
    std::ofstream(path_) << text;
  }
  ~ConfigFile() { std::remove(path_.c_str()); }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Quoted for the shell that RunTool goes through; the path must not hold a single quote itself.
  std::string Quoted() const { return "'" + path_ + "'"; }

 private:
  std::string path_;
};

// calculators and flow are the insides of JSON arrays, objects joined by commas without the
// brackets, while inputs is a whole object. Nothing is checked here, which lets the cases build
// graphs that the tool must refuse.
std::string Graph(const std::string& calculators, const std::string& flow,
                  const std::string& inputs = "{}") {
  return R"({"tag": "g", "version": 2, "calculators": [)" + calculators + R"(], "flow": [)" + flow +
         R"(], "inputs": )" + inputs + "}";
}

struct RefusedCase {
  const char* name;
  std::string config;
  std::vector<std::string> reasons;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedConfigurationTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedConfigurationTest, PrintsTheReasonAndFails) {
  const RefusedCase& c = GetParam();
  const ConfigFile config(c.name, c.config);
  const Outcome outcome = RunTool(config.Quoted());
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  // The reasons are log lines, shown because the tool loads at warn level by default; the refusal
  // checked after them is the tool's own message.
  for (const std::string& reason : c.reasons) EXPECT_THAT(outcome.output, HasSubstr(reason));
  EXPECT_THAT(outcome.output, HasSubstr("was refused: INVALID_CONFIGURATION"));
}

const char kSource[] = R"({"tag": "a", "type": "varkon::NumberSourceCalculator"})";
const char kMux[] = R"({"tag": "b", "type": "varkon::NumberMuxCalculator"})";

// In the cycle case b feeds c and c feeds b, so neither can come first in a topological order.
// unknown_type expects two messages, one naming the type and one the tag. Preset keys read
// tag:port: a:source exists but gets a value that does not convert, while zz names no calculator
// of the graph.
INSTANTIATE_TEST_SUITE_P(
    GraphRunner, RefusedConfigurationTest,
    ::testing::Values(
        RefusedCase{"duplicated_tag",
                    Graph(std::string(kSource) + "," +
                              R"({"tag": "a", "type": "varkon::NumberResultCalculator"})",
                          ""),
                    {"Duplicated calculator tag found: a"}},
        RefusedCase{"unknown_flow_end",
                    Graph(kSource, R"({"from": "a", "to": "zz", "src": ["source"],
                                       "dst": ["result"]})"),
                    {"Can't find zz in the graph."}},
        RefusedCase{"unknown_type",
                    Graph(R"({"tag": "a", "type": "varkon::NoSuchCalculator"})", ""),
                    {"The calculator varkon::NoSuchCalculator is not registered!",
                     "a can not be properly initialized."}},
        RefusedCase{"cycle",
                    Graph(std::string(kMux) + "," +
                              R"({"tag": "c", "type": "varkon::NumberMuxCalculator"})",
                          R"({"from": "b", "to": "c", "src": ["y"], "dst": ["a"]},
                             {"from": "c", "to": "b", "src": ["y"], "dst": ["a"]})"),
                    {"The graph failed topological sorting, may exist a loop."}},
        RefusedCase{"preset_of_wrong_kind",
                    Graph(kSource, "", R"({"a:source": "ten"})"),
                    {"Preset a:source does not convert to the port's kind"}},
        RefusedCase{"preset_of_unknown_port",
                    Graph(kSource, "", R"({"zz:x": 1})"),
                    {"zz:x is not found in the graph"}},
        RefusedCase{
            "not_json", R"({"tag": "g", "calculators": [)", {"Failed to parse JSON stream"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// A sound graph prints its frame lines and nothing else: the warnings it gives while it opens
// and runs stay below the default level.
TEST(GraphRunnerTest, SoundGraphPrintsOnlyItsFrames) {
  const Outcome outcome = RunTool(std::string("'") + VARKON_EXAMPLE_GRAPH + "' --frames 3");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  std::istringstream lines(outcome.output);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  // Standard error is part of the output, so a single warning line would already make this count
  // 4.
  ASSERT_EQ(seen.size(), 3u) << outcome.output;
  EXPECT_THAT(seen[0], HasSubstr("frame 1: "));
  EXPECT_THAT(seen[0], HasSubstr("out:result=20"));
  EXPECT_THAT(seen[1], HasSubstr("frame 2: "));
  EXPECT_THAT(seen[1], HasSubstr("out:result=1"));
}

TEST(GraphRunnerTest, LogLevelHoldsThroughout) {
  const Outcome info =
      RunTool(std::string("'") + VARKON_EXAMPLE_GRAPH + "' --frames 1 --log-level 2");
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_THAT(info.output, AllOf(HasSubstr("[info] Graph name: flow_control v2"),
                                 HasSubstr("frame 1: "), HasSubstr("[info] Session Unloading")));

  // Tag a appears twice, as in the duplicated_tag case, where the reason shows by default. Level 4
  // hides that warning but not the refusal, which the tool prints without the log.
  const ConfigFile duplicated("quiet", Graph(kSource + std::string(",") + kSource, ""));
  const Outcome quiet = RunTool(duplicated.Quoted() + " --log-level 4");
  EXPECT_EQ(quiet.exit_code, 1) << quiet.output;
  EXPECT_THAT(quiet.output, Not(HasSubstr("Duplicated calculator tag")));
  EXPECT_THAT(quiet.output, HasSubstr("was refused: INVALID_CONFIGURATION"));
}

TEST(GraphRunnerTest, RefusesAnUnknownLogLevel) {
  // 5 is a number but above 4; the other three don't parse as an unsigned number. The quotes put
  // around the level keep the empty one as an argument of its own.
  for (const char* level : {"5", "-1", "warn", ""}) {
    const Outcome outcome =
        RunTool(std::string("'") + VARKON_EXAMPLE_GRAPH + "' --log-level '" + level + "'");
    EXPECT_EQ(outcome.exit_code, 2) << level;
    EXPECT_THAT(outcome.output, HasSubstr("usage: varkon_graph_run")) << level;
  }
}

}  // namespace
