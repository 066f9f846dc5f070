// SchedulerInterface: the scheduling policy that runs each node of a frame.
#pragma once

#include "framework/calculator_node.h"
#include "framework/run_options.h"
#include "framework/status.h"

namespace varkon {

// Made and destroyed by the Scheduler; called on the thread that runs the frames: Begin
// once per frame, then PreSchedule and Schedule for every node of the static order, then
// End. The working graph carries the scheduling properties of the static optimisation.
class SchedulerInterface {
 public:
  virtual ~SchedulerInterface() = default;
  virtual Status PreSchedule(CalculatorDiGraph& /*graph*/) { return Status(); }
  // Takes the frame part of the options; the scheduler configuration is not looked at.
  virtual Status Begin(const RunOptions& options) = 0;
  virtual Status End() { return Status(); }
  virtual Status Schedule(CalculatorNode* node, CalculatorDiGraph& graph) = 0;
};

}  // namespace varkon
