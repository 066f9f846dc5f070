/*
 * Builds a graph of calculator nodes from a JSON configuration and answers lookups of its nodes
 * and ports by name. A load turns the entries into nodes and merged subgraphs, joins ports along
 * the flows, makes the ports left over the graph's inputs and outputs, then sorts the nodes and
 * writes the presets. Inserting entries fills the sets of unconnected ports and inserting flows
 * erases from them, so the flows have to come after the entries. A subgraph takes the same path
 * recursively in a graph of its own, and one LoadState passes through all levels, so the limits
 * hold for the load as a whole.
 */
#include "framework/compute_graph.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/graph_algorithms.h"
#include "framework/graph_config_keys.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "framework/track.h"
#include "logging/log.h"
#include "utils/json_text.h"
#include "utils/split_string.h"

namespace varkon {

namespace {

constexpr const char* kGraphvizViewer = "https://dreampuf.github.io/GraphvizOnline";
// Longer texts are never taken as subgraph file paths.
constexpr size_t kMaxSubgraphPath = 255;
// Bounds of one load, the graph and its subgraphs together, far above any real feature:
// subgraphs that include others can otherwise multiply a few small files into millions
// of nodes.
constexpr size_t kMaxEntries = 4096;  // calculator and subgraph entries
// The outermost graph is at depth 0, so a chain of 32 nested subgraphs loads and the 33rd is
// refused.
constexpr size_t kMaxSubgraphDepth = 32;
constexpr size_t kMaxSubgraphFiles = 256;  // reads, a file read twice counting twice
constexpr size_t kMaxSubgraphFileBytes = size_t{1} << 20;
constexpr size_t kMaxSubgraphFileBytesTotal = size_t{16} << 20;
// A refused graph may hold exponentially many cycles; the first few show the mistake.
constexpr size_t kMaxReportedCycles = 10;

std::string StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value);
}

// Strips spaces but not tabs or newlines. A text of spaces alone becomes empty, which
// insertSubgraph then takes for a file path and refuses.
std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The file's text, cut short once it passes `limit` bytes; nothing when the text does not
// name a readable file. The size a file reports is not trusted: some that never end report 0.
std::optional<std::string> ReadSubgraphFile(const std::string& path, size_t limit) {
  std::error_code error;
  // A path of exactly 255 bytes is refused too, so the longest one opened has 254. With the error
  // code passed in, a path that can't be examined counts as no file instead of throwing.
  if (path.size() >= kMaxSubgraphPath || !std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  // The test comes before the read, so the text can pass the limit by up to one chunk, and that
  // excess tells the caller the file is too large. With a limit of 1048576, a file of just that
  // size fills 256 chunks, the next read adds nothing, and the file is accepted.
  while (text.size() <= limit && file) {
    file.read(chunk, sizeof chunk);
    // The last, short read sets the stream's fail state but still delivers bytes, so they are
    // appended by count before the loop looks at the stream again.
    text.append(chunk, static_cast<size_t>(file.gcount()));
  }
  return text;
}

// Writes a preset into the packet's shared value; false when the JSON value does not
// convert to the packet's kind.
bool WritePreset(DataPacket& packet, const Json::Value& value) {
  // The packet's kind decides the conversion, not the JSON type: a 0 preset on a bool packet
  // writes false, while a string on a number packet is refused.
  switch (packet.type()) {
    case DataType::kBool:
      if (!value.isConvertibleTo(Json::booleanValue)) return false;
      *packet.bool_value = value.asBool();
      return true;
    case DataType::kNumber:
      if (!value.isConvertibleTo(Json::realValue)) return false;
      *packet.number_value = value.asDouble();
      return true;
    case DataType::kString:
      if (!value.isConvertibleTo(Json::stringValue)) return false;
      *packet.string_value = value.asString();
      return true;
    case DataType::kList:
      // Anything but an array leaves the list as it is.
      if (!value.isArray()) return true;
      // All elements are checked before the list is cleared, so a refused preset such as [1, "a"]
      // leaves the old values in place.
      for (const Json::Value& element : value) {
        if (!element.isConvertibleTo(Json::realValue)) return false;
      }
      packet.list_value->clear();
      for (const Json::Value& element : value) packet.list_value->push_back(element.asDouble());
      return true;
    // An object packet takes no value from JSON; the preset is ignored and the load goes on.
    case DataType::kObject:
      return true;
  }
  return true;
}

}  // namespace

// The counts of entries, reads and bytes only grow during a load, while depth and files rise and
// fall with the recursion. One file may therefore be included twice side by side, but not inside
// itself.
struct ComputeGraph::LoadState {
  size_t entries = 0;
  size_t depth = 0;
  size_t files_read = 0;
  size_t file_bytes = 0;
  std::vector<std::filesystem::path> files;  // being loaded, outermost first
};

ComputeGraph::ComputeGraph(bool nested) : nested_(nested) {}

// The name has to be set before loading, because FullName puts it in front of each node's name.
ComputeGraph::ComputeGraph(bool nested, std::string_view name) : nested_(nested) {
  set_name(std::string(name));
}

ComputeGraph::~ComputeGraph() { Close(); }

// The index and the order hold plain pointers to the nodes, so they are emptied before Clear
// destroys what they point to. The port names stay, but lookups by them find no node and come back
// empty.
Status ComputeGraph::Close() {
  node_index_.clear();
  entry_tags_.clear();
  order_.clear();
  Clear();
  VARKON_LOG(kLogTrace, "ComputeGraph Closed");
  return Status();
}

bool ComputeGraph::checkTags(const Json::Value& config) const { return HasGraphConfigKeys(config); }

// Settles the shape of a flow before insertFlow reads it without further type checks. The first
// loop doesn't stop at a missing key, so one pass logs each of them.
bool ComputeGraph::checkFlowTags(const Json::Value& flow) const {
  bool ok = true;
  for (const char* key : {"from", "to", "src", "dst"}) {
    if (!flow.isObject() || !flow.isMember(key)) {
      VARKON_LOG(kLogError, "Config missed '{}'", key);
      ok = false;
    }
  }
  if (!ok) return false;
  if (!flow["from"].isString() || !flow["to"].isString()) return false;
  for (const char* key : {"src", "dst"}) {
    if (!flow[key].isArray()) return false;
    for (const Json::Value& port : flow[key]) {
      if (!port.isString()) return false;
    }
  }
  // Numbers and booleans convert, so 1 is a valid flag, but the string "true" is refused.
  return !flow.isMember("nonblock") || flow["nonblock"].isConvertibleTo(Json::booleanValue);
}

Status ComputeGraph::OpenFromConfig(std::string_view text) {
  // Each call starts its counts at zero; the limits apply to one load, not to the graph's
  // lifetime.
  LoadState load;
  return openWithin(text, load);
}

// Loads one level, for OpenFromConfig and, through insertSubgraph, for each nested graph. A
// subgraph is thus sorted and has its own presets written before its parent goes on, and a
// parent's preset for the same port is written later and wins.
Status ComputeGraph::openWithin(std::string_view text, LoadState& load) {
  StatusOr<Json::Value> parsed = ParseJson(text);
  if (!parsed.ok()) return parsed.status();
  const Json::Value& config = *parsed;
  if (!checkTags(config)) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("missing tags in the config");
  }
  tag_ = config["tag"].asString();
  const Json::Value& version = config["version"];
  // Must come before the entries and flows, which compare and read version_. A version that is not
  // a whole number, such as the string "2.0", leaves version_ as it was, 0 in a new graph; -1 is
  // whole but out of range and refused.
  if (version.isIntegral()) {
    if (!version.isUInt()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Graph version {} is out of range",
                                                           StyledJson(version));
    }
    version_ = version.asUInt();
  }
  graph_inputs_.clear();
  graph_outputs_.clear();
  unconnected_inputs_.clear();
  unconnected_outputs_.clear();

  // Counted before any is made, so that a refusal costs nothing.
  load.entries += config["calculators"].size();
  // The count runs across levels: 4000 entries outside and 97 in a subgraph make 4097, and the
  // load stops at the subgraph.
  if (load.entries > kMaxEntries) {
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "The configuration holds more than {} calculators and subgraphs", kMaxEntries);
  }
  for (const Json::Value& entry : config["calculators"]) {
    // A number is accepted as a tag and becomes its text, so 5 names the node "5".
    if (!entry.isObject() || !entry.isMember("tag") ||
        !entry["tag"].isConvertibleTo(Json::stringValue)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "one of calculator definition missed tag");
    }
    const std::string tag = entry["tag"].asString();
    // A key the loader does not read would be ignored without a word ("inputs" belongs to
    // the graph, as "{tag}:{port}").
    for (const std::string& key : entry.getMemberNames()) {
      if (key != "tag" && key != "type" && key != "graph") {
        VARKON_LOG(kLogWarn,
                   "Node {} has the key \"{}\", which is not read (only \"tag\", "
                   "\"type\" and \"graph\" are)",
                   tag, key);
      }
    }
    // Port names are "key:tag", so such a node's ports could never be found.
    if (tag.find(':') != std::string::npos) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Calculator tag {} contains ':', which separates a node from its port", tag);
    }
    const Json::Value& type = entry["type"];
    const Json::Value& graph = entry["graph"];
    // The membership test matters because a missing key reads as null, and null converts to an
    // empty string. When both keys are present, "type" wins and "graph" is not looked at.
    if (entry.isMember("type") && type.isConvertibleTo(Json::stringValue)) {
      VARKON_RETURN_IF_ERROR(insertNode(tag, type.asString()));
    } else if (graph.isObject()) {
      // The object is written back to text, so inline and file subgraphs share one loading path.
      VARKON_RETURN_IF_ERROR(insertSubgraph(tag, StyledJson(graph), load));
    } else if (graph.isString()) {
      VARKON_RETURN_IF_ERROR(insertSubgraph(tag, TrimSpaces(graph.asString()), load));
    } else {
      return MakeStatus<StatusCode::kInvalidConfiguration>("node {} definition missed type", tag);
    }
  }

  for (const Json::Value& flow : config["flow"]) {
    if (!checkFlowTags(flow)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("A flow definition is incorrect.\n{}",
                                                           StyledJson(flow));
    }
    for (const char* end : {"from", "to"}) {
      const std::string key = flow[end].asString();
      // insertFlow uses both nodes without a null check. A subgraph's own tag is no node key, so a
      // flow must name a node inside it, such as "sub/y" and not "sub".
      if (GetNode(key) == nullptr) {
        return MakeStatus<StatusCode::kInvalidConfiguration>("Can't find {} in the graph.", key);
      }
    }
    // Ports pair up by position, src[i] with dst[i], so the two lists must be equally long. Both
    // may be empty.
    if (flow["dst"].size() != flow["src"].size()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "In flow {}->{} port number mismatches", flow["from"].asString(), flow["to"].asString());
    }
    VARKON_RETURN_IF_ERROR(insertFlow(flow));
  }

  // What no flow has joined becomes a graph port: key "sub/x" with port "source" gives
  // "sub/x:source". In a subgraph, these are the names the parent promotes.
  for (const auto& [key, tags] : unconnected_inputs_) {
    for (const std::string& tag : tags) graph_inputs_.insert(fmt::format("{}:{}", key, tag));
  }
  for (const auto& [key, tags] : unconnected_outputs_) {
    for (const std::string& tag : tags) graph_outputs_.insert(fmt::format("{}:{}", key, tag));
  }
  meta_ = config.isMember("meta") ? config["meta"] : Json::Value(Json::objectValue);
  // Follows the edges, so it can run only once the flows are in.
  markAsyncNodes();

  bool failed = false;
  order_ = TopologicalSort(*this, &failed);
  if (failed) {
    const bool more = reportCycles();
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "The graph failed topological sorting, may exist a loop.{}",
        more ? fmt::format(" Only its first {} cycles are logged.", kMaxReportedCycles) : "");
  }
  // Presets come last because they find their packets through the graph inputs collected above.
  if (config.isMember("inputs")) VARKON_RETURN_IF_ERROR(setPresets(config["inputs"]));
  if (!nested_) dumpInfo(config);
  return Status();
}

// Gives the name a node carries, which differs from its key inside a subgraph: in graph "sub",
// node "x" has the key "x" but the name "sub/x".
std::string ComputeGraph::FullName(const std::string& tag) const {
  return name().empty() ? tag : fmt::format("{}/{}", name(), tag);
}

// Both sets are needed. A subgraph's tag is found only in entry_tags_, and a node merged from one
// only in node_index_, where an entry tagged "sub/x" would clash with node "x" of subgraph "sub".
Status ComputeGraph::checkUnique(const std::string& key) const {
  if (entry_tags_.count(key) != 0 || node_index_.count(key) != 0) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Duplicated calculator tag found: {}",
                                                         key);
  }
  return Status();
}

// The node is created in full before the graph is touched, so a failure destroys it and leaves no
// trace in the index or the port sets.
Status ComputeGraph::insertNode(const std::string& tag, const std::string& type) {
  if (Status unique = checkUnique(tag); !unique.ok()) return unique;
  auto node = std::make_unique<CalculatorNode>();
  if (!node->Create(type, FullName(tag)).ok()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("{} can not be properly initialized.",
                                                         tag);
  }
  const Interface* interface = node->GetInterface();
  // Frames become graph ports only on the frame endpoints.
  if (unconnected_inputs_.count(tag) == 0) {
    std::set<std::string>& inputs = unconnected_inputs_[tag];
    for (const std::string& port : interface->GetInputTags()) {
      // Feedback ports are kept here as well; GetInput and GetInputs leave them out later.
      if (node->IsMediaSource() || !interface->Get(port)->IsObject()) inputs.insert(port);
    }
  }
  if (unconnected_outputs_.count(tag) == 0) {
    std::set<std::string>& outputs = unconnected_outputs_[tag];
    for (const std::string& port : interface->GetOutputTags()) {
      if (node->IsMediaDrain() || !interface->Get(port)->IsObject()) outputs.insert(port);
    }
  }
  entry_tags_.insert(tag);
  // The index gets a borrowed pointer while the unique_ptr still owns the node; the next line
  // hands the node over to the graph.
  node_index_[tag] = node.get();
  AddVertex(node.release());
  return Status();
}

// Loads the subgraph into a local graph, then merges its keys, open ports and nodes under the
// prefix "tag/". This graph stays unchanged until the version and key checks have passed, and an
// early return destroys the local graph with its nodes.
Status ComputeGraph::insertSubgraph(const std::string& tag, const std::string& text,
                                    LoadState& load) {
  if (Status unique = checkUnique(tag); !unique.ok()) return unique;
  // Text that opens with a brace is inline JSON and the rest is a path, the empty text included.
  const bool from_file = text.empty() || text.front() != '{';
  if (load.depth >= kMaxSubgraphDepth) {
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "Subgraphs are nested more than {} levels deep at {}", kMaxSubgraphDepth,
        from_file ? text : FullName(tag));
  }
  ComputeGraph subgraph(true, FullName(tag));
  std::string config;
  std::filesystem::path file;
  if (!from_file) {
    config = text;
  } else {
    // Counted before the read, so a path that can't be read uses up one of the 256 as well.
    if (++load.files_read > kMaxSubgraphFiles) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "The configuration reads more than {} subgraph files, at {}", kMaxSubgraphFiles, text);
    }
    std::optional<std::string> read = ReadSubgraphFile(text, kMaxSubgraphFileBytes);
    if (!read) return MakeStatus<StatusCode::kInvalidConfiguration>("Can't find subgraph {}", text);
    std::error_code error;
    // Resolves links and ".." so that different spellings of one file compare equal. On an error
    // the path is empty, and the check below is skipped, since an empty path would match the entry
    // of an inline level.
    file = std::filesystem::weakly_canonical(text, error);
    if (!file.empty() &&
        std::find(load.files.begin(), load.files.end(), file) != load.files.end()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Subgraph file {} includes itself, directly or through other subgraph files", text);
    }
    if (read->size() > kMaxSubgraphFileBytes) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Subgraph file {} is larger than {} bytes", text, kMaxSubgraphFileBytes);
    }
    load.file_bytes += read->size();
    if (load.file_bytes > kMaxSubgraphFileBytesTotal) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Subgraph files read for the configuration pass {} bytes in all at {}",
          kMaxSubgraphFileBytesTotal, text);
    }
    config = std::move(*read);
  }
  ++load.depth;
  load.files.push_back(file);  // empty for inline text: never equal to a file's path
  // The status is tested only after depth and files are back to what they were, whether or not the
  // load worked.
  const Status opened = subgraph.openWithin(config, load);
  load.files.pop_back();
  --load.depth;
  VARKON_RETURN_IF_ERROR(opened);
  // The subgraph's flows were already laid by its own version's nonblock rule, so a different
  // version would mix two rules in one graph.
  if (subgraph.version_ != version_) {
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "subgraph {} version {} is not equal to current version {}, this is not allowed.", tag,
        subgraph.version_, version_);
  }
  // Refused before anything is merged, so no key can point into the destroyed subgraph.
  const std::map<std::string, CalculatorNode*> inner(subgraph.node_index_.begin(),
                                                     subgraph.node_index_.end());
  // The copy is sorted, so which duplicate gets reported does not depend on hash order.
  for (const auto& [key, node] : inner) {
    if (Status unique = checkUnique(fmt::format("{}/{}", tag, key)); !unique.ok()) return unique;
  }
  entry_tags_.insert(tag);
  for (const auto& [key, node] : inner) node_index_[fmt::format("{}/{}", tag, key)] = node;

  // "inner:port" of the subgraph is a candidate "tag/inner" port here.
  const auto promote = [&tag](const std::set<std::string>& names, PortSets& into) {
    for (const std::string& name : names) {
      // In subgraph "sub", the name "in/x:source" splits into "in/x" and "source", and "source"
      // joins the set of key "sub/in/x".
      const std::vector<std::string> pieces = SplitString(name, ":");
      if (pieces.size() < 2) continue;
      const std::vector<std::string> key(pieces.begin(), pieces.end() - 1);
      into[fmt::format("{}/{}", tag, fmt::join(key, "/"))].insert(pieces.back());
    }
  };
  // The ports are copied out before the subgraph is moved from, and before this graph's flows
  // erase the ones they join.
  promote(subgraph.graph_inputs_, unconnected_inputs_);
  promote(subgraph.graph_outputs_, unconnected_outputs_);
  // The index above already points to the subgraph's nodes, so they must keep their addresses in
  // this move.
  AddSubgraph(std::move(subgraph));
  return Status();
}

// Joins each pair of ports with one track held by both ends, then adds at most one edge for the
// whole flow. It relies on the caller having checked the flow's shape, both nodes and the equal
// list lengths.
Status ComputeGraph::insertFlow(const Json::Value& flow) {
  const std::string from_key = flow["from"].asString();
  const std::string to_key = flow["to"].asString();
  CalculatorNode* from = GetNode(from_key);
  CalculatorNode* to = GetNode(to_key);
  Interface* source = from->GetInterface();
  Interface* target = to->GetInterface();
  // Below version 2 each flow is nonblock, whatever its flag says.
  const bool nonblock = flow.get("nonblock", false).asBool() || version_ < 2;
  const Json::Value& src = flow["src"];
  const Json::Value& dst = flow["dst"];

  // Starts true so that a flow without ports still adds its edge and does nothing but order the
  // two nodes.
  bool ordering = true;
  for (Json::ArrayIndex i = 0; i < src.size(); ++i) {
    const std::string s = src[i].asString();
    const std::string d = dst[i].asString();
    if (!source->HasOutput(s)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("No {} port in {}:{}", s, from_key,
                                                           from->GetTypeName());
    }
    if (!target->HasInput(d)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("No {} port in {}:{}", d, to_key,
                                                           to->GetTypeName());
    }
    // Feedbacks from anything but a gate, and flows into a plain gate, do not order.
    ordering =
        !((target->IsFeedback(d) && !from->IsGate()) || (to->IsGate() && !to->IsDirectGate()));
    if (!source->Get(s)->IsConvertible(*target->Get(d))) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("{}:{}<->{}:{} is not convertible!",
                                                           from_key, s, to_key, d);
    }
    // The condition covers both ports: an async port on either end is enough for a capacity of 2.
    const uint64_t capacity = source->IsAsyncPort(s) || target->IsAsyncPort(d) ? 2 : 1;
    // Without an edge the sort does not fix which node comes first, so such a track is nonblock
    // even when the flag is unset.
    const bool track_nonblock = nonblock || !ordering;
    // The version test keeps old graphs loading: below 2 all flows are nonblock, so without it any
    // flow between two async nodes would be refused.
    if (track_nonblock && from->IsAsync() && to->IsAsync() && version_ >= 2) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "{}->{} can't be nonblock because they are all async nodes.", from_key, to_key);
    }
    auto track = std::make_shared<Track>(track_nonblock, capacity);
    // An input takes a single track, so a second flow into it fails here, while an output may feed
    // several.
    if (!target->SetInputTrack(d, track).ok()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("{}:{} got multiple inputs", to_key, d);
    }
    VARKON_RETURN_IF_ERROR(source->SetOutputTrack(s, track));
    // Keeps joined ports out of the graph's ports. With fan-out the same output is erased twice,
    // and the second time does nothing.
    unconnected_outputs_[from_key].erase(s);
    unconnected_inputs_[to_key].erase(d);
  }
  if (ordering) {
    AddEdge(from, to);
    if (nonblock) {
      CalcProperty property = EdgeProperty(from, to);
      property.color = CalcProperty::kGreen;
      SetEdgeProperty(from, to, property);
    }
  }
  return Status();
}

void ComputeGraph::markAsyncNodes() {
  VertexSet<CalculatorNode> seeds;
  for (CalculatorNode* node : vertices()) {
    if (node->IsAsync()) seeds.insert(node);
  }
  // The result includes the seeds themselves, so async nodes turn cyan and those downstream of
  // them green.
  for (CalculatorNode* node : Reachable(*this, seeds)) {
    CalcProperty property = VertexProperty(node);
    property.color = seeds.contains(node) ? CalcProperty::kCyan : CalcProperty::kGreen;
    SetVertexProperty(node, property);
  }
}

bool ComputeGraph::reportCycles() {
  // Asks for one cycle more than is logged: an eleventh only proves that there are more, and is
  // dropped.
  std::deque<VertexSet<CalculatorNode>> cycles = SimpleCycles(*this, kMaxReportedCycles + 1);
  const bool more = cycles.size() > kMaxReportedCycles;
  if (more) cycles.pop_back();
  for (const VertexSet<CalculatorNode>& cycle : cycles) {
    std::vector<std::string> names;
    for (CalculatorNode* node : cycle) names.push_back(node->GetName());
    VARKON_LOG(kLogError, "there's a cycle: [{}]", fmt::join(names, ","));
  }
  // The drawing marks every node on a cycle, logged or not.
  const auto mark = [this](CalculatorNode* node) {
    CalcProperty property = VertexProperty(node);
    property.color = CalcProperty::kRed;
    property.shape = CalcProperty::kDiamond;
    SetVertexProperty(node, property);
  };
  // Components give every node on a longer cycle without listing the cycles, whose number can
  // explode. A node that feeds itself is a component of size 1, so the loop below looks for it
  // separately.
  for (const VertexSet<CalculatorNode>& component : StronglyConnectedComponents(*this)) {
    if (component.size() > 1) {
      for (CalculatorNode* node : component) mark(node);
    }
  }
  for (CalculatorNode* node : vertices()) {
    const auto& next = Successors(node);
    if (std::find(next.begin(), next.end(), node) != next.end()) mark(node);
  }
  // The drawing is built only if it will be logged, and after the marking, so that it shows the
  // red nodes.
  if (ShouldLog(kLogWarn)) {
    VARKON_LOG(kLogWarn, "Paste graph strings below and use {} to visualize it.\n{}",
               kGraphvizViewer, toGraphviz());
  }
  return more;
}

Status ComputeGraph::setPresets(const Json::Value& inputs) {
  // A null "inputs" passes and sets nothing, as it has no member names.
  if (!inputs.isObject() && !inputs.isNull()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Graph inputs must be an object");
  }
  // Feedback ports are not in this map, so a preset for one is refused as not found.
  const auto ports = GetInputs();
  // Member names come in ascending byte order.
  for (const std::string& name : inputs.getMemberNames()) {
    const auto it = ports.find(name);
    if (it == ports.end()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("{} is not found in the graph", name);
    }
    const std::shared_ptr<DataPacket> packet = it->second.lock();
    // The map holds weak pointers; a packet that is gone is skipped, not reported.
    if (!packet) continue;
    if (!WritePreset(*packet, inputs[name])) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Preset {} does not convert to the port's kind", name);
    }
  }
  return Status();
}

CalculatorNode* ComputeGraph::GetNode(std::string_view key) const {
  const auto it = node_index_.find(std::string(key));
  return it == node_index_.end() ? nullptr : it->second;
}

// Splits "sub/x:source" into the node of key "sub/x" and the tag "source". Whether the node has
// such a port is not checked here.
std::pair<CalculatorNode*, std::string> ComputeGraph::ResolvePort(std::string_view name) const {
  const std::vector<std::string> pieces = SplitString(name, ":");
  if (pieces.size() < 2) return {nullptr, {}};
  CalculatorNode* node = GetNode(pieces[0]);
  if (node == nullptr || node->GetInterface() == nullptr) return {nullptr, {}};
  return {node, pieces[1]};
}

std::shared_ptr<DataPacket> ComputeGraph::Lookup(const std::set<std::string>& names,
                                                 std::string_view name, bool inputs) const {
  // The name must be a graph port: a port that a flow has joined is not found, although its node
  // has it.
  if (names.count(std::string(name)) != 0) {
    const auto [node, tag] = ResolvePort(name);
    if (node != nullptr && !(inputs && node->GetInterface()->IsFeedback(tag))) {
      return node->GetInterface()->Get(tag);
    }
  }
  VARKON_LOG(kLogWarn, inputs ? "No input name {} in ({})" : "No output name {} in ({})", name,
             fmt::join(names, ","));
  return nullptr;
}

std::shared_ptr<DataPacket> ComputeGraph::GetInput(std::string_view name) const {
  return Lookup(graph_inputs_, name, true);
}

std::shared_ptr<DataPacket> ComputeGraph::GetOutput(std::string_view name) const {
  return Lookup(graph_outputs_, name, false);
}

// Hands out weak pointers, so a map the caller keeps does not hold packets alive once the nodes
// are destroyed.
std::unordered_map<std::string, std::weak_ptr<DataPacket>> ComputeGraph::GetInputs() const {
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> ports;
  for (const std::string& name : graph_inputs_) {
    const auto [node, tag] = ResolvePort(name);
    if (node == nullptr || node->GetInterface()->IsFeedback(tag)) continue;
    ports.emplace(name, node->GetInterface()->Get(tag));
  }
  return ports;
}

std::unordered_map<std::string, std::weak_ptr<DataPacket>> ComputeGraph::GetOutputs() const {
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> ports;
  for (const std::string& name : graph_outputs_) {
    const auto [node, tag] = ResolvePort(name);
    if (node != nullptr) ports.emplace(name, node->GetInterface()->Get(tag));
  }
  return ports;
}

}  // namespace varkon
