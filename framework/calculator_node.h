// CalculatorNode: one vertex of a session's calculator graph, owning its calculator and
// the interface that holds the calculator's ports, with the node state of a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "calculators/calculator_base.h"
#include "framework/calc_property.h"
#include "framework/graph.h"
#include "framework/interface.h"
#include "framework/run_options.h"
#include "framework/status.h"

namespace varkon {

enum class NodeState : uint32_t { kCreated = 0, kClosed = 1, kIdle = 2, kSkip = 3, kReady = 4 };

class CalculatorNode;
using CalculatorDiGraph = DiGraph<CalculatorNode, CalcProperty>;

// Life cycle: Create (by registered type name), OpenNode and SetupGate while the session
// initialises, then per frame PrepareToRun and either ProcessNode or Bypass, and CloseNode
// at the end. A failed operation leaves the state as it was. No lock: initialisation and
// frames never overlap.
class CalculatorNode {
 public:
  CalculatorNode() = default;
  CalculatorNode(const CalculatorNode&) = delete;
  CalculatorNode& operator=(const CalculatorNode&) = delete;
  // The interface goes first, then the calculator; a task still running on them keeps
  // them until it ends (KeepAlive).
  ~CalculatorNode() = default;

  // OBJECT_NOT_FOUND for an unknown type, INVALID_CONFIGURATION for a contract the
  // factory rejects (the node then keeps its interface and has no calculator). Both names
  // are stored in any case.
  Status Create(std::string_view type_name, std::string_view name);

  CalculatorBase* GetCalculator() const { return calculator_.get(); }
  Interface* GetInterface() const { return interface_.get(); }
  // Shares the calculator and the interface, so that work still running on them after the
  // node is destroyed does not run on freed memory. Released, the interface goes first.
  std::shared_ptr<const void> KeepAlive() const;
  const std::string& GetName() const { return name_; }
  std::string GetTypeName() const { return type_name_; }
  NodeState state() const { return state_; }
  bool clear_on_bypass() const { return clear_on_bypass_; }

  bool IsGate() const;
  bool IsDirectGate() const;
  bool IsMediaSource() const;
  bool IsMediaDrain() const;
  bool IsAsync() const;
  bool IsReady() const { return state_ == NodeState::kReady; }

  // SetupInterface, then Open; idle on success.
  Status OpenNode();
  // For a gate: marks the output packets of its direct successors in the graph by the
  // gate's rule. INVALID_CONFIGURATION for a custom entry naming a port that the
  // successor does not output. A node that is not a gate changes nothing.
  Status SetupGate(const CalculatorDiGraph& graph);
  // Receives when enabled; ready when every input is, else skip. A disabled node leaves
  // its packets waiting in the tracks.
  Status PrepareToRun();
  Status ProcessNode(const RunOptions& options);
  // Idle without processing; behind a clearing gate the marked value outputs are cleared
  // in place (frames are left alone).
  Status Bypass();
  // Closes the calculator once; a closed node returns at once.
  Status CloseNode();

 private:
  // Declared in this order so that the interface is destroyed first.
  std::shared_ptr<CalculatorBase> calculator_;
  std::shared_ptr<Interface> interface_;
  std::string name_;
  std::string type_name_ = "none";
  bool clear_on_bypass_ = false;
  NodeState state_ = NodeState::kCreated;
};

}  // namespace varkon
