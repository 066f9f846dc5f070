/*
 * Turns a compute graph into a fixed node order and passes that order through a scheduling policy
 * once per frame. StaticOptimize tags nodes with device groups, sorts them, marks flush points and
 * keeps a copy of the graph; schedule then walks the stored order and hands each node to the
 * policy together with that copy. An empty policy pointer stands for the stopped state, which
 * Begin, End and schedule turn into an error. The order holds plain node pointers, so Stop has to
 * run before the graph destroys its nodes.
 */
#include "framework/scheduler.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/make_status.h"
#include "framework/scheduler/default_scheduler.h"
#include "framework/scheduler/grouped_sort.h"
#include "framework/scheduler/unfinished_tasks.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/device_type.h"

namespace varkon {

namespace {

// The default of 256 is 0x0100, which splits into kind 0 and a high byte of 1, so the pass stops
// on failure.
constexpr uint8_t PolicyKind(uint16_t config) { return static_cast<uint8_t>(config & 0xff); }
constexpr bool StopOnFailure(uint16_t config) { return (config >> 8) != 0; }

Status NoPolicy() { return MakeStatus<StatusCode::kBadAlloc>("No scheduler created."); }

struct DeviceGroup {
  uint32_t color;
  uint32_t group_key;
  DeviceType device;
};

// The four letters after "varkon::" name the device of an asynchronous calculator.
DeviceGroup GroupOf(const std::string& type_name) {
  // The prefix is the length of "varkon::", so "varkon::Dx11Foo" yields "Dx11". A name of eight
  // characters or fewer is compared whole, which also keeps substr within range.
  constexpr size_t kPrefix = 8;
  // The substring needs an owner, since the view on the next line would dangle if it pointed at a
  // temporary.
  const std::string kept = type_name.size() > kPrefix ? type_name.substr(kPrefix, 4) : type_name;
  const std::string_view text = kept;
  if (text.starts_with("Ze")) return {CalcProperty::kYellow, 10, DeviceType::kL0};
  // "Dx11" selects D3D11; any other name that starts with "Dx" falls to D3D12.
  if (text.starts_with("Dx")) {
    return {CalcProperty::kGreen, 1, text == "Dx11" ? DeviceType::kD3d11 : DeviceType::kD3d12};
  }
  if (text.starts_with("Ocl")) return {CalcProperty::kBlue, 2, DeviceType::kOcl};
  return {CalcProperty::kCyan, 100, DeviceType::kCpu};
}

}  // namespace

std::unique_ptr<SchedulerInterface> CreateScheduler(uint8_t kind) {
  if (kind == 0) return std::make_unique<DefaultScheduler>();
  return nullptr;
}

// An unknown kind is not reported here. It leaves the policy empty, and the first Begin or
// schedule returns the error.
Scheduler::Scheduler(uint16_t config)
    : config_(config), policy_(CreateScheduler(PolicyKind(config))) {}

Scheduler::~Scheduler() { ReleasePolicy(); }

// Reads the tasks through the working graph, so it must run before that graph is cleared. The
// running tasks are collected first, because the policy does its waiting while it is destroyed;
// the shared pointers and the KeepAlive handles hold task and node parts past that point.
void Scheduler::ReleasePolicy() {
  std::vector<UnfinishedTask> unfinished;
  for (CalculatorNode* node : working_graph_.vertices()) {
    if (!node->IsAsync()) continue;
    std::shared_ptr<Task> task = node->GetInterface()->GetTask();
    if (task && task->state() == TaskState::kRunning) {
      unfinished.push_back({std::move(task), node->KeepAlive()});
    }
  }
  policy_.reset();
  // Tasks that ended during the wait need no further care; only those still running are handed on.
  std::erase_if(unfinished, [](const UnfinishedTask& entry) {
    return entry.task->state() != TaskState::kRunning;
  });
  ReleaseWhenDone(std::move(unfinished));
}

void Scheduler::Start() {
  if (!policy_) policy_ = CreateScheduler(PolicyKind(config_));
}

void Scheduler::SetConfig(uint16_t config) {
  // Only the kind is compared. Going from 256 to 0 keeps the policy and changes just the stop
  // flag.
  if (PolicyKind(config) != PolicyKind(config_)) {
    policy_.reset();
    policy_ = CreateScheduler(PolicyKind(config));
    if (!policy_) VARKON_LOG(kLogError, "Can't create scheduler instance, OOM?");
  }
  config_ = config;
}

Status Scheduler::Begin(const RunOptions& options) {
  if (!policy_) return NoPolicy();
  return policy_->Begin(options);
}

Status Scheduler::End() {
  if (!policy_) return NoPolicy();
  return policy_->End();
}

Status Scheduler::schedule(ComputeGraph& graph) {
  // Checked before the walk: after Stop no frame runs until the session loads again.
  if (!policy_) return NoPolicy();
  // Covers a graph that was never optimised: its own topological order is stored and used again in
  // later frames.
  if (order_.empty()) {
    order_ = graph.GetOrder();
    working_graph_ = graph.Copy();
  }
  Status result;
  for (CalculatorNode* node : order_) {
    Status status;
    // Runs before each node, not once per frame. If it fails, the node is not scheduled and the
    // failure counts as that node's status.
    if (Status pre = policy_->PreSchedule(working_graph_); !pre.ok()) {
      internal::LogCheckFailure(pre);
      status = pre;
    } else {
      status = policy_->Schedule(node, working_graph_);
    }
    result = status;
    if (!status.ok() && StopOnFailure(config_)) {
      VARKON_LOG(kLogError, "Schedule {} failed!", node->GetName());
      return result;
    }
  }
  return result;
}

void Scheduler::AssignDeviceGroups(ComputeGraph& graph) const {
  for (CalculatorNode* node : graph.vertices()) {
    // Synchronous nodes keep the properties they already have.
    if (!node->IsAsync()) continue;
    const DeviceGroup group = GroupOf(node->GetTypeName());
    CalcProperty property = graph.VertexProperty(node);
    property.color = group.color;
    property.group_key = group.group_key;
    property.device_type = static_cast<uint32_t>(group.device);
    graph.SetVertexProperty(node, property);
  }
}

// Marks the end of each run of nodes with equal device type, if the node there is asynchronous.
// With asynchronous nodes of types L0, L0, D3D11 the second and the third are marked.
void Scheduler::MarkFlushPoints(ComputeGraph& graph) const {
  for (size_t i = 0; i < order_.size(); ++i) {
    CalculatorNode* node = order_[i];
    CalcProperty property = graph.VertexProperty(node);
    const bool last = i + 1 == order_.size();
    // Testing for the last node first keeps the read of the next element inside the order.
    if (last || property.device_type != graph.VertexProperty(order_[i + 1]).device_type) {
      property.flush_point = node->IsAsync();
      graph.SetVertexProperty(node, property);
    }
  }
}

Status Scheduler::StaticOptimize(ComputeGraph& graph) {
  VARKON_LOG(kLogTrace, "static optimize {}", graph.GetTag());
  AssignDeviceGroups(graph);
  std::deque<CalculatorNode*> sorted;
  bool error = false;
  GroupedTopologicalSort(graph, sorted, error);
  // The sort fills a local list, so on an error the previous order stays in place, though the
  // graph already carries the new device groups.
  if (error) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Errors found when sorting the graph {}",
                                                         graph.GetTag());
  }
  order_ = std::move(sorted);
  MarkFlushPoints(graph);
  if (ShouldLog(kLogDebug)) {
    std::vector<std::string> names;
    names.reserve(order_.size());
    for (const CalculatorNode* node : order_) {
      names.push_back(fmt::format("{}({})", node->GetName(), node->GetTypeName()));
    }
    VARKON_LOG(kLogDebug, "Optimized order: [{}]", fmt::join(names, ", "));
  }
  // Copied last so that the working graph includes the flush points just written.
  working_graph_ = graph.Copy();
  return Status();
}

void Scheduler::Stop() {
  ReleasePolicy();
  VARKON_LOG(kLogInfo, "Scheduler stops.");
  if (ShouldLog(kLogDebug)) {
    // The listing needs the device types and flush marks of the working graph, so it comes before
    // the clearing below.
    for (CalculatorNode* node : working_graph_.vertices()) {
      const CalcProperty property = working_graph_.VertexProperty(node);
      VARKON_LOG(kLogDebug, "{:>50}({:<22} A[{}] F[{}])", node->GetName(),
                 static_cast<DeviceType>(property.device_type), node->IsAsync() ? "X" : " ",
                 property.flush_point ? "X" : " ");
    }
  }
  // The session closes the graph next; a later load starts from an empty order.
  order_.clear();
  // With no vertices left, the destructor's own ReleasePolicy finds no tasks to collect.
  working_graph_ = CalculatorDiGraph();
}

}  // namespace varkon
