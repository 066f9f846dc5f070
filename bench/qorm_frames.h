// The frame loop of the feature benchmarks: a session of `feature` over NV12 frames of host
// memory, one frame run before the timed loop (so that set-up is not timed), one qorm_execute
// per iteration, the session closed after.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "include/kvmp.h"

namespace varkon::bench {

// `warm_up` runs after the first frame, before the timed loop (to set ports, run more frames).
using WarmUp = std::function<void(QormData& in, QormData& out)>;
inline void RunQormFrames(benchmark::State& state, uint32_t uid, const char* feature,
                          std::vector<uint8_t>& source, uint32_t width, uint32_t height,
                          const WarmUp& warm_up = {}) {
  std::vector<uint8_t> destination(source.size());
  QormData in{};
  in.data = source.data();
  in.size = source.size();
  in.width = width;
  in.height = height;
  in.pitch = width;
  QormData out = in;
  out.data = destination.data();
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  qorm_set_loglevel(4);
  qorm_create_session(uid, feature, &desc);
  if (!qorm_execute(uid, &in, &out)) {
    const std::string error = std::string(feature) +
        " does not run (no database next to the program, or no network in it?)";
    state.SkipWithError(error.c_str());
    qorm_close_session(uid, feature);
    return;
  }
  if (warm_up) warm_up(in, out);
  for (auto _ : state) {
    if (!qorm_execute(uid, &in, &out)) {
      state.SkipWithError("a frame failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  qorm_close_session(uid, feature);
}

}  // namespace varkon::bench
