// RawFileTemporaryReaderCalculator: the first raw frame of a file, read anew on every
// Process, so the file may appear, change or go away while the graph runs.
//
// Ports: inputs "url" (a file path), "shape" (list, required), "pix_fmt" (default "nv12"),
// "layout" (default unknown); output "frame". Example node:
//   {"tag": "overlay", "type": "varkon::RawFileTemporaryReaderCalculator"}
// with the graph inputs {"overlay:url": "/tmp/overlay.rgba", "overlay:shape": [64, 64],
// "overlay:pix_fmt": "rgba"}.
#include <filesystem>
#include <fstream>
#include <string>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/streaming/raw_frame.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

// Keeps no file open between calls. While the file is missing, or shorter than a frame
// (being written), the frame keeps its contents and Process succeeds with a warning.
class RawFileTemporaryReaderCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"url": "", "pix_fmt": "nv12", "layout": "", "shape": [],},
    "outputs": {"frame": {}}
  })";

  Status Open(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(DescribeRawFrame(*interface->Get("shape"), *interface->Get("pix_fmt"),
                                            *interface->Get("layout"), *interface->Get("frame"),
                                            &frame_size_));
    return Status();
  }

  Status Process(Interface* interface) override {
    const std::string url = interface->Get("url")->ToString();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(url, error);
    if (!std::filesystem::exists(status)) {
      VARKON_LOG(kLogWarn, "File not exists: {}", url);
      return Status();
    }
    // A FIFO or device would block, or never end.
    if (!std::filesystem::is_regular_file(status)) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't find file: {}", url);
    }
    std::ifstream file(url, std::ios::binary);
    if (!file) return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't find file: {}", url);
    if (const uint64_t size = BytesLeft(file); size < frame_size_) {
      VARKON_LOG(kLogWarn, "File {} holds {} bytes, less than one frame of {} bytes", url, size,
                 frame_size_);
      return Status();
    }
    const Status read = ReadRawFrame(interface, *interface->Get("frame"), file, frame_size_,
                                     fmt::format("file {}", url));
    // Rewritten in place since its size was read: as while it is being written.
    if (read.code() == static_cast<int32_t>(StatusCode::kCalculatorAborted)) {
      VARKON_LOG(kLogWarn, "File {} shrank while it was read; the frame keeps its contents", url);
      return Status();
    }
    return read;
  }

 private:
  uint64_t frame_size_ = 0;
};

VARKON_REGISTER_CALCULATOR(RawFileTemporaryReaderCalculator);

}  // namespace varkon
