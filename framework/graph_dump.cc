// The graph description for the log and the Graphviz text of a loaded ComputeGraph.
#include "framework/graph_dump.h"

#include <vector>

#include <fmt/ranges.h>

#include "framework/compute_graph.h"
#include "logging/log.h"

namespace varkon {

namespace {
// Inputs are shown cut to this many characters.
constexpr size_t kMaxValueText = 99;

// Strings come out bare, where the JSON writer would add quotes. Negative integers fall through to
// the Int64 test. JsonCpp also counts a whole real as an integer, so 2.0 prints as "2". The empty
// indentation keeps objects and arrays on one line.
std::string JsonText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  if (value.isInt64()) return std::to_string(value.asInt64());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}
}  // namespace

// Style is quoted because it can hold a comma list such as filled,rounded, which Graphviz would
// otherwise split. Only its low eight bits are turned into words.
std::string PropertyText(const CalcProperty& property) {
  return fmt::format("color={},shape={},style=\"{}\"", PropertyColor{property.color},
                     PropertyShape{property.shape}, PropertyStyle{property.style & 0xffu});
}

void ComputeGraph::dumpInfo(const Json::Value& config) const {
  if (ShouldLog(kLogInfo)) {
    VARKON_LOG(kLogInfo, "Graph name: {} v{}", JsonText(config["tag"]),
               JsonText(config["version"]));
    VARKON_LOG(kLogInfo, "Graph Inputs: ");
    const auto inputs = GetInputs();
    // `graph_inputs_` sets the order of the lines; the map is only looked up. Names it lacks are
    // passed over.
    for (const std::string& name : graph_inputs_) {
      const auto it = inputs.find(name);
      if (it == inputs.end()) continue;
      // The map holds weak references, so an input whose packet is gone is left out instead of
      // being kept alive.
      if (const std::shared_ptr<DataPacket> packet = it->second.lock()) {
        VARKON_LOG(kLogInfo, "  {}: {}", name, packet->ToString().substr(0, kMaxValueText));
      }
    }
  }
  if (ShouldLog(kLogDebug)) {
    std::vector<std::string> items;
    for (const CalculatorNode* node : order_) {
      items.push_back(fmt::format("{}({})", node->GetName(), node->GetTypeName()));
    }
    VARKON_LOG(kLogDebug, "Topological order: [{}]", fmt::join(items, ", "));
  }
}

// Writes the vertices, then nested clusters that list their own vertices again, then the edges.
// Graphviz identifies a node by its quoted name, so a repeated line places the same node in the
// cluster and does not add another.
std::string ComputeGraph::toGraphviz() const {
  std::string out = "digraph {\n";
  out += fmt::format("label=\"{}\";\n", tag_);
  const auto vertex_lines = [this, &out](const CalculatorDiGraph::Graph& graph) {
    for (CalculatorNode* node : graph.vertices()) {
      out += fmt::format("\"{}\"[{}];\n", node->GetName(), PropertyText(VertexProperty(node)));
    }
  };
  vertex_lines(*this);

  // Depth first over the subgraphs, clusters numbered in the order they are written.
  struct Level {
    const CalculatorDiGraph::Graph* graph;
    size_t next;
  };
  std::vector<Level> stack{{this, 0}};
  uint32_t cluster = 0;
  while (!stack.empty()) {
    Level& top = stack.back();
    // The closing brace belongs to a cluster. The root level writes none here, because the edges
    // must still go inside the digraph.
    if (top.next == top.graph->subgraphs().size()) {
      stack.pop_back();
      if (!stack.empty()) out += "}\n";
      continue;
    }
    // `next` moves on before the push, so the parent resumes at its following subgraph; `top` must
    // not be used after the push.
    const auto& [key, subgraph] = top.graph->subgraphs()[top.next++];
    // Graphviz draws a box only around subgraphs whose name begins with "cluster".
    out += fmt::format("subgraph cluster_{} {{\n", cluster++);
    out += "color=red\n";
    out += "style=\"dashed,rounded\";\n";
    out += fmt::format("label=\"{}\";\n", key);
    vertex_lines(*subgraph);
    stack.push_back({subgraph.get(), 0});
  }

  for (CalculatorNode* from : vertices()) {
    for (CalculatorNode* to : Successors(from)) {
      out += fmt::format("\"{}\"->\"{}\"[{}];\n", from->GetName(), to->GetName(),
                         PropertyText(EdgeProperty(from, to)));
    }
  }
  out += "}\n";
  return out;
}

}  // namespace varkon
