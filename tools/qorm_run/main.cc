// qorm_run: a host program of libkvmp.so. Loads the library by path, prints its version and
// features, and runs one feature for N frames on an image, a video, a raw NV12 frame or a
// test pattern, writing what the feature outputs.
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
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/qorm_run/d3d11_frames.h"
#include "tools/qorm_run/nv12_image.h"
#include "tools/qorm_run/overlay.h"
#include "tools/qorm_run/qorm_library.h"
#include "tools/qorm_run/video_io.h"

namespace {

// Printed as an argument of "{}", so braces in the text would need no escaping. The defaults named
// here are repeated by hand from Options and DefaultLibrary; change them together.
constexpr const char* kHelp = R"(Usage: qorm_run [OPTIONS]

Loads libkvmp.so with dlopen, prints its version and features, and runs a feature for a
number of frames on NV12 input frames, as a host program does.

Input (one of them; the default is a 640x480 test pattern):
  --image FILE            an image file OpenCV reads, converted to NV12 (odd sizes lose
                          their last row or column)
  --video FILE            the frames of a video file OpenCV reads, in order, converted to
                          NV12; runs every frame unless --frames says fewer
  --nv12 FILE --size WxH  a raw NV12 frame (luma rows, then interleaved U,V rows)
  --pattern WxH           the built-in test pattern
Options:
  --library PATH          the library to load (default: libkvmp.so next to this program)
  --feature NAME          the feature to run (default: driver_dummy_pipe)
  --frames N              frames to run (default: 1, or the whole video)
  --pitch BYTES           row pitch of the input buffer (default: the width)
  --uid N                 the caller id of the session (default: 1)
  --output PREFIX         write the last output frame as PREFIX.png and PREFIX.nv12
  --output-video NAME     write every output frame: NAME.avi, .mkv or .mp4 becomes a
                          Motion JPEG video, any other NAME a sequence NAME_000001.png, ...
  --print-data PORTS      after each frame print one JSON line with the values of these
                          output ports (comma-separated), read with qorm_get_data
  --show-matte            also write the feature's matte (the output port
                          "person_matte:drain", read with qorm_get_data) beside the output:
                          PREFIX_matte.png with --output, NAME_matte... with --output-video
  --before-after FILE     write the last input and output frame side by side (and the
                          matte with --show-matte) as one picture; its directory is created
  --before-after-width N  scale that picture to N pixels wide
  --expect-input          fail unless every output frame equals the input frame
  --d3d11                 hand the frames over as Direct3D 11 NV12 textures on a device the
                          host creates, instead of host memory, and print how many copies
                          between textures and host memory the frames made; the device
                          comes from the library's D3D11CreateDevice, so the library
                          defaults to libvarkon.so (libkvmp.so keeps its device code hidden)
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

// The command line after parsing. Empty strings mean that the option was not given, and Parse
// relies on that for its checks on combinations.
struct Options {
  std::string library;
  std::string feature = "driver_dummy_pipe";
  uint64_t frames = 1;
  // 0 keeps the pitch the input arrives with.
  uint64_t pitch = 0;
  uint32_t uid = 1;
  std::string image, video, nv12, output, output_video;
  std::vector<std::string> print_ports;
  bool show_matte = false;
  std::string before_after;
  // 0 leaves the picture at its natural width.
  uint64_t before_after_width = 0;
  // Tells an explicit --frames 1 from the default 1, because a video without --frames runs to its
  // end.
  bool frames_given = false;
  // Used by the test pattern and by --nv12; images and videos bring their own size.
  uint64_t width = 640, height = 480;
  bool size_given = false;
  bool expect_input = false;
  bool d3d11 = false;
  bool overlay = false;
  bool wait_init = true;
  bool resources = false;
  bool list = false;
  int32_t loglevel = 4;
};

// Reads "640x480" as 640 and 480. The outputs may be overwritten even when the result is false, so
// callers must not use them then.
bool ParseSize(const std::string& text, uint64_t* width, uint64_t* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  char* end = nullptr;
  *width = std::strtoull(text.c_str(), &end, 10);
  // The first number has to end exactly at the 'x': "640 x480" stops at the space and is refused.
  if (end != text.c_str() + x) return false;
  *height = std::strtoull(text.c_str() + x + 1, &end, 10);
  // A missing number parses as 0 without an error from strtoull, so the test for values above 0 is
  // also what refuses "x480" and "640x".
  return *end == '\0' && *width > 0 && *height > 0;
}

bool ParseNumber(const std::string& text, uint64_t* value) {
  // strtoull accepts a minus sign and wraps the value to a huge unsigned number, so a leading one
  // is turned away first. An empty text would otherwise pass as 0.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

// False, with the reason, for wrong usage.
bool Parse(int argc, char** argv, Options* options, bool* help, std::string* error) {
  // Options are handled from left to right, so a repeated one overwrites the earlier value, except
  // --print-data, which adds ports. Checks between options wait until the loop ends, which makes
  // their order on the command line irrelevant.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the value and advances i past it, whatever it looks like:
    // "--output --list" makes "--list" the prefix and does not list anything.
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
    } else if (arg == "--video") {
      if (!value(&options->video)) return false;
    } else if (arg == "--output-video") {
      if (!value(&options->output_video)) return false;
    } else if (arg == "--print-data") {
      if (!value(&text)) return false;
      size_t start = 0;
      while (start <= text.size()) {
        // Without a further comma the end of the text closes the last name. For "a,,b" the pieces
        // are [0,1), the empty [2,2), which is skipped, and [3,4); start then becomes 5, past the
        // size of 4, and the loop ends.
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) options->print_ports.push_back(text.substr(start, comma - start));
        start = comma + 1;
      }
      if (options->print_ports.empty()) {
        *error = "--print-data wants port names";
        return false;
      }
    } else if (arg == "--show-matte") {
      options->show_matte = true;
    } else if (arg == "--before-after") {
      if (!value(&options->before_after)) return false;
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
    } else if (arg == "--frames" || arg == "--pitch" || arg == "--uid" || arg == "--loglevel" ||
               arg == "--before-after-width") {
      if (!value(&text)) return false;
      if (!ParseNumber(text, &number)) {
        *error = fmt::format("{} wants a number, got {}", arg, text);
        return false;
      }
      if (arg == "--frames") {
        options->frames = number;
        options->frames_given = true;
      }
      if (arg == "--pitch") options->pitch = number;
      if (arg == "--before-after-width") options->before_after_width = number;
      if (arg == "--uid") options->uid = static_cast<uint32_t>(number);
      // The limit is applied in 64 bits before the cast, so a huge number becomes 4 and cannot
      // turn negative.
      if (arg == "--loglevel")
        options->loglevel = static_cast<int32_t>(std::min<uint64_t>(number, 4));
    } else if (arg == "--expect-input") {
      options->expect_input = true;
    } else if (arg == "--d3d11") {
      options->d3d11 = true;
    } else if (arg == "--overlay") {
      options->overlay = true;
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
  // Each negation yields 0 or 1, so the sum counts the inputs that were named; two or more are
  // refused, and none means the test pattern.
  if (!options->image.empty() + !options->nv12.empty() + !options->video.empty() > 1) {
    *error = "--image, --video and --nv12 exclude each other";
    return false;
  }
  // The matte has no file name of its own: it is derived from one of these outputs or becomes a
  // panel of the picture.
  if (options->show_matte && options->output.empty() && options->output_video.empty() &&
      options->before_after.empty()) {
    *error = "--show-matte needs --output, --output-video or --before-after";
    return false;
  }
  if (!options->nv12.empty() && !options->size_given) {
    *error = "--nv12 needs --size WxH";
    return false;
  }
  return true;
}

// The library is looked for in the program's own directory, not in the working directory.
std::string DefaultLibrary(const char* argv0, bool d3d11) {
  std::error_code ignored;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  // Without a readable /proc link the path the program was started with has to do; if that has no
  // directory part, the result is a bare file name.
  if (self.empty()) self = argv0;
  return (self.parent_path() / (d3d11 ? "libvarkon.so" : "libkvmp.so")).string();
}

struct Resources {
  uint64_t resident_kib = 0;
  uint64_t descriptors = 0;
};

// Takes both figures from /proc. A file that cannot be opened leaves its figure at 0.
Resources MeasureResources() {
  Resources now;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:    5120 kB" the parse starts after the six characters of the label, skips the
    // blanks and stops before the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0)
      now.resident_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      // Leaves out the "." and ".." entries, which are not descriptors.
      if (entry->d_name[0] != '.') ++now.descriptors;
    }
    closedir(fds);
    --now.descriptors;  // the directory itself
  }
  return now;
}

// The index is the value get_status returns. Run compares against 1 and 4 directly, so this order
// and those numbers have to stay in step.
const char* StateName(uint32_t state) {
  static const char* const kNames[] = {"loaded", "initialising", "opened", "shut down", "error"};
  return state < 5 ? kNames[state] : "unknown";
}

// The names the library lists ("a,b,"), in its order.
std::vector<std::string> FeatureNames(varkon::host::QormLibrary& library) {
  // The first call passes no buffer and only learns the length; the second fills a buffer of that
  // size.
  uint64_t size = 0;
  library.query_features(nullptr, &size);
  std::string text(size, '\0');
  library.query_features(text.data(), &size);
  // The min keeps a larger size reported by the second call from growing the text with NULs.
  text.resize(std::min<uint64_t>(size, text.size()));
  std::vector<std::string> names;
  // For "a,b," the ends are 1 and 3, giving "a" and "b"; start is then 4, the text's size, so the
  // trailing comma adds no empty name.
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(',', start), text.size());
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The bytes of an output port, read with qorm_get_data; empty for a port the feature lacks.
std::vector<uint8_t> ReadPort(varkon::host::QormLibrary& library, uint32_t uid,
                              const char* feature, const char* port) {
  // Asks for the size first, with a null data pointer. The record starts zeroed, so a port for
  // which the library stores no size gives an empty result.
  QormData query{};
  query.port = port;
  query.feature = feature;
  library.get_data(uid, &query);
  std::vector<uint8_t> bytes(query.size);
  QormData read{};
  read.port = port;
  read.feature = feature;
  read.data = bytes.data();
  read.size = bytes.size();
  // The second call is skipped for an empty port, where the data pointer could be null and the
  // call would be another size query.
  if (!bytes.empty()) library.get_data(uid, &read);
  return bytes;
}

// A list port's numbers; empty unless the port holds a whole number of 8-byte values.
std::vector<double> ReadList(varkon::host::QormLibrary& library, uint32_t uid,
                             const char* feature, const char* port) {
  const std::vector<uint8_t> bytes = ReadPort(library, uid, feature, port);
  // 32 bytes give 4 values; 20 bytes are not a multiple of 8 and give none, so a port of another
  // kind is not misread in part.
  std::vector<double> values(bytes.size() % sizeof(double) == 0 ? bytes.size() / sizeof(double)
                                                                 : 0);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

// Draws the frame's results on the output frame.
void DrawOverlay(varkon::host::QormLibrary& library, uint32_t uid, const char* feature,
                 varkon::host::Nv12Image* output) {
  using varkon::host::OverlayPorts;
  // The ports are read after the frame has run. One the feature lacks comes back as an empty list,
  // so the same code serves features that offer only some of them. Ids alone do not count as
  // something to draw.
  varkon::host::FrameResults results;
  results.boxes = ReadList(library, uid, feature, OverlayPorts::kBoxes);
  results.ids = ReadList(library, uid, feature, OverlayPorts::kIds);
  results.keypoints = ReadList(library, uid, feature, OverlayPorts::kKeypoints);
  results.face_crop = ReadList(library, uid, feature, OverlayPorts::kFaceCrop);
  results.framing_crop = ReadList(library, uid, feature, OverlayPorts::kFramingCrop);
  // Nothing to draw: the frame stays as the feature wrote it (the colour round trip is lossy).
  if (results.boxes.empty() && results.keypoints.empty() && results.face_crop.empty() &&
      results.framing_crop.empty()) {
    return;
  }
  cv::Mat bgr = varkon::host::ToBgr(*output);
  varkon::host::DrawResults(results, &bgr);
  const varkon::host::Nv12Image drawn = varkon::host::FromBgr(bgr);
  // Same size (the output's sizes are even); the buffer the library writes stays in place.
  if (drawn.bytes.size() == output->bytes.size()) {
    std::memcpy(output->bytes.data(), drawn.bytes.data(), drawn.bytes.size());
  }
}

// One JSON line with the frame number and the values of the named output ports: bools (one
// byte) as true or false, lists of numbers as arrays, anything else as a string.
void PrintData(varkon::host::QormLibrary& library, uint32_t uid, const char* feature,
               uint64_t frame, const std::vector<std::string>& ports) {
  // Doubled braces are the formatter's escape for a single one, here and in the closing print.
  std::string line = fmt::format("{{\"frame\":{}", frame);
  for (const std::string& port : ports) {
    const std::vector<uint8_t> bytes = ReadPort(library, uid, feature, port.c_str());
    line += fmt::format(",\"{}\":", port);
    // The kind of a port is inferred from its bytes alone, in this order: one byte of 0 or 1 is a
    // bool, a multiple of 8 is a list of doubles, the rest is text. An empty or absent port has 0
    // bytes and prints as [].
    if (bytes.size() == 1 && bytes[0] <= 1) {
      line += bytes[0] != 0 ? "true" : "false";  // a bool port
    } else if (bytes.size() % sizeof(double) == 0) {
      line += "[";
      for (size_t i = 0; i < bytes.size() / sizeof(double); ++i) {
        double value = 0;
        // Copied out because a byte buffer may not be read through a pointer to double.
        std::memcpy(&value, &bytes[i * sizeof(double)], sizeof(double));
        line += fmt::format("{}{}", i == 0 ? "" : ",", value);
      }
      line += "]";
    } else {
      std::string text;
      for (const uint8_t c : bytes) {
        // Quotes and backslashes are escaped and bytes outside printable ASCII are dropped, so a
        // terminating NUL or a line break cannot break the one-line JSON string.
        if (c == '"' || c == '\\') text += '\\';
        if (c >= 0x20 && c < 0x7f) text += static_cast<char>(c);
      }
      line += fmt::format("\"{}\"", text);
    }
  }
  fmt::print("{}}}\n", line);
}

constexpr const char* kMattePort = "person_matte:drain";

// The feature's matte of the last frame as 8-bit gray (0 background, 255 person); false with
// the reason when the port is missing or holds no float matte of the frame's size.
bool ReadMatte(varkon::host::QormLibrary& library, uint32_t uid, const char* feature,
               uint64_t width, uint64_t height, cv::Mat* gray, std::string* error) {
  QormData query{};
  query.port = kMattePort;
  query.feature = feature;
  library.get_data(uid, &query);
  // Checked before anything is read, so the matrix below is filled only from a port that holds
  // enough. A 640x480 frame needs 640 * 480 * 4 = 1228800 bytes; an absent port reports 0 and
  // fails here too.
  if (query.size < width * height * sizeof(float)) {
    *error = fmt::format("feature {} has no {}x{} float matte on {} ({} bytes)", feature, width,
                         height, kMattePort, query.size);
    return false;
  }
  // OpenCV takes rows before columns. A freshly allocated matrix has no gaps between rows, which
  // is why the pitch given below is exactly the width times 4.
  cv::Mat values(static_cast<int>(height), static_cast<int>(width), CV_32F);
  QormData read{};
  read.port = kMattePort;
  read.feature = feature;
  read.data = values.data;
  read.size = width * height * sizeof(float);
  read.width = width;
  read.height = height;
  read.pitch = width * sizeof(float);
  library.get_data(uid, &read);
  // Scales and rounds with saturation: 0.25 becomes 64, and values below 0 or above 1 end at 0 or
  // 255.
  values.convertTo(*gray, CV_8U, 255.0);
  return true;
}

// The frame writer takes NV12 images, so the gray value is repeated in all three colour channels
// before the conversion.
varkon::host::Nv12Image GrayFrame(const cv::Mat& gray) {
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  return varkon::host::FromBgr(bgr);
}

// Input | output [| matte], scaled to `width` pixels when it is not 0.
bool WriteBeforeAfter(const std::string& path, const varkon::host::Nv12Image& input,
                      const varkon::host::Nv12Image& output, const cv::Mat& matte,
                      uint64_t width, std::string* error) {
  // hconcat needs panels of equal height and type, so everything becomes BGR first, including the
  // single-channel matte.
  std::vector<cv::Mat> panels = {varkon::host::ToBgr(input), varkon::host::ToBgr(output)};
  if (!matte.empty()) {
    cv::Mat bgr;
    cv::cvtColor(matte, bgr, cv::COLOR_GRAY2BGR);
    panels.push_back(bgr);
  }
  cv::Mat picture;
  cv::hconcat(panels, picture);
  if (width > 0 && width != static_cast<uint64_t>(picture.cols)) {
    // One factor serves both directions and keeps the proportions: three 640x480 panels make
    // 1920x480, and a width of 960 gives the factor 0.5 and a picture of 960x240.
    const double scale = static_cast<double>(width) / picture.cols;
    cv::resize(picture, picture, {}, scale, scale, cv::INTER_AREA);
  }
  // A directory that cannot be created is not reported here; writing the picture then fails and
  // gives the reason.
  std::error_code ignored;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  bool written = false;
  // imwrite fails in two ways, with an exception, as for a file extension it has no encoder for,
  // or by returning false. Both end up in the error text.
  try {
    written = cv::imwrite(path, picture, {cv::IMWRITE_PNG_COMPRESSION, 9});
  } catch (const cv::Exception& e) {
    *error = fmt::format("{}: {}", path, e.what());
    return false;
  }
  if (!written) *error = fmt::format("{}: cannot be written", path);
  return written;
}

// Prepares the input, the buffers and the records, runs the frames, then writes the results and
// returns the exit status. Options come by value because the frame count is adjusted for videos.
// Failures before create_session return at once; later ones set result and leave the loop, so that
// the session is still closed at the end.
int Run(Options options, varkon::host::QormLibrary& library) {
  using varkon::host::Nv12Image;
  Nv12Image input;
  std::string error;
  varkon::host::VideoReader video;
  if (!options.video.empty()) {
    // The first frame is read ahead because its size determines all buffers. Next returning false
    // with an empty error means the end of the video, which at this point means that there was no
    // frame at all.
    if (!video.Open(options.video, &error) || !video.Next(&input, &error)) {
      if (error.empty()) error = fmt::format("{}: holds no frame", options.video);
      fmt::print(stderr, "qorm_run: {}\n", error);
      return 1;
    }
    // When the file does not tell its length, the largest count stands for "until the end"; the
    // loop then stops when Next finds no more frames.
    if (!options.frames_given) options.frames = video.FrameCount() > 0 ? video.FrameCount() : ~0ull;
  } else if (!options.image.empty()) {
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
    // NV12 stores one U,V pair for each 2x2 block of pixels, so odd sizes have no whole number of
    // pairs.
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
    // This must come before the records below take the address and size of the input's bytes.
    input = input.WithPitch(options.pitch);
  }
  std::optional<varkon::host::FrameWriter> writer, matte_writer;
  if (!options.output_video.empty()) writer.emplace(options.output_video, video.FramesPerSecond());
  if (writer && options.show_matte) {
    const std::filesystem::path name(options.output_video);
    // "out/clip.avi" becomes "out/clip_matte.avi", and the sequence name "frames" becomes
    // "frames_matte", so both writers choose the same kind of output.
    matte_writer.emplace((name.parent_path() / name.stem()).string() + "_matte" +
                             name.extension().string(),
                         video.FramesPerSecond());
  }
  cv::Mat matte;
  fmt::print("input {}x{} NV12, pitch {}, {} bytes\n", input.width, input.height, input.pitch,
             input.bytes.size());

  Nv12Image output;
  output.width = input.width;
  output.height = input.height;
  output.pitch = input.width;
  // Packed rows, allocated once: in a host-memory run the out record points into this buffer, so
  // it has to keep its size and address while frames run.
  output.bytes.assign(output.width * output.height * 3 / 2, 0);

  // With --d3d11 the frames travel in textures; their records name no pitch, so binding the
  // same texture again every frame is recognised as the same binding.
  varkon::host::D3D11Frames d3d11;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> in_texture, out_texture;
  if (options.d3d11) {
    // Each step needs the one before it, and the chain stops at the first failure, leaving that
    // step's reason in error.
    if (!d3d11.Create(library, &error) ||
        !(in_texture = d3d11.MakeNv12(input.width, input.height, &error)) ||
        !(out_texture = d3d11.MakeNv12(output.width, output.height, &error))) {
      fmt::print(stderr, "qorm_run: {}\n", error);
      return 2;
    }
    // A still input is uploaded only this once; videos upload again for each later frame.
    d3d11.Upload(in_texture.Get(), input);
  }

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
  if (options.d3d11) {
    // In a texture run data carries the texture itself, and the size and pitch of the host buffer
    // no longer apply.
    for (QormData* record : {&in, &out}) {
      record->size = 0;
      record->pitch = 0;
      record->memory_kind = QORM_MEMORY_D3D11_RESOURCE;
    }
    in.data = in_texture.Get();
    out.data = out_texture.Get();
  }

  // An unknown name creates nothing, and its status would read as "loaded".
  const std::vector<std::string> known = FeatureNames(library);
  if (std::find(known.begin(), known.end(), options.feature) == known.end()) {
    fmt::print(stderr, "qorm_run: feature {} is not in the library's database; it has: {}\n",
               options.feature, fmt::join(known, ", "));
    return 1;
  }

  QormSessionDesc desc{};
  desc.wait_for_init = options.wait_init ? 1 : 0;
  if (options.d3d11) {
    desc.device = d3d11.device();
    desc.device_kind = QORM_DEVICE_D3D11;
  }
  std::vector<int64_t> copies;
  const char* feature = options.feature.c_str();
  library.create_session(options.uid, feature, &desc);
  // Packed to the same layout as the output, so the two can be compared byte for byte even when
  // the input has padded rows.
  std::vector<uint8_t> expected = input.Packed();
  std::vector<double> times;
  // The cap matters for videos of unknown length, whose frame count is the largest 64-bit number;
  // reserving that many would throw.
  times.reserve(std::min<uint64_t>(options.frames, 1u << 20));
  Resources first{};
  int result = 0;
  const auto started = std::chrono::steady_clock::now();
  auto last_progress = started;
  uint64_t frames_run = 0;
  for (uint64_t frame = 0; frame < options.frames; ++frame) {
    // Frame 0 is already in the input buffer, so reading continues with the second one.
    if (frame > 0 && !options.video.empty()) {
      Nv12Image next;
      if (!video.Next(&next, &error)) {
        if (error.empty()) break;  // the end of the video
        fmt::print(stderr, "qorm_run: {}\n", error);
        result = 1;
        break;
      }
      // Buffers, textures and records were sized for the first frame and are not rebuilt.
      if (next.width != input.width || next.height != input.height) {
        fmt::print(stderr, "qorm_run: frame {} of {} is {}x{}, the first was {}x{}\n", frame,
                   options.video, next.width, next.height, input.width, input.height);
        result = 1;
        break;
      }
      // The buffer the library reads keeps its address and pitch; only the pixels change.
      const Nv12Image pitched = next.WithPitch(input.pitch);
      std::memcpy(input.bytes.data(), pitched.bytes.data(), input.bytes.size());
      if (options.d3d11) d3d11.Upload(in_texture.Get(), input);
      if (options.expect_input) expected = next.Packed();
    }
    // Read after the upload above and again before the download below, so the difference covers
    // only what execute does and leaves out the host's own transfers.
    const int64_t copies_before = d3d11.Copies();
    // The clock encloses execute alone; decoding, download, drawing and writing are left out of
    // the per-frame times.
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = library.execute(options.uid, &in, &out);
    const auto end = std::chrono::steady_clock::now();
    if (options.d3d11) {
      copies.push_back(d3d11.Copies() - copies_before);
      // The host reads its output texture; the read is its own, not the frame's.
      if (ok && !d3d11.Download(out_texture.Get(), &output, &error)) {
        fmt::print(stderr, "qorm_run: {}\n", error);
        result = 1;
        break;
      }
    }
    const uint32_t state = library.get_status(options.uid, feature);
    if (!ok) {
      // Such a frame is used up, not repeated: a video moves on to its next picture, and neither
      // the times nor the count of finished frames includes it.
      if (state == 1 && !options.wait_init) continue;  // still initialising: no frame yet
      fmt::print(stderr,
                 "qorm_run: frame {} failed: qorm_execute returned false, feature {} is {}\n",
                 frame, options.feature, StateName(state));
      result = 1;
      break;
    }
    // A true result from execute is not enough; the feature's state is checked as well.
    if (state == 4) {
      fmt::print(stderr, "qorm_run: frame {}: feature {} reports an error state\n", frame,
                 options.feature);
      result = 1;
      break;
    }
    times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    // Compared before the overlay is drawn, which would change the output. Both sides are packed
    // and of the same size, as the three-iterator form of mismatch needs.
    if (options.expect_input && output.bytes != expected) {
      const auto differ = std::mismatch(output.bytes.begin(), output.bytes.end(), expected.begin());
      fmt::print(stderr, "qorm_run: frame {}: output differs from the input at byte {}\n", frame,
                 differ.first - output.bytes.begin());
      result = 1;
      break;
    }
    ++frames_run;
    // Draws into the output buffer itself, so everything written from here on shows the overlay,
    // including the files made after the loop.
    if (options.overlay) DrawOverlay(library, options.uid, feature, &output);
    if (writer && !writer->Write(output, &error)) {
      fmt::print(stderr, "qorm_run: {}\n", error);
      result = 1;
      break;
    }
    if (options.show_matte) {
      // The matte is replaced on each frame, so after the loop it holds the last one, which the
      // PNG and the side-by-side picture use.
      if (!ReadMatte(library, options.uid, feature, output.width, output.height, &matte,
                     &error) ||
          (matte_writer && !matte_writer->Write(GrayFrame(matte), &error))) {
        fmt::print(stderr, "qorm_run: frame {}: {}\n", frame, error);
        result = 1;
        break;
      }
    }
    if (!options.print_ports.empty()) {
      PrintData(library, options.uid, feature, frame, options.print_ports);
    }
    // Taken after the first frame's outputs are done, so that comparison with the figures at the
    // end shows growth over the later frames.
    if (frame == 0 && options.resources) first = MeasureResources();
    // At most about one line a second, on the error stream, which keeps standard output free for
    // the JSON lines.
    if (end - last_progress > std::chrono::seconds(1)) {
      last_progress = end;
      const double so_far = std::chrono::duration<double>(end - started).count();
      if (options.frames == ~0ull) {
        fmt::print(stderr, "frame {}, {:.1f} fps\n", frame + 1, (frame + 1) / so_far);
      } else {
        fmt::print(stderr, "frame {}/{}, {:.1f} fps\n", frame + 1, options.frames,
                   (frame + 1) / so_far);
      }
    }
  }
  // Stopped before the result files are written, but it includes decoding, drawing and video
  // writing between frames.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!times.empty()) {
    double sum = 0;
    for (const double t : times) sum += t;
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    // The rate comes from the elapsed time, not from the mean: 100 frames of 5 ms each in a loop
    // that took 2 s report 50 fps, not 200.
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
  // The matte is empty unless --show-matte was given and a frame delivered one.
  if (result == 0 && !options.output.empty() && !matte.empty()) {
    if (!cv::imwrite(options.output + "_matte.png", matte)) {
      fmt::print(stderr, "qorm_run: {}_matte.png: cannot be written\n", options.output);
      result = 1;
    } else {
      fmt::print("wrote {}_matte.png\n", options.output);
    }
  }
  if (result == 0 && !options.before_after.empty()) {
    // For a video the input buffer still holds the last frame that ran, because reaching the end
    // leaves it untouched.
    if (!WriteBeforeAfter(options.before_after, input, output, matte, options.before_after_width,
                          &error)) {
      fmt::print(stderr, "qorm_run: {}\n", error);
      result = 1;
    } else {
      fmt::print("wrote {}\n", options.before_after);
    }
  }
  // Reported even after a failure, since the frames before it have already been handed to the
  // writer.
  if (writer && frames_run > 0) fmt::print("wrote {}\n", writer->Describe());
  if (options.d3d11 && !copies.empty()) {
    int64_t later = 0;
    // The first frame is kept apart because setting up may cost extra copies: counts of 3, 2, 2
    // print as 3 in the first frame and 4 in the 2 later frames.
    for (size_t i = 1; i < copies.size(); ++i) later += copies[i];
    fmt::print("Direct3D 11 copies: {} in the first frame, {} in the {} later frames\n",
               copies[0], later, copies.size() - 1);
  }
  if (matte_writer && frames_run > 0) fmt::print("wrote {}\n", matte_writer->Describe());
  if (result == 0 && options.expect_input) fmt::print("every output frame equals the input\n");
  if (options.resources) {
    const Resources last = MeasureResources();
    fmt::print(
        "resident memory after frame 1: {} KiB, at the end: {} KiB; open descriptors: {}, {}\n",
        first.resident_kib, last.resident_kib, first.descriptors, last.descriptors);
  }
  // Closed while the device and textures still exist, since the locals of this function are
  // released only on return.
  library.close_session(options.uid, feature);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  std::string error;
  // Wrong usage wins over --help, because parsing goes on after that option. Both are settled
  // before a library is loaded, so the help works without one.
  if (!Parse(argc, argv, &options, &help, &error)) {
    fmt::print(stderr, "qorm_run: {}\nTry qorm_run --help.\n", error);
    return 2;
  }
  if (help) {
    fmt::print("{}", kHelp);
    return 0;
  }
  // Chosen only after parsing, because --d3d11 changes the default and may stand anywhere on the
  // command line.
  if (options.library.empty()) options.library = DefaultLibrary(argv[0], options.d3d11);
  varkon::host::QormLibrary library;
  if (!library.Load(options.library)) {
    fmt::print(stderr, "qorm_run: cannot load {}: {}\n", options.library, library.error());
    return 2;
  }
  // Set before the queries and the session, so that their messages already follow the chosen
  // level.
  library.set_loglevel(options.loglevel);
  uint32_t major = 0, minor = 0, build = 0;
  library.query_version(&major, &minor, &build);
  fmt::print("libkvmp {}.{}.{} ({})\nfeatures: {}\n", major, minor, build, options.library,
             library.FeatureList());
  if (options.list) return 0;
  const int result = Run(options, library);
  // Run has closed its session and released its textures and device by now, so nothing made
  // through the library is still in use here.
  library.shutdown();
  return result;
}
