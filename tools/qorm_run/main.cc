// qorm_run: a host program of libkvmp.so. Loads the library by path, prints its version and
// features, and runs one feature for N frames on an image, a raw NV12 frame or a test
// pattern, writing what the feature outputs.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/qorm_run/nv12_image.h"
#include "tools/qorm_run/qorm_library.h"

namespace {

constexpr const char* kHelp = R"(Usage: qorm_run [OPTIONS]

Loads libkvmp.so with dlopen, prints its version and features, and runs a feature for a
number of frames on one NV12 input frame, as a host program does.

Input (one of them; the default is a 640x480 test pattern):
  --image FILE            an image file OpenCV reads, converted to NV12 (odd sizes lose
                          their last row or column)
  --nv12 FILE --size WxH  a raw NV12 frame (luma rows, then interleaved U,V rows)
  --pattern WxH           the built-in test pattern
Options:
  --library PATH          the library to load (default: libkvmp.so next to this program)
  --feature NAME          the feature to run (default: driver_dummy_pipe)
  --frames N              frames to run (default: 1)
  --pitch BYTES           row pitch of the input buffer (default: the width)
  --uid N                 the caller id of the session (default: 1)
  --output PREFIX         write the last output frame as PREFIX.png and PREFIX.nv12
  --expect-input          fail unless every output frame equals the input frame
  --no-wait-init          do not wait for the feature to initialise on the first frame
  --loglevel L            library log level, 0 trace .. 4 error (default: 4)
  --resources             print resident memory and open descriptors after the first
                          frame and at the end
  --list                  print version and features, then exit
  -h, --help              print this text

Exit status: 0 success; 1 a frame failed, the feature reported an error state, an output
differed or a file could not be read or written; 2 wrong usage or the library could not
be loaded.
)";

struct Options {
  std::string library;
  std::string feature = "driver_dummy_pipe";
  uint64_t frames = 1;
  uint64_t pitch = 0;
  uint32_t uid = 1;
  std::string image, nv12, output;
  uint64_t width = 640, height = 480;
  bool size_given = false;
  bool expect_input = false;
  bool wait_init = true;
  bool resources = false;
  bool list = false;
  int32_t loglevel = 4;
};

bool ParseSize(const std::string& text, uint64_t* width, uint64_t* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  char* end = nullptr;
  *width = std::strtoull(text.c_str(), &end, 10);
  if (end != text.c_str() + x) return false;
  *height = std::strtoull(text.c_str() + x + 1, &end, 10);
  return *end == '\0' && *width > 0 && *height > 0;
}

bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

// False, with the reason, for wrong usage.
bool Parse(int argc, char** argv, Options* options, bool* help, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = fmt::format("{} needs a value", arg);
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    uint64_t number = 0;
    if (arg == "-h" || arg == "--help") {
      *help = true;
    } else if (arg == "--library") {
      if (!value(&options->library)) return false;
    } else if (arg == "--feature") {
      if (!value(&options->feature)) return false;
    } else if (arg == "--image") {
      if (!value(&options->image)) return false;
    } else if (arg == "--nv12") {
      if (!value(&options->nv12)) return false;
    } else if (arg == "--output") {
      if (!value(&options->output)) return false;
    } else if (arg == "--size" || arg == "--pattern") {
      if (!value(&text)) return false;
      if (!ParseSize(text, &options->width, &options->height)) {
        *error = fmt::format("{} wants WxH, got {}", arg, text);
        return false;
      }
      options->size_given = true;
    } else if (arg == "--frames" || arg == "--pitch" || arg == "--uid" || arg == "--loglevel") {
      if (!value(&text)) return false;
      if (!ParseNumber(text, &number)) {
        *error = fmt::format("{} wants a number, got {}", arg, text);
        return false;
      }
      if (arg == "--frames") options->frames = number;
      if (arg == "--pitch") options->pitch = number;
      if (arg == "--uid") options->uid = static_cast<uint32_t>(number);
      if (arg == "--loglevel")
        options->loglevel = static_cast<int32_t>(std::min<uint64_t>(number, 4));
    } else if (arg == "--expect-input") {
      options->expect_input = true;
    } else if (arg == "--no-wait-init") {
      options->wait_init = false;
    } else if (arg == "--resources") {
      options->resources = true;
    } else if (arg == "--list") {
      options->list = true;
    } else {
      *error = fmt::format("unknown option {}", arg);
      return false;
    }
  }
  if (!options->image.empty() && !options->nv12.empty()) {
    *error = "--image and --nv12 exclude each other";
    return false;
  }
  if (!options->nv12.empty() && !options->size_given) {
    *error = "--nv12 needs --size WxH";
    return false;
  }
  return true;
}

std::string DefaultLibrary(const char* argv0) {
  std::error_code ignored;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  if (self.empty()) self = argv0;
  return (self.parent_path() / "libkvmp.so").string();
}

struct Resources {
  uint64_t resident_kib = 0;
  uint64_t descriptors = 0;
};

Resources MeasureResources() {
  Resources now;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      now.resident_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') ++now.descriptors;
    }
    closedir(fds);
    --now.descriptors;  // the directory itself
  }
  return now;
}

const char* StateName(uint32_t state) {
  static const char* const kNames[] = {"loaded", "initialising", "opened", "shut down", "error"};
  return state < 5 ? kNames[state] : "unknown";
}

// The names the library lists ("a,b,"), in its order.
std::vector<std::string> FeatureNames(varkon::host::QormLibrary& library) {
  uint64_t size = 0;
  library.query_features(nullptr, &size);
  std::string text(size, '\0');
  library.query_features(text.data(), &size);
  text.resize(std::min<uint64_t>(size, text.size()));
  std::vector<std::string> names;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(',', start), text.size());
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

int Run(const Options& options, varkon::host::QormLibrary& library) {
  using varkon::host::Nv12Image;
  Nv12Image input;
  std::string error;
  if (!options.image.empty()) {
    if (!varkon::host::ReadImageFile(options.image, &input, &error)) {
      fmt::print(stderr, "qorm_run: {}\n", error);
      return 1;
    }
  } else if (!options.nv12.empty()) {
    if (!varkon::host::ReadRawNv12(options.nv12, options.width, options.height, &input, &error)) {
      fmt::print(stderr, "qorm_run: {}\n", error);
      return 1;
    }
  } else {
    if (options.width % 2 != 0 || options.height % 2 != 0) {
      fmt::print(stderr, "qorm_run: the test pattern needs an even width and height\n");
      return 2;
    }
    input = varkon::host::TestPattern(options.width, options.height);
  }
  if (options.pitch != 0) {
    if (options.pitch < input.width) {
      fmt::print(stderr, "qorm_run: pitch {} is shorter than the width {}\n", options.pitch,
                 input.width);
      return 2;
    }
    input = input.WithPitch(options.pitch);
  }
  fmt::print("input {}x{} NV12, pitch {}, {} bytes\n", input.width, input.height, input.pitch,
             input.bytes.size());

  Nv12Image output;
  output.width = input.width;
  output.height = input.height;
  output.pitch = input.width;
  output.bytes.assign(output.width * output.height * 3 / 2, 0);

  QormData in{};
  in.data = input.bytes.data();
  in.size = input.bytes.size();
  in.width = input.width;
  in.height = input.height;
  in.pitch = input.pitch;
  in.format = QORM_FORMAT_NV12;
  QormData out{};
  out.data = output.bytes.data();
  out.size = output.bytes.size();
  out.width = output.width;
  out.height = output.height;
  out.pitch = output.pitch;
  out.format = QORM_FORMAT_NV12;

  // An unknown name creates nothing, and its status would read as "loaded".
  const std::vector<std::string> known = FeatureNames(library);
  if (std::find(known.begin(), known.end(), options.feature) == known.end()) {
    fmt::print(stderr, "qorm_run: feature {} is not in the library's database; it has: {}\n",
               options.feature, fmt::join(known, ", "));
    return 1;
  }

  QormSessionDesc desc{};
  desc.wait_for_init = options.wait_init ? 1 : 0;
  const char* feature = options.feature.c_str();
  library.create_session(options.uid, feature, &desc);
  const std::vector<uint8_t> expected = input.Packed();
  std::vector<double> times;
  times.reserve(std::min<uint64_t>(options.frames, 1u << 20));
  Resources first{};
  int result = 0;
  const auto started = std::chrono::steady_clock::now();
  auto last_progress = started;
  for (uint64_t frame = 0; frame < options.frames; ++frame) {
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = library.execute(options.uid, &in, &out);
    const auto end = std::chrono::steady_clock::now();
    const uint32_t state = library.get_status(options.uid, feature);
    if (!ok) {
      if (state == 1 && !options.wait_init) continue;  // still initialising: no frame yet
      fmt::print(stderr,
                 "qorm_run: frame {} failed: qorm_execute returned false, feature {} is {}\n",
                 frame, options.feature, StateName(state));
      result = 1;
      break;
    }
    if (state == 4) {
      fmt::print(stderr, "qorm_run: frame {}: feature {} reports an error state\n", frame,
                 options.feature);
      result = 1;
      break;
    }
    times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    if (options.expect_input && output.bytes != expected) {
      const auto differ = std::mismatch(output.bytes.begin(), output.bytes.end(), expected.begin());
      fmt::print(stderr, "qorm_run: frame {}: output differs from the input at byte {}\n", frame,
                 differ.first - output.bytes.begin());
      result = 1;
      break;
    }
    if (frame == 0 && options.resources) first = MeasureResources();
    if (end - last_progress > std::chrono::seconds(1)) {
      last_progress = end;
      fmt::print(stderr, "frame {}/{}\n", frame + 1, options.frames);
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!times.empty()) {
    double sum = 0;
    for (const double t : times) sum += t;
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    fmt::print(
        "{} frames in {:.3f} s: per frame mean {:.3f} ms, min {:.3f} ms, max {:.3f} ms; {:.1f} "
        "fps\n",
        times.size(), elapsed, sum / times.size(), *low, *high,
        elapsed > 0 ? times.size() / elapsed : 0.0);
  }
  if (result == 0 && !options.output.empty()) {
    if (!varkon::host::WriteImageFile(options.output + ".png", output, &error) ||
        !varkon::host::WriteRawNv12(options.output + ".nv12", output, &error)) {
      fmt::print(stderr, "qorm_run: {}\n", error);
      result = 1;
    } else {
      fmt::print("wrote {0}.png and {0}.nv12\n", options.output);
    }
  }
  if (result == 0 && options.expect_input) fmt::print("every output frame equals the input\n");
  if (options.resources) {
    const Resources last = MeasureResources();
    fmt::print(
        "resident memory after frame 1: {} KiB, at the end: {} KiB; open descriptors: {}, {}\n",
        first.resident_kib, last.resident_kib, first.descriptors, last.descriptors);
  }
  library.close_session(options.uid, feature);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  std::string error;
  if (!Parse(argc, argv, &options, &help, &error)) {
    fmt::print(stderr, "qorm_run: {}\nTry qorm_run --help.\n", error);
    return 2;
  }
  if (help) {
    fmt::print("{}", kHelp);
    return 0;
  }
  if (options.library.empty()) options.library = DefaultLibrary(argv[0]);
  varkon::host::QormLibrary library;
  if (!library.Load(options.library)) {
    fmt::print(stderr, "qorm_run: cannot load {}: {}\n", options.library, library.error());
    return 2;
  }
  library.set_loglevel(options.loglevel);
  uint32_t major = 0, minor = 0, build = 0;
  library.query_version(&major, &minor, &build);
  fmt::print("libkvmp {}.{}.{} ({})\nfeatures: {}\n", major, minor, build, options.library,
             library.FeatureList());
  if (options.list) return 0;
  const int result = Run(options, library);
  library.shutdown();
  return result;
}
