// varkon_graph_run: loads a graph configuration file, runs frames through a session and
// prints the graph outputs of every frame.
//
//   varkon_graph_run CONFIG [--frames N] [--queue-mode M] [--log-level L]
//
// Without --log-level the library logs at warn level while the configuration is loaded, so
// that a refused configuration shows its reason, and at error level from then on, so that the
// warnings a sound graph gives while it opens and runs do not bury the frame lines.
// --log-level L (0 trace .. 4 error) holds throughout. The nodes get a device context over the
// Level Zero driver, so that graphs of GPU calculators run.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "device/context.h"
#include "framework/testing/session_harness.h"
#include "framework/testing/test_calculators.h"
#include "logging/log.h"

namespace {

constexpr const char* kUsage =
    "usage: varkon_graph_run CONFIG [--frames N] [--queue-mode M] [--log-level L]\n"
    "  L: 0 trace, 1 debug, 2 info, 3 warn, 4 error\n";

constexpr uint32_t kNoLogLevel = ~0u;

bool ParseCount(std::string_view text, uint32_t* value) {
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && rest == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  uint32_t frames = 8;
  varkon::RunOptions options;
  uint32_t log_level = kNoLogLevel;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    uint32_t* value = arg == "--frames"       ? &frames
                      : arg == "--queue-mode" ? &options.queue_mode
                      : arg == "--log-level"  ? &log_level
                                              : nullptr;
    if (value != nullptr) {
      if (i + 1 >= argc || !ParseCount(argv[i + 1], value)) {
        fmt::print(stderr, "{} needs a whole number\n{}", arg, kUsage);
        return 2;
      }
      if (value == &log_level && log_level > static_cast<uint32_t>(varkon::kLogError)) {
        fmt::print(stderr, "--log-level is 0 to 4\n{}", kUsage);
        return 2;
      }
      ++i;
    } else if (path.empty() && !arg.starts_with("-")) {
      path = arg;
    } else {
      fmt::print(stderr, "unknown argument {}\n{}", arg, kUsage);
      return 2;
    }
  }
  if (path.empty()) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  std::ifstream file(path);
  if (!file) {
    fmt::print(stderr, "can't read {}\n", path);
    return 1;
  }
  std::ostringstream text;
  text << file.rdbuf();

  const bool level_given = log_level != kNoLogLevel;
  const int32_t load_level = level_given ? static_cast<int32_t>(log_level) : varkon::kLogWarn;
  const int32_t run_level = level_given ? static_cast<int32_t>(log_level) : varkon::kLogError;
  // Failures after loading leave their reasons at warn level, below the default run level.
  const auto hint = [run_level] {
    if (run_level > varkon::kLogWarn) fmt::print(stderr, "run with --log-level 3 to see why\n");
  };
  varkon::SetLogLevel(load_level);
  varkon::testing::ScopedTestCalculators test_calculators;
  varkon::Context context(static_cast<ID3D11Device*>(nullptr));
  varkon::testing::SessionHarness harness;
  harness.context = &context;
  if (const varkon::Status loaded = harness.session.Load(text.str()); !loaded.ok()) {
    fmt::print(stderr, "{} was refused: {}\n", path, loaded);
    return 1;
  }
  varkon::SetLogLevel(run_level);
  if (const varkon::Status opened = harness.Open(); !opened.ok()) {
    fmt::print(stderr, "{} failed to open: {}\n", path, opened);
    hint();
    return 1;
  }
  // Sorted, so that every frame prints its outputs in the same order.
  std::map<std::string, std::weak_ptr<varkon::DataPacket>> outputs;
  for (const auto& [name, packet] : harness.session.GetOutputs()) outputs.emplace(name, packet);
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    if (const varkon::Status ran = harness.Run(options); !ran.ok()) {
      fmt::print(stderr, "frame {} failed: {}\n", frame, ran);
      hint();
      return 1;
    }
    std::string line = fmt::format("frame {}:", frame);
    for (const auto& [name, weak] : outputs) {
      if (const auto packet = weak.lock()) line += fmt::format(" {}={}", name, packet->ToString());
    }
    fmt::print("{}\n", line);
  }
  const varkon::Status closed = harness.Close();
  if (!closed.ok()) {
    fmt::print(stderr, "closing failed: {}\n", closed);
    hint();
  }
  return closed.ok() ? 0 : 1;
}
