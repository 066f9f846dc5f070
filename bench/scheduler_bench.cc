// Per-frame scheduler overhead over a chain of trivial CPU nodes; the counter "per_node"
// is the time per node per frame (target: under 1 us).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "framework/testing/session_harness.h"

namespace {

// Joins `nodes` calculators into one line, each flow feeding a node from the one before it. For
// nodes = 3 that gives n0, n1, n2 and two flows, n0 to n1 and n1 to n2. The first flow appears at
// i = 1, so its separator test is against 1, not 0.
std::string ChainConfig(int nodes) {
  std::string calculators, flows;
  for (int i = 0; i < nodes; ++i) {
    calculators += fmt::format(R"({}{{"tag": "n{}", "type": "varkon::NumberSourceCalculator"}})",
                               i == 0 ? "" : ",", i);
    if (i > 0) {
      flows +=
          fmt::format(R"({}{{"from": "n{}", "to": "n{}", "src": ["source"], "dst": ["source"]}})",
                      i == 1 ? "" : ",", i - 1, i);
    }
  }
  return fmt::format(R"({{"tag": "chain", "version": 2, "calculators": [{}], "flow": [{}]}})",
                     calculators, flows);
}

void BM_SchedulerChainFrame(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  varkon::testing::SessionHarness harness;
  if (!harness.Start(ChainConfig(nodes)).ok()) {
    state.SkipWithError("chain did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(harness.Run());
  // kIsRate divides by the elapsed seconds and kInvert flips the result into seconds per node:
  // 1000 frames of 100 nodes in 0.05 s give 0.5 us.
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * nodes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SchedulerChainFrame)->Arg(100);

}  // namespace
