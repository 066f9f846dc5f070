// The benchmark program's entry point: the library logs only errors, so that the output is
// the results alone.
#include <benchmark/benchmark.h>

#include "logging/log.h"

int main(int argc, char** argv) {
  varkon::SetLogLevel(varkon::kLogError);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
