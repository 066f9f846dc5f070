// RawFileReaderCalculator: one raw frame per Process, read in turn from a file, a database
// resource or Base64 text; at the end it fails, or starts again with "rewind".
//
// Ports: inputs "url" (a file path, "ssr://" and a resource name, or Base64 text),
// "shape" (list, required), "pix_fmt" (default "nv12"), "layout" (default unknown),
// "rewind" (bool); output "frame". Frames are the frame's byte size each, back to back,
// without a header. Example node:
//   {"tag": "frames", "type": "varkon::RawFileReaderCalculator"}
// with the graph inputs {"frames:url": "ssr://frames_nv12", "frames:shape": [4, 8]}.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/streaming/raw_frame.h"
#include "database/feature_database.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"
#include "utils/base64.h"

namespace varkon {

namespace {

// Whether the text can be Base64 on purpose: the alphabet in whole groups of four, line
// breaks, and up to two "=" at its end. A path most often has "." or "_" in it, or a length
// that leaves a group open.
bool IsBase64Text(const std::string& text) {
  size_t padding = 0;
  size_t digits = 0;
  for (const char c : text) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (digit && padding == 0) {
      ++digits;
    } else if (c != '\n' && c != '\r') {
      return false;
    }
  }
  return digits > 0 && padding <= 2 && (digits + padding) % 4 == 0;
}

std::unique_ptr<std::istream> MemoryStream(const uint8_t* data, size_t size) {
  return std::make_unique<std::istringstream>(
      std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
}

}  // namespace

// Open picks the source and describes the frame; a failing Open keeps the source it had
// unless a new one was opened. Process reads on from the last frame; the count of frames
// read only grows.
class RawFileReaderCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"url": "", "pix_fmt": "nv12", "layout": "", "shape": [], "rewind": false},
    "outputs": {"frame": {}}
  })";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "raw_file_reader_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    const std::string url = url_->ToString();
    std::string kind;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(url, error);
    if (std::filesystem::exists(status)) {
      VARKON_LOG(kLogTrace, "open raw file {}", url);
      // A FIFO or device would block Open, or never end.
      if (!std::filesystem::is_regular_file(status)) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't find file: {}", url);
      }
      auto file = std::make_unique<std::ifstream>(url, std::ios::binary);
      if (!*file) return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't find file: {}", url);
      stream_ = std::move(file);
      kind = "file";
    } else if (IsResourceUrl(url)) {
      VARKON_LOG(kLogTrace, "open raw storage link {}", url);
      uint64_t count = 0;
      const uint8_t* data = ResolveResourceUrl(url, &count);
      if (data == nullptr) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>(
            "Can't find resource {} in the database", url);
      }
      stream_ = MemoryStream(data, count);
      kind = "resource";
    } else {
      VARKON_LOG(kLogTrace, "decode raw base64 string");
      // Most likely a misspelt path: decoding it would give bytes nobody meant.
      if (!IsBase64Text(url)) {
        return MakeStatus<StatusCode::kInvalidArguments>(
            "url {} is neither an existing file, a resource link nor Base64 text", url);
      }
      const std::vector<uint8_t> bytes = Base64Decode(url.data(), url.size());
      stream_ = MemoryStream(bytes.data(), bytes.size());
      kind = "Base64 text";
    }
    source_ = kind == "Base64 text" ? kind : fmt::format("{} {}", kind, url);
    VARKON_RETURN_IF_ERROR(DescribeRawFrame(*shape_, *pix_fmt_, *layout_, *frame_, &frame_size_));
    // With less than a frame nothing could ever be read, and a rewind would loop on nothing.
    if (const uint64_t size = BytesLeft(*stream_); size < frame_size_) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "The {} holds {} bytes, less than one frame of {} bytes", source_, size, frame_size_);
    }
    return Status();
  }

  Status Process(Interface* interface) override {
    if (stream_ == nullptr) return MakeStatus<StatusCode::kInvalidCall>("No raw source is open");
    if (BytesLeft(*stream_) == 0) {
      if (!rewind_->AsBool()) {
        VARKON_LOG(kLogInfo, "Read {} frames.", frames_read_);
        return MakeStatus<StatusCode::kCalculatorAborted>("File EOF");
      }
      stream_->clear();
      stream_->seekg(0);
      VARKON_LOG(kLogDebug, "Rewind to {}", static_cast<int64_t>(stream_->tellg()));
    }
    VARKON_RETURN_IF_ERROR(ReadRawFrame(interface, *frame_, *stream_, frame_size_, source_));
    ++frames_read_;
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> layout_, pix_fmt_, rewind_, shape_, url_, enable_, frame_;
  PortBinder binder_{"layout , pix_fmt , rewind , shape , url , enable , frame",
                     &layout_,
                     &pix_fmt_,
                     &rewind_,
                     &shape_,
                     &url_,
                     &enable_,
                     &frame_};
  std::unique_ptr<std::istream> stream_;
  std::string source_;
  uint64_t frame_size_ = 0;
  uint64_t frames_read_ = 0;
};

VARKON_REGISTER_CALCULATOR(RawFileReaderCalculator);

}  // namespace varkon
