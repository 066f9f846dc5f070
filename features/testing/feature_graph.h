// A shipped feature graph for tests: read from features/, with its network front (the nodes
// tagged "net_...") taken out and its "network" node replaced by a stand-in that publishes
// the tensors a test sets, so the wiring after the network runs on the CPU.
#pragma once

#include <string>
#include <vector>

#include "calculators/face_detector/testing/detector_tensors.h"

namespace varkon::testing {

// The graph text of features/<name>.json with the stand-in in place; empty when the file
// cannot be read or parsed. With `keep_front` the GPU front that makes the network's input
// stays (only the registration of the network program goes), so it needs a device context.
std::string FeatureGraphWithStandInNetwork(const std::string& name, bool keep_front = false);

// The input the stand-in network was given on its last run, as a float tensor.
SynthTensor StandInNetworkInput();

// What the stand-in network publishes on its outputs output_0, output_1, ... from now on.
void SetStandInNetworkOutputs(std::vector<SynthTensor> outputs);

// Frames on which the stand-in ran since the last call.
int TakeStandInNetworkRuns();

}  // namespace varkon::testing
