// The cost of log statements below and above the threshold.
#include <benchmark/benchmark.h>

#include "logging/log.h"

namespace {

void BM_LogBelowThreshold(benchmark::State& state) {
  const int32_t level = varkon::GetLogLevel();
  varkon::SetLogLevel(varkon::kLogError);
  int value = 42;
  for (auto _ : state) {
    VARKON_LOG(varkon::kLogDebug, "value {} and {}", value, 3.5);
    benchmark::DoNotOptimize(value);
  }
  varkon::SetLogLevel(level);
}
BENCHMARK(BM_LogBelowThreshold);

}  // namespace
