/*
 * Tests the loader by feeding it configurations as text and then looking at the node keys, order,
 * edges, tracks, colours, presets and log lines that result. The fixture holds one graph and a log
 * capture; tests that load several configurations make a new ComputeGraph for each, because a
 * failed load leaves its nodes behind. Refused configurations are expected to give status code -2,
 * and the logged message tells the reasons apart. The last test goes further and runs frames
 * through the nodes by hand.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/core/gate.h"
#include "framework/compute_graph.h"
#include "framework/status_code.h"
#include "logging/log.h"
#include "testing/guarded_text.h"
#include "testing/log_capture.h"
#include "utils/json_text.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Without the variable the path is relative to the current directory, so the tests then have to be
// started from the source root.
std::filesystem::path TestData() {
  const char* root = std::getenv("VARKON_TEST_SOURCE_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / "framework" / "testdata";
}

// A file that can't be opened gives an empty text and no error of its own.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A string is passed on raw, since writing it as JSON would put it in quotes. That lets a fixture
// hold text that is not valid JSON at all.
std::string Text(const Json::Value& value) {
  return value.isString() ? value.asString()
                          : Json::writeString(Json::StreamWriterBuilder(), value);
}

class ComputeGraphTest : public ::testing::Test {
 protected:
  // Failures are logged as warnings, so this level lets the captured lines through and keeps the
  // info dump of a loaded graph out.
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  Status Load(const std::string& config) { return graph_.OpenFromConfig(config); }
  std::vector<std::string> Names(const std::deque<CalculatorNode*>& nodes) {
    std::vector<std::string> names;
    for (const CalculatorNode* node : nodes) names.push_back(node->GetName());
    return names;
  }
  std::vector<std::string> Successors(const char* key) {
    return Names(graph_.Successors(graph_.GetNode(key)));
  }
  // Has no checks: the key and the tag must both exist in the loaded graph.
  DataPacket& Port(const char* key, const char* tag) {
    return *graph_.GetNode(key)->GetInterface()->Get(tag);
  }

  // Declared before the graph, so it is destroyed after it and still captures while the graph
  // closes.
  testing::LogCapture capture_;
  ComputeGraph graph_{false};
};

// The current directory for the scope of the object.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& path)
      : saved_(std::filesystem::current_path()) {
    // The old path is saved by the initialiser above before this changes it for the whole process.
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentPath() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// One file per failure message: {"code", "message", "config"}; a string config is passed
// as it stands, ending right at an unreadable page so that a read behind it faults. Subgraph files
// the configs name lie in "subgraphs/", relative to the fixtures. The invalid contract calculator
// is registered by the node test.
TEST_F(ComputeGraphTest, FixtureFailures) {
  // Made absolute before the current directory changes below; a relative path would afterwards be
  // looked up inside the fixtures themselves.
  const std::filesystem::path dir = std::filesystem::absolute(TestData() / "loader");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Skips the "subgraphs" directory, whose files are no fixtures.
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no fixed order, so sorting keeps the order of failures the same
  // between runs.
  std::sort(files.begin(), files.end());
  // An empty directory would otherwise let the test pass without checking a thing.
  ASSERT_FALSE(files.empty());
  const ScopedCurrentPath in_fixtures(dir);
  for (const auto& file : files) {
    StatusOr<Json::Value> fixture = ParseJson(ReadFile(file));
    ASSERT_TRUE(fixture.ok()) << file;
    const int32_t code = (*fixture)["code"].asInt();
    // This is the whole line a refused load leaves in the log: the level, the name of the code,
    // then the message.
    const std::string line =
        "[varkon][warning] " + StatusCodeName(code) + ": " + (*fixture)["message"].asString();
    const testing::GuardedText text(Text((*fixture)["config"]));
    // Without this, a line left by an earlier fixture could satisfy the check for this one.
    capture_.Clear();
    ComputeGraph graph(false);
    // These are expectations, not assertions, so one failing fixture does not hide the results of
    // the rest.
    EXPECT_EQ(graph.OpenFromConfig(text.view()).code(), code) << file;
    EXPECT_FALSE(capture_.Matching(line).empty()) << file << "\nwanted: " << line;
  }
}

TEST_F(ComputeGraphTest, EmptyGraphLoads) {
  // The object ends in a trailing comma, which the parser has to accept for this to load.
  ASSERT_TRUE(Load(R"({"tag": "empty", "version": 2, "calculators": [], "flow": [],})").ok());
  EXPECT_TRUE(graph_.vertices().empty());
  EXPECT_TRUE(graph_.GetOrder().empty());
  EXPECT_TRUE(graph_.graph_inputs().empty());
  EXPECT_TRUE(graph_.graph_outputs().empty());
  EXPECT_EQ(graph_.GetTag(), "empty");
  // The configuration has no "meta", and the loader puts an empty object in its place.
  EXPECT_TRUE(graph_.meta().isObject());
}

// A node key the loader does not read is named in a warning; the graph still loads.
TEST_F(ComputeGraphTest, UnknownNodeKeysWarn) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2, "flow": [],
    "calculators": [{"tag": "n", "type": "varkon::NumberSourceCalculator",
                     "inputs": {"source": 3}, "device": "l0"},
                    {"tag": "m", "type": "varkon::NumberSourceCalculator"}]})")
                  .ok());
  // Member names come in ascending order, so "device" is reported before "inputs" although it
  // stands after it in the text. Node m has only known keys and adds no line.
  EXPECT_THAT(capture_.Matching("which is not read"),
              ElementsAre("[varkon][warning] Node n has the key \"device\", which is not read "
                          "(only \"tag\", \"type\" and \"graph\" are)",
                          "[varkon][warning] Node n has the key \"inputs\", which is not read "
                          "(only \"tag\", \"type\" and \"graph\" are)"));
}

TEST_F(ComputeGraphTest, MissingKeysAreEachLogged) {
  EXPECT_EQ(Load(R"({"tag": "g"})").code(), -2);
  // Only "tag" is given, so the other three keys are missing and each gets a line, not just the
  // first.
  EXPECT_EQ(capture_.Matching("[varkon][error] Config missed '").size(), 3u);
}

// A flow is nonblock by its flag from version 2 on, and always below; a nonblock flow
// draws its edge green. Two async nodes may only be joined nonblock below version 2.
TEST_F(ComputeGraphTest, VersionDecidesNonblock) {
  // In the last case the version is the string "2.0" with its quotes. It is not a whole number, so
  // the version stays 0 and the flow is nonblock without a flag.
  const struct {
    const char* version;
    bool flag;
    bool green;
  } cases[] = {{"1", false, true},
               {"1", true, true},
               {"2", false, false},
               {"2", true, true},
               {"\"2.0\"", false, true}};
  for (const auto& c : cases) {
    ComputeGraph graph(false);
    // The format call needs doubled braces for the JSON's own; the single pairs take the version
    // and the flag.
    const std::string config = fmt::format(R"({{"tag": "g", "version": {},
      "calculators": [{{"tag": "a", "type": "varkon::ZeMemoryMuxCalculator"}},
                      {{"tag": "b", "type": "varkon::ZeMemoryMuxCalculator"}}],
      "flow": [{{"from": "a", "to": "b", "src": ["y"], "dst": ["a"], "nonblock": {}}}]}})",
                                           c.version, c.flag);
    const Status status = graph.OpenFromConfig(config);
    // Both nodes are async, so the flag makes the flow nonblock in version 2 and the load is
    // refused. There is no edge to look at.
    if (std::string(c.version) == "2" && c.flag) {
      EXPECT_EQ(status.code(), -2);
      continue;
    }
    ASSERT_TRUE(status.ok()) << c.version << c.flag;
    CalculatorNode* a = graph.GetNode("a");
    CalculatorNode* b = graph.GetNode("b");
    EXPECT_EQ(graph.EdgeProperty(a, b).color == CalcProperty::kGreen, c.green)
        << c.version << c.flag;
    // The first character tells the cases apart: 1 for version 1, and a quote for the string,
    // which reads as 0.
    EXPECT_EQ(graph.version(),
              std::string(c.version) == "2" ? 2u : (c.version[0] == '1' ? 1u : 0u));
  }
}

// An empty port list makes a flow that only orders its nodes. Node b is listed first, so the order
// a, b can come only from the edge. Node a has both keys, and "type" wins: its "graph" text names
// no file and would fail the load if it were read.
TEST_F(ComputeGraphTest, OrderingOnlyFlowAndTypeOverGraph) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "b", "type": "varkon::NumberResultCalculator"},
                    {"tag": "a", "type": "varkon::NumberSourceCalculator",
                     "graph": "not a file"}],
    "flow": [{"from": "a", "to": "b", "src": [], "dst": []}]})")
                  .ok());
  EXPECT_THAT(Names(graph_.GetOrder()), ElementsAre("a", "b"));
  EXPECT_THAT(Successors("a"), ElementsAre("b"));
  EXPECT_TRUE(graph_.subgraphs().empty());
  // Nothing was connected.
  EXPECT_EQ(graph_.graph_inputs(),
            (std::set<std::string>{"a:enable", "a:source", "b:enable", "b:result"}));
  // Both nodes keep their value outputs as graph ports, since the flow joined no port and so
  // erased none.
  EXPECT_EQ(graph_.graph_outputs(), (std::set<std::string>{"a:source", "b:result"}));
}

TEST_F(ComputeGraphTest, FrameGraphPortsOnlyOnFrameEndpoints) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "in", "type": "varkon::MediaSourceCalculator"},
                    {"tag": "mux", "type": "varkon::MemoryMuxCalculator"},
                    {"tag": "out", "type": "varkon::MediaDrainCalculator"}],
    "flow": [{"from": "in", "to": "mux", "src": ["source"], "dst": ["a"]},
             {"from": "mux", "to": "out", "src": ["y"], "dst": ["drain"]}]})")
                  .ok());
  // The frame port in:source is listed because its node is a media source, while mux:b is an open
  // frame port on an ordinary node and is left out. The "enable" ports are feedback ports, listed
  // here all the same.
  EXPECT_EQ(graph_.graph_inputs(), (std::set<std::string>{"in:enable", "in:source", "mux:enable",
                                                          "mux:select", "out:enable"}));
  EXPECT_EQ(graph_.graph_outputs(), (std::set<std::string>{"out:drain"}));
  EXPECT_NE(graph_.GetInput("in:source"), nullptr);
  EXPECT_NE(graph_.GetOutput("out:drain"), nullptr);
  EXPECT_NE(graph_.GetInput("mux:select"), nullptr);

  capture_.Clear();
  // The port exists on the node but is no graph input, so the lookup fails and the warning lists
  // the names that would work.
  EXPECT_EQ(graph_.GetInput("mux:b"), nullptr);
  EXPECT_THAT(capture_.Matching("No input name mux:b in (in:enable,in:source,mux:enable,"
                                "mux:select,out:enable)"),
              SizeIs(1));
  EXPECT_EQ(graph_.GetInput("mux:enable"), nullptr);  // a feedback port
  EXPECT_THAT(capture_.Matching("No input name mux:enable in ("), SizeIs(1));
  // Joined by a flow and a frame port of an ordinary node, so it is no graph output either.
  EXPECT_EQ(graph_.GetOutput("mux:y"), nullptr);
  EXPECT_THAT(capture_.Matching("No output name mux:y in (out:drain)"), SizeIs(1));
  // Of the five names, the three "enable" ports are feedback ports and drop out, which leaves
  // in:source and mux:select.
  EXPECT_EQ(graph_.GetInputs().size(), 2u);
  EXPECT_EQ(graph_.GetOutputs().size(), 1u);
}

// Capacity 1 (a direct link) only between two ports that both contracts leave out of
// their "async_ports" lists: the consumer then shares the producer's packet.
TEST_F(ComputeGraphTest, TrackCapacityByAsyncPorts) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "in", "type": "varkon::MediaSourceCalculator"},
                    {"tag": "out", "type": "varkon::MediaDrainCalculator"},
                    {"tag": "mux", "type": "varkon::MemoryMuxCalculator"},
                    {"tag": "n", "type": "varkon::NumberSourceCalculator"},
                    {"tag": "r", "type": "varkon::NumberResultCalculator"}],
    "flow": [{"from": "in", "to": "out", "src": ["source"], "dst": ["drain"]},
             {"from": "in", "to": "mux", "src": ["source"], "dst": ["a"]},
             {"from": "n", "to": "r", "src": ["source"], "dst": ["result"]}]})")
                  .ok());
  // The producers have to send before the consumers below receive, since no frame is run here to
  // do it in order.
  for (const char* key : {"in", "n"}) ASSERT_TRUE(graph_.GetNode(key)->GetInterface()->Send().ok());
  for (const char* key : {"out", "mux", "r"}) {
    ASSERT_TRUE(graph_.GetNode(key)->GetInterface()->Recv().ok());
  }
  EXPECT_EQ(&Port("out", "drain"), &Port("in", "source"));
  // The mux gets a packet of its own on this track, but it refers to the same object as the
  // source's packet.
  EXPECT_NE(&Port("mux", "a"), &Port("in", "source"));
  EXPECT_EQ(Port("mux", "a").object_value, Port("in", "source").object_value);
  // A track between value ports can have capacity 2 as well, and then the result node holds a
  // separate packet.
  EXPECT_NE(&Port("r", "result"), &Port("n", "source"));
}

// The flows close loops, k to gate to direct and back to k among them, and the graph loads only
// because some flows add no edge. The edges left are gate to m, gate to direct and direct to k.
TEST_F(ComputeGraphTest, FeedbackAndGateEdgeRules) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "m", "type": "varkon::NumberMuxCalculator"},
                    {"tag": "k", "type": "varkon::NumberMuxCalculator"},
                    {"tag": "gate", "type": "varkon::GateCalculator"},
                    {"tag": "direct", "type": "varkon::DirectGateCalculator"}],
    "flow": [{"from": "m", "to": "k", "src": ["y"], "dst": ["enable"]},
             {"from": "k", "to": "gate", "src": ["y"], "dst": ["allow"]},
             {"from": "gate", "to": "m", "src": ["allow"], "dst": ["enable"]},
             {"from": "gate", "to": "direct", "src": ["disallow"], "dst": ["allow"]},
             {"from": "direct", "to": "k", "src": ["allow"], "dst": ["select"]}]})")
                  .ok());
  EXPECT_THAT(Successors("m"), IsEmpty());                      // into a feedback port
  EXPECT_THAT(Successors("k"), IsEmpty());                      // into a plain gate
  EXPECT_THAT(Successors("gate"), ElementsAre("m", "direct"));  // gate into feedback orders
  EXPECT_THAT(Successors("direct"), ElementsAre("k"));          // a direct gate orders
  // Only gate has no edge coming in, so it leads; k has to wait for direct.
  EXPECT_THAT(Names(graph_.GetOrder()), ElementsAre("gate", "m", "direct", "k"));
}

TEST_F(ComputeGraphTest, SubgraphKeysAndPromotedPorts) {
  const std::string inner = R"({"tag": "inner", "version": 2,
    "calculators": [{"tag": "x", "type": "varkon::NumberSourceCalculator"},
                    {"tag": "r", "type": "varkon::NumberResultCalculator"}],
    "flow": [{"from": "x", "to": "r", "src": ["source"], "dst": ["result"]}]})";
  // The inner graph is an object inside the text of another, so this covers two levels of inline
  // subgraphs. The outer flow reaches into the first level by the key "sub/y", and the preset into
  // the second by "sub/in/x:source".
  const std::string config = R"({"tag": "g", "version": 2,
    "calculators": [
      {"tag": "sub", "graph": {"tag": "s", "version": 2,
        "calculators": [{"tag": "in", "graph": )" +
                             inner + R"(},
                        {"tag": "y", "type": "varkon::NumberResultCalculator"}],
        "flow": [{"from": "in/r", "to": "y", "src": ["result"], "dst": ["result"]}]}},
      {"tag": "b", "type": "varkon::NumberResultCalculator"}],
    "flow": [{"from": "sub/y", "to": "b", "src": ["result"], "dst": ["result"]}],
    "inputs": {"sub/in/x:source": 4}})";
  ASSERT_TRUE(Load(config).ok());
  CalculatorNode* x = graph_.GetNode("sub/in/x");
  ASSERT_NE(x, nullptr);
  // In a graph without a name of its own, keys and node names agree. The name was built while the
  // innermost graph loaded, from the full path given to it.
  EXPECT_EQ(x->GetName(), "sub/in/x");
  EXPECT_EQ(graph_.GetNode("sub/y")->GetName(), "sub/y");
  // This key is valid only inside the first subgraph; the outer graph knows the node under the
  // longer one.
  EXPECT_EQ(graph_.GetNode("in/x"), nullptr);
  EXPECT_THAT(Successors("sub/y"), ElementsAre("b"));
  EXPECT_THAT(Names(graph_.GetOrder()), ElementsAre("sub/in/x", "sub/in/r", "sub/y", "b"));
  EXPECT_FALSE(Names(graph_.GetOrder()).empty());
  // Each other output feeds a flow at some level: x feeds r, r feeds y across the first boundary,
  // and y feeds b across the second.
  EXPECT_EQ(graph_.graph_outputs(), (std::set<std::string>{"b:result"}));
  EXPECT_EQ(graph_.graph_inputs().count("sub/in/x:source"), 1u);
  // The inner load leaves this input joined, so it is never promoted, while x's open input passes
  // up through both levels.
  EXPECT_EQ(graph_.graph_inputs().count("sub/y:result"), 0u);
  EXPECT_EQ(graph_.GetInput("sub/in/x:source")->AsNumber(), 4);
  // Only direct subgraphs are listed; the inner one hangs below "sub", under its full name.
  ASSERT_EQ(graph_.subgraphs().size(), 1u);
  EXPECT_EQ(graph_.subgraphs()[0].first, "sub");
  EXPECT_EQ(graph_.subgraphs()[0].second->subgraphs()[0].first, "sub/in");
  EXPECT_EQ(graph_.subgraphs()[0].second->level(), 1);
  EXPECT_EQ(graph_.subgraphs()[0].second->subgraphs()[0].second->level(), 2);
}

TEST_F(ComputeGraphTest, SubgraphFromFile) {
  // The process id keeps test runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varkon_subgraph_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string inner = R"({"tag": "s", "version": 2, "flow": [],
    "calculators": [{"tag": "x", "type": "varkon::NumberSourceCalculator"}]})";
  // The path has a space on either side, which the loader must trim before it opens the file.
  const auto config = [](const std::string& path) {
    return R"({"tag": "g", "version": 2, "flow": [],
      "calculators": [{"tag": "sub", "graph": " )" +
           path + R"( "}]})";
  };
  const std::filesystem::path near = dir / "inner.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // load reads it.
  std::ofstream(near) << inner;
  // A path of 255 characters or more is never opened.
  std::filesystem::path far = dir;
  while (far.string().size() < 260) far /= std::string(40, 'd');
  // The long path is made to exist, so its length is the only reason left for the refusal.
  std::filesystem::create_directories(far);
  far /= "inner.json";
  std::ofstream(far) << inner;

  ASSERT_TRUE(Load(config(near.string())).ok());
  EXPECT_NE(graph_.GetNode("sub/x"), nullptr);
  // The first graph already holds nodes, so the second load gets its own.
  ComputeGraph other(false);
  EXPECT_EQ(other.OpenFromConfig(config(far.string())).code(), -2);
  EXPECT_FALSE(capture_.Matching("Can't find subgraph " + far.string()).empty());
  std::filesystem::remove_all(dir);
}

// One subgraph file may hold 1 MiB, and the files one configuration reads 16 MiB in all.
TEST_F(ComputeGraphTest, SubgraphFileSizesAreBounded) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varkon_sizes_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string graph = R"({"tag": "s", "version": 2, "flow": [], "calculators": []})";
  // Pads the graph with spaces, which JSON ignores, so the files differ in size alone. The size
  // must not be below the length of the graph text.
  const auto padded = [&](const char* name, size_t size) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path) << graph << std::string(size - graph.size(), ' ');
    return path.string();
  };
  const std::string limit = padded("limit.json", size_t{1} << 20);
  const std::string over = padded("over.json", (size_t{1} << 20) + 1);
  // Includes one file several times side by side under the tags s0, s1 and so on. That is no
  // self-inclusion, and each read counts its bytes again.
  const auto including = [](const std::string& path, int times) {
    std::string calculators;
    for (int i = 0; i < times; ++i) {
      calculators += fmt::format(R"({}{{"tag": "s{}", "graph": "{}"}})", i ? "," : "", i, path);
    }
    return R"({"tag": "g", "version": 2, "flow": [], "calculators": [)" + calculators + "]}";
  };
  // Sixteen reads of 1048576 bytes make 16777216, exactly the total allowed, and load; a
  // seventeenth passes it. The second case is one byte over the limit for a single file.
  const struct {
    std::string config;
    std::string message;  // empty: loads
  } cases[] = {
      {including(limit, 16), ""},
      {including(over, 1), "Subgraph file " + over + " is larger than 1048576 bytes"},
      {including(limit, 17),
       "Subgraph files read for the configuration pass 16777216 bytes in all at " + limit},
  };
  for (const auto& c : cases) {
    capture_.Clear();
    ComputeGraph graph(false);
    const Status status = graph.OpenFromConfig(c.config);
    if (c.message.empty()) {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      EXPECT_EQ(status.code(), -2);
      EXPECT_THAT(capture_.Matching("INVALID_CONFIGURATION: " + c.message), SizeIs(1));
    }
  }
  std::filesystem::remove_all(dir);
}

// Two flows may leave the same output. The successors are listed in the order of the flows.
TEST_F(ComputeGraphTest, FanOutAccepted) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "a", "type": "varkon::NumberSourceCalculator"},
                    {"tag": "b", "type": "varkon::NumberResultCalculator"},
                    {"tag": "c", "type": "varkon::NumberResultCalculator"}],
    "flow": [{"from": "a", "to": "b", "src": ["source"], "dst": ["result"]},
             {"from": "a", "to": "c", "src": ["source"], "dst": ["result"]}]})")
                  .ok());
  EXPECT_THAT(Successors("a"), ElementsAre("b", "c"));
}

TEST_F(ComputeGraphTest, PresetsInNameOrder) {
  const std::string base = R"({"tag": "g", "version": 2, "flow": [],
    "calculators": [{"tag": "a", "type": "varkon::NumberSourceCalculator"},
                    {"tag": "l", "type": "varkon::ListSourceCalculator"},
                    {"tag": "m", "type": "varkon::ListSourceCalculator"},
                    {"tag": "s", "type": "varkon::StringSourceCalculator"},
                    {"tag": "z", "type": "varkon::NumberSourceCalculator"},
                    {"tag": "g", "type": "varkon::GateCalculator"}],
    "inputs": )";
  // The 0 for g:allow converts to false, and the 7 for m:source is no array, so it is passed over
  // without failing the load.
  ASSERT_TRUE(Load(base + R"({"z:source": 5, "a:source": 3, "l:source": [1, 2.5],
      "m:source": 7, "s:source": "hi", "g:allow": 0}})")
                  .ok());
  EXPECT_EQ(Port("a", "source").AsNumber(), 3);
  EXPECT_EQ(Port("z", "source").AsNumber(), 5);
  EXPECT_EQ(Port("l", "source").AsList(), (std::vector<double>{1, 2.5}));
  EXPECT_TRUE(Port("m", "source").AsList().empty());  // not an array: unchanged
  EXPECT_EQ(Port("s", "source").ToString(), "hi");
  EXPECT_FALSE(Port("g", "allow").AsBool());

  // Presets are written in name order, a then b then z, and b names no node. So a keeps its 3,
  // while z is never reached and still reads 0, although it comes first in the text.
  ComputeGraph partial(false);
  EXPECT_EQ(
      partial.OpenFromConfig(base + R"({"z:source": 5, "a:source": 3, "b:source": 1}})").code(),
      -2);
  EXPECT_EQ(partial.GetNode("a")->GetInterface()->Get("source")->AsNumber(), 3);
  EXPECT_EQ(partial.GetNode("z")->GetInterface()->Get("source")->AsNumber(), 0);
}

TEST_F(ComputeGraphTest, CyclesAreReportedAndDrawn) {
  // The flows go into ordinary inputs of nodes that are no gates, so each adds an edge: a and b
  // form one cycle, and c feeds itself.
  EXPECT_EQ(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "a", "type": "varkon::NumberMuxCalculator"},
                    {"tag": "b", "type": "varkon::NumberMuxCalculator"},
                    {"tag": "c", "type": "varkon::NumberMuxCalculator"}],
    "flow": [{"from": "a", "to": "b", "src": ["y"], "dst": ["a"]},
             {"from": "b", "to": "a", "src": ["y"], "dst": ["a"]},
             {"from": "c", "to": "c", "src": ["y"], "dst": ["b"]}]})")
                .code(),
            -2);
  const auto cycles = capture_.Matching("[varkon][error] there's a cycle: [");
  EXPECT_THAT(cycles, ElementsAre("[varkon][error] there's a cycle: [c]",
                                  "[varkon][error] there's a cycle: [a,b]"));
  // Node c is alone in its component, so it turns red only through the separate check for a node
  // that is its own successor.
  for (const char* key : {"a", "b", "c"}) {
    const CalcProperty property = graph_.VertexProperty(graph_.GetNode(key));
    EXPECT_EQ(property.color, CalcProperty::kRed) << key;
    EXPECT_EQ(property.shape, CalcProperty::kDiamond) << key;
    // The marking reads the property, changes colour and shape and writes it back, so the style
    // survives.
    EXPECT_EQ(property.style, CalcProperty::kRounded) << key;
  }
  EXPECT_THAT(capture_.Matching("[varkon][warning] Paste graph strings below and use "), SizeIs(1));
}

TEST_F(ComputeGraphTest, AsyncNodesAndWhatFollowsThemAreColoured) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "in", "type": "varkon::MediaSourceCalculator"},
                    {"tag": "z", "type": "varkon::ZeMemoryMuxCalculator"},
                    {"tag": "out", "type": "varkon::MediaDrainCalculator"}],
    "flow": [{"from": "in", "to": "z", "src": ["source"], "dst": ["a"]},
             {"from": "z", "to": "out", "src": ["y"], "dst": ["drain"]}]})")
                  .ok());
  // The colouring follows edges downstream only, so the node ahead of the async one keeps its
  // black.
  EXPECT_EQ(graph_.VertexProperty(graph_.GetNode("in")).color, CalcProperty::kBlack);
  EXPECT_EQ(graph_.VertexProperty(graph_.GetNode("z")).color, CalcProperty::kCyan);
  EXPECT_EQ(graph_.VertexProperty(graph_.GetNode("out")).color, CalcProperty::kGreen);
}

// A node behind a closed clearing gate is bypassed and its value outputs read cleared.
TEST_F(ComputeGraphTest, ClosedGateClearsTheNodeBehindIt) {
  ASSERT_TRUE(Load(R"({"tag": "g", "version": 2,
    "calculators": [{"tag": "gate", "type": "varkon::GateCalculator"},
                    {"tag": "next", "type": "varkon::DirectGateCalculator"}],
    "flow": [{"from": "gate", "to": "next", "src": ["allow"], "dst": ["enable"]}],
    "inputs": {"gate:rule": "clear", "next:allow": false}})")
                  .ok());
  // All nodes are opened before the first gate is set up, in two passes over the order.
  for (CalculatorNode* node : graph_.GetOrder()) ASSERT_TRUE(node->OpenNode().ok());
  for (CalculatorNode* node : graph_.GetOrder()) ASSERT_TRUE(node->SetupGate(graph_).ok());
  EXPECT_TRUE(graph_.GetNode("next")->clear_on_bypass());
  RunOptions options;
  const auto frame = [&](bool allow) {
    *Port("gate", "allow").bool_value = allow;
    // The order puts the gate first, so its output is written before the node behind it is
    // prepared and asked whether it is ready.
    for (CalculatorNode* node : graph_.GetOrder()) {
      ASSERT_TRUE(node->PrepareToRun().ok());
      ASSERT_TRUE(node->IsReady() ? node->ProcessNode(options).ok() : node->Bypass().ok());
    }
  };
  frame(true);
  // The preset holds next:allow at false, so when the node runs its "disallow" output is true.
  EXPECT_TRUE(Port("next", "disallow").AsBool());
  frame(false);
  EXPECT_EQ(graph_.GetNode("next")->state(), NodeState::kIdle);
  // The node's own input has not changed, so running it would give true again. False shows that
  // the bypass cleared the output.
  EXPECT_FALSE(Port("next", "disallow").AsBool());
  // Opening the gate again must bring the value back, so the clearing lasts only while the gate is
  // closed.
  frame(true);
  EXPECT_TRUE(Port("next", "disallow").AsBool());
}

}  // namespace
}  // namespace varkon
