// ComputeGraph: the calculator graph of one session, loaded from its JSON configuration,
// with its nodes by key, graph inputs and outputs, and topological order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <json/json.h>

#include "framework/calculator_node.h"
#include "framework/data_packet.h"
#include "framework/status.h"

namespace varkon {

// Loaded once by OpenFromConfig; afterwards the node index, the graph ports and the order
// stay fixed and are only read. After a failed load the nodes made so far stay until Close
// or destruction; the caller treats the graph as not loaded. A port is named "key:tag";
// a node from subgraph entry "sub" has the key "sub/inner". No lock.
class ComputeGraph : public CalculatorDiGraph {
 public:
  explicit ComputeGraph(bool nested);
  // A subgraph, named by its full path.
  ComputeGraph(bool nested, std::string_view name);
  ~ComputeGraph() override;

  Status OpenFromConfig(std::string_view text);
  // Destroys every node.
  Status Close();

  // Empty, with a warning, for a name that is not a graph input (feedback ports are not).
  std::shared_ptr<DataPacket> GetInput(std::string_view name) const;
  std::shared_ptr<DataPacket> GetOutput(std::string_view name) const;
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> GetInputs() const;
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> GetOutputs() const;
  CalculatorNode* GetNode(std::string_view key) const;
  std::deque<CalculatorNode*> GetOrder() const { return order_; }
  std::string GetTag() const { return tag_; }
  uint32_t version() const { return version_; }
  const Json::Value& meta() const { return meta_; }
  // Every name, feedback ports included.
  const std::set<std::string>& graph_inputs() const { return graph_inputs_; }
  const std::set<std::string>& graph_outputs() const { return graph_outputs_; }

  // Name, version, inputs with their values (info) and the order (debug), to the log.
  void dumpInfo(const Json::Value& config) const;
  // The whole graph in the DOT language, subgraphs as nested clusters.
  std::string toGraphviz() const;

 private:
  using PortSets = std::map<std::string, std::set<std::string>>;
  // What one load has used so far, shared by the graph and every subgraph it loads.
  struct LoadState;

  bool checkTags(const Json::Value& config) const;
  bool checkFlowTags(const Json::Value& flow) const;
  Status insertNode(const std::string& tag, const std::string& type);
  Status insertSubgraph(const std::string& tag, const std::string& text, LoadState& load);
  Status openWithin(std::string_view text, LoadState& load);
  Status insertFlow(const Json::Value& flow);
  void markAsyncNodes();
  // True when there were more cycles than it logged.
  bool reportCycles();
  Status setPresets(const Json::Value& inputs);

  // Refuses a tag already taken by a calculator entry or a node key of this graph.
  Status checkUnique(const std::string& key) const;
  std::string FullName(const std::string& tag) const;
  // The node and tag of a port name; null when the key is unknown.
  std::pair<CalculatorNode*, std::string> ResolvePort(std::string_view name) const;
  std::shared_ptr<DataPacket> Lookup(const std::set<std::string>& names, std::string_view name,
                                     bool inputs) const;

  bool nested_ = false;
  std::string tag_;
  Json::Value meta_{Json::objectValue};
  uint32_t version_ = 0;
  std::unordered_map<std::string, CalculatorNode*> node_index_;
  std::set<std::string> entry_tags_;
  std::deque<CalculatorNode*> order_;
  std::set<std::string> graph_inputs_;
  std::set<std::string> graph_outputs_;
  PortSets unconnected_inputs_;
  PortSets unconnected_outputs_;
};

}  // namespace varkon
