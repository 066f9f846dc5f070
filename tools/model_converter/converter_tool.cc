/*
 * Parses the arguments, reads the model file into memory and either prints its operators or
 * converts it and writes the graph as JSON and the blob as raw bytes. Parsing finishes before any
 * file is touched, so bad usage gives 2 without side effects; later failures give 1. The helpers
 * report through one `error` string, which ConverterMain prints behind the program's name. Outputs
 * are opened after the conversion has succeeded, so a refused model leaves existing files as they
 * were.
 */
#include "tools/model_converter/converter_tool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>
#include <json/writer.h>

#include "tools/model_converter/converter.h"
#include "tools/model_converter/model_reader.h"

namespace varkon::model_converter {
namespace {

constexpr const char* kUsage = R"(usage: varkon_model_converter MODEL --graph OUT.json --blob OUT.bin [options]
       varkon_model_converter MODEL --list

Converts a network model file into a kernel graph of the "network" program (the JSON that
ZeSubgraph loads) and the blob of its constants. The graph's input is the picture as planar
float R, G, B in [0, 1], shape [1,3,H,W].

  --bin TEXT            the graph's "bin": an "ssr://" link, a path or Base64 (default: OUT.bin)
  --input-range LO,HI   the model's input range, onto which [0, 1] is mapped (default 0,1)
  --anchor-strides S,.. a detector: strides of its anchor layers; the graph ends with the
                        decoding of boxes and keypoints (normalised) and the probabilities
  --box-from-keypoints K  a detector whose regressed box has a fixed size: its box becomes the
                        square around the circle of keypoint K (centre) and K+1 (on the circle)
  --list                print the model's operators and stop
)";

// Largest model file read.
constexpr uint64_t kMaxModelBytes = uint64_t{256} << 20;

// The reason leaves out the path, because the caller puts it in front.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    *error = fmt::format("cannot read: {}", ec.message());
    return std::nullopt;
  }
  // Tested before the buffer is allocated, so a huge file costs no memory. The limit is 256 * 2^20
  // = 268435456 bytes, itself still allowed.
  if (size > kMaxModelBytes) {
    *error = fmt::format("{} bytes is larger than the {} a model may have", size, kMaxModelBytes);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  // Reading fewer than `size` bytes sets the fail bit, as does a failed open, so a partly filled
  // buffer is not returned. An empty file reads successfully and is left for ReadModel to refuse.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    *error = "cannot read";
    return std::nullopt;
  }
  return bytes;
}

bool WriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffered bytes, so a full disk may show up only here. Stream errors stay
  // set, and the one test after this covers opening, writing and closing.
  out.close();
  if (!out) {
    *error = fmt::format("{}: cannot write", path);
    return false;
  }
  return true;
}

// Comma-separated numbers; false for anything else.
template <class T>
bool ParseList(const std::string& text, std::vector<T>* out) {
  out->clear();
  size_t start = 0;
  // `<=` gives a trailing comma one more pass: for "8," start becomes 2, the text's length, and
  // the empty item is refused. Empty text fails the same way. "8,16" yields "8", then "16", and
  // stops where no comma is found.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    // strtod stops at the first character it cannot use, so "8px" leaves `end` at "p" and is
    // refused.
    if (end == nullptr || *end != '\0') return false;
    out->push_back(static_cast<T>(v));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out->empty();
}

void List(const Model& model, std::ostream& out) {
  for (const ModelOperator& op : model.operators) {
    std::vector<std::string> shapes;
    for (int t : op.inputs) {
      // -1 marks an omitted input, such as a missing bias, and must not be used as an index.
      // Constants get a "c": a convolution without bias shows [1,4,4,3] [2,1,1,3]c -.
      shapes.push_back(t < 0 ? "-" : fmt::format("[{}]{}", fmt::join(model.tensors[t].shape, ","),
                                                 model.tensors[t].data.empty() ? "" : "c"));
    }
    fmt::print(out, "{:4} {:28} {} -> [{}]\n", op.index, op.name, fmt::join(shapes, " "),
               fmt::join(model.tensors[op.outputs[0]].shape, ","));
  }
}

}  // namespace

int ConverterMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> model_path, graph_path, blob_path, bin;
  ConverterOptions options;
  bool list = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves `i` past the value, so the loop does not take it for an argument of its own; this lets
    // "--input-range -1,1" begin with a dash. Without a following argument the target stays
    // untouched.
    auto value = [&](std::optional<std::string>* target) {
      if (i + 1 >= args.size()) return false;
      *target = args[++i];
      return true;
    };
    std::optional<std::string> text;
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return kExitSuccess;
    } else if (a == "--graph") {
      if (!value(&graph_path)) break;
    } else if (a == "--blob") {
      if (!value(&blob_path)) break;
    } else if (a == "--bin") {
      if (!value(&bin)) break;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--input-range") {
      std::vector<float> range;
      if (!value(&text) || !ParseList(*text, &range) || range.size() != 2) {
        err << "varkon_model_converter: --input-range takes LO,HI\n" << kUsage;
        return kExitUsage;
      }
      options.input_low = range[0];
      options.input_high = range[1];
    } else if (a == "--anchor-strides") {
      if (!value(&text) || !ParseList(*text, &options.anchor_strides)) {
        err << "varkon_model_converter: --anchor-strides takes a list of strides\n" << kUsage;
        return kExitUsage;
      }
    } else if (a == "--box-from-keypoints") {
      std::vector<int> k;
      // The order matters: `text` is read after value() has filled it, and k[0] after the size is
      // known to be 1. Negative numbers are refused because in the options they mean "keep the
      // regressed box".
      if (!value(&text) || !ParseList(*text, &k) || k.size() != 1 || k[0] < 0) {
        err << "varkon_model_converter: --box-from-keypoints takes a keypoint index\n" << kUsage;
        return kExitUsage;
      }
      options.box_from_keypoints = k[0];
    } else if (!a.empty() && a[0] != '-' && !model_path) {
      model_path = a;
    } else {
      err << fmt::format("varkon_model_converter: unexpected argument {}\n", a) << kUsage;
      return kExitUsage;
    }
  }
  if (!model_path || (!list && (!graph_path || !blob_path))) {
    err << kUsage;
    return kExitUsage;
  }
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ReadFile(*model_path, &error);
  Model model;
  // The bytes are moved, not copied, into the model, whose constant data points into them. A
  // failed ReadFile skips ReadModel and shares its message.
  if (!bytes || !ReadModel(std::move(*bytes), &model, &error)) {
    err << fmt::format("varkon_model_converter: {}: {}\n", *model_path, error);
    return kExitFailure;
  }
  if (list) {
    List(model, out);
    return kExitSuccess;
  }
  options.bin = bin.value_or(*blob_path);
  ConvertedGraph graph;
  if (!ConvertModel(model, options, &graph, &error)) {
    err << fmt::format("varkon_model_converter: {}: {}\n", *model_path, error);
    return kExitFailure;
  }
  Json::StreamWriterBuilder writer;
  // Empty indentation puts the JSON on one line without spaces around the colons.
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, graph.description);
  if (!WriteFile(*graph_path, text.data(), text.size(), &error) ||
      !WriteFile(*blob_path, graph.blob.data(), graph.blob.size(), &error)) {
    err << fmt::format("varkon_model_converter: {}\n", error);
    return kExitFailure;
  }
  fmt::print(out, "{}: {} launches, {} multiply-adds, {} constant bytes\n", *graph_path,
             graph.launches.size(), graph.multiply_adds, graph.blob.size());
  return kExitSuccess;
}

}  // namespace varkon::model_converter
