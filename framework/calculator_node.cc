/*
 * Takes one graph vertex through its life, calling its calculator and interface in a fixed order
 * and recording the outcome in state_. Creation finds a factory by type name and lets it declare
 * the ports before it makes the calculator. In a frame the node receives, processes and sends, or
 * it is bypassed. At setup a gate writes clear marks onto the output packets of its direct
 * successors, and those successors read the marks when they are bypassed. state_ moves on only
 * after the calls it depends on succeed.
 */
#include "framework/calculator_node.h"

#include "calculators/calculator_registry.h"
#include "calculators/core/gate.h"
#include "calculators/streaming/media_source_calculator.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "profiling/profiler.h"

namespace varkon {

namespace {
Status NoCalculator(const std::string& name) {
  return MakeStatus<StatusCode::kInvalidCall>("Node {} has no calculator", name);
}

// The mark is kept on the packet itself, where Bypass reads it: nonzero to clear, 0 to keep. A tag
// without a packet is passed over.
void SetMark(Interface* interface, const std::string& tag, uint32_t mark) {
  if (const std::shared_ptr<DataPacket> packet = interface->Get(tag)) packet->clear_mark = mark;
}
}  // namespace

Status CalculatorNode::Create(std::string_view type_name, std::string_view name) {
  type_name_ = type_name;
  name_ = name;
  CalculatorRegistry& registry = CalculatorRegistry::GetInstance();
  std::unique_ptr<internal::CalculatorBaseFactory> factory;
  // An unregistered name leaves the factory null, so it shares the error path below with a
  // registry that returns no factory.
  if (registry.IsRegistered(type_name_)) factory = registry.Create(type_name_);
  if (!factory) {
    return MakeStatus<StatusCode::kObjectNotFound>("The calculator {} is not registered!",
                                                   type_name_);
  }
  VARKON_LOG(kLogDebug, "Found calculator {}", type_name_);
  // Set before the contract is checked, so a rejected contract leaves the node with an interface
  // but a null calculator_, which OpenNode and ProcessNode report as an invalid call.
  interface_ = std::make_shared<Interface>();
  if (!factory->DeclareInterface(interface_.get()).ok()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("{}'s interface syntax is invalid",
                                                         type_name_);
  }
  calculator_ = factory->Create();
  state_ = NodeState::kClosed;
  return Status();
}

std::shared_ptr<const void> CalculatorNode::KeepAlive() const {
  // Members are destroyed in reverse order, so the interface is released before the calculator, as
  // in the node itself.
  struct Kept {
    std::shared_ptr<CalculatorBase> calculator;
    std::shared_ptr<Interface> interface;
  };
  return std::make_shared<const Kept>(Kept{calculator_, interface_});
}

// These casts give null for a null calculator_, so a node whose creation failed answers false
// instead of crashing.
bool CalculatorNode::IsGate() const { return dynamic_cast<Gate*>(calculator_.get()) != nullptr; }
bool CalculatorNode::IsDirectGate() const {
  return dynamic_cast<DirectGate*>(calculator_.get()) != nullptr;
}
bool CalculatorNode::IsMediaSource() const {
  return dynamic_cast<MediaSource*>(calculator_.get()) != nullptr;
}
bool CalculatorNode::IsMediaDrain() const {
  return dynamic_cast<MediaDrain*>(calculator_.get()) != nullptr;
}
bool CalculatorNode::IsAsync() const { return interface_ && interface_->IsAsync(); }

Status CalculatorNode::OpenNode() {
  if (!calculator_) return NoCalculator(name_);
  VARKON_RETURN_IF_ERROR(calculator_->SetupInterfaceAndOpen(interface_.get()));
  state_ = NodeState::kIdle;
  return Status();
}

// Reads the gate's rule and walks only the direct successors, so their interfaces must already
// exist. A clear rule marks every output of each successor, and a keep rule resets those marks to
// 0.
Status CalculatorNode::SetupGate(const CalculatorDiGraph& graph) {
  const Gate* gate = dynamic_cast<const Gate*>(calculator_.get());
  if (gate == nullptr) return Status();
  const GateRule rule = gate->rule();
  for (CalculatorNode* successor : graph.Successors(this)) {
    Interface* interface = successor->GetInterface();
    if (interface == nullptr) continue;
    if (rule != GateRule::kCustom) {
      for (const std::string& tag : interface->GetOutputTags()) {
        SetMark(interface, tag, rule == GateRule::kClear ? 1 : 0);
        if (rule == GateRule::kClear) successor->clear_on_bypass_ = true;
      }
    }
    // Runs after the general rule whatever that rule is, so a custom entry has the last word on
    // its port. Entries for nodes that are not direct successors match nothing here, and their
    // port names are not checked.
    for (const GatePortRule& entry : gate->custom_rules()) {
      if (entry.node != successor->GetName()) continue;
      if (!interface->HasOutput(entry.port)) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "Gated port {}:{} is neither an output nor existed!", entry.node, entry.port);
      }
      const bool clear = entry.rule == GateRule::kClear;
      SetMark(interface, entry.port, clear ? 1 : 0);
      // Only ever raised, since one cleared port is enough to make Bypass look; the mark on each
      // packet then decides which ports are touched.
      if (clear) successor->clear_on_bypass_ = true;
    }
  }
  return Status();
}

Status CalculatorNode::PrepareToRun() {
  if (!interface_) return NoCalculator(name_);
  if (interface_->IsEnabled()) {
    VARKON_LOG(kLogTrace, "{} is enabled", name_);
    VARKON_RETURN_IF_ERROR(interface_->Recv());
    // Readiness is asked after Recv, because receiving is what brings in the packets it depends
    // on. A missing input and a disabled node both end in kSkip, so the caller needs only IsReady
    // to choose between ProcessNode and Bypass.
    state_ = interface_->IsInputReady() ? NodeState::kReady : NodeState::kSkip;
  } else {
    VARKON_LOG(kLogTrace, "{} is skipping", name_);
    state_ = NodeState::kSkip;
  }
  return Status();
}

Status CalculatorNode::ProcessNode(const RunOptions& options) {
  if (!calculator_) return NoCalculator(name_);
  VARKON_LOG(kLogTrace, "{} is processing", name_);
  if (options.profiling) Profiler::GetInstance().Start(name_);
  VARKON_RETURN_IF_ERROR(calculator_->Process(interface_.get()));
  VARKON_LOG(kLogTrace, "{} is sending packets", name_);
  // Reached only when Process succeeds. An error from either call returns before the state
  // changes, so the node stays kReady.
  VARKON_RETURN_IF_ERROR(interface_->Send());
  if (options.profiling) Profiler::GetInstance().Stop(name_);
  state_ = NodeState::kIdle;
  return Status();
}

Status CalculatorNode::Bypass() {
  VARKON_LOG(kLogTrace, "{} is bypassed", name_);
  state_ = NodeState::kIdle;
  if (!clear_on_bypass_ || !interface_) return Status();
  for (const std::string& tag : interface_->GetOutputTags()) {
    const std::shared_ptr<DataPacket> packet = interface_->Get(tag);
    if (!packet || packet->clear_mark == 0) continue;
    VARKON_LOG(kLogTrace, "clearing {}:{}", name_, tag);
    // Values are changed through the packet's existing pointers, so other holders of the same
    // value see the cleared one too. An unset pointer is skipped.
    switch (packet->type()) {
      case DataType::kBool:
        if (packet->bool_value) *packet->bool_value = false;
        break;
      case DataType::kNumber:
        if (packet->number_value) *packet->number_value = 0.0;
        break;
      case DataType::kString:
        if (packet->string_value) packet->string_value->clear();
        break;
      case DataType::kList:
        if (packet->list_value) packet->list_value->clear();
        break;
      case DataType::kObject:
        VARKON_LOG(kLogWarn, "To best performance, won't clear memory data.");
        break;
    }
  }
  return Status();
}

Status CalculatorNode::CloseNode() {
  // A node without a calculator has nothing to close.
  if (state_ == NodeState::kClosed || !calculator_) return Status();
  VARKON_RETURN_IF_ERROR(calculator_->Close(interface_.get()));
  VARKON_LOG(kLogTrace, "{} is closed", name_);
  state_ = NodeState::kClosed;
  return Status();
}

}  // namespace varkon
