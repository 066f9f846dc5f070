// Scheduler: a session's node order, optimised once by device groups and flush points,
// and the per-frame node pass through the scheduling policy.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "framework/compute_graph.h"
#include "framework/run_options.h"
#include "framework/scheduler/scheduler_interface.h"
#include "framework/status.h"

namespace varkon {

// The low byte of a configuration is the policy kind (0 the default scheduler), the high
// byte stops the node pass at the first failing node when not 0.
inline constexpr uint16_t kDefaultSchedulerConfig = 256;

// A new default scheduler for kind 0; empty for any other kind.
std::unique_ptr<SchedulerInterface> CreateScheduler(uint8_t kind);

// Life cycle: built with the session; StaticOptimize at the end of every initialisation;
// per frame SetConfig, Begin, schedule, End; Stop when the session unloads, after which
// every frame operation fails with BAD_ALLOC "No scheduler created." until Start (the
// session loads again). Stop and destruction wait for outstanding tasks up to the task
// time-out only; a task still running then keeps its node's calculator and interface
// until it ends. No lock: initialisation and frames never overlap.
class Scheduler {
 public:
  explicit Scheduler(uint16_t config = kDefaultSchedulerConfig);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A new policy kind replaces the policy (the old one waits for its tasks first).
  void SetConfig(uint16_t config);
  Status Begin(const RunOptions& options);
  Status End();
  // Runs every node of the order once; without an order yet, the graph's topological one.
  Status schedule(ComputeGraph& graph);
  // Device groups, the grouped order and the flush points, written into the graph's
  // vertex properties and into the working copy.
  Status StaticOptimize(ComputeGraph& graph);
  // Destroys the policy, logs one line per node and forgets the order, whose nodes are
  // destroyed next.
  void Stop();
  // After Stop: a new policy of the configured kind, as at construction.
  void Start();

  uint16_t config() const { return config_; }
  const std::deque<CalculatorNode*>& order() const { return order_; }
  const CalculatorDiGraph& working_graph() const { return working_graph_; }
  SchedulerInterface* policy() const { return policy_.get(); }

 private:
  void AssignDeviceGroups(ComputeGraph& graph) const;
  void MarkFlushPoints(ComputeGraph& graph) const;
  // Destroys the policy; tasks still running after its wait go on with their nodes'
  // calculators and interfaces kept alive.
  void ReleasePolicy();

  uint16_t config_;
  CalculatorDiGraph working_graph_;
  std::deque<CalculatorNode*> order_;
  std::unique_ptr<SchedulerInterface> policy_;
};

}  // namespace varkon
