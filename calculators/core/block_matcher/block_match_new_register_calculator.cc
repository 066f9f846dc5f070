// BlockMatchNewRegisterCalculator: one block_size x block_size grey patch per detected box,
// cut out of the frame the detector saw, stacked into the "patch" memory for the search
// tracker to register one frame later.
//
// Ports: inputs "frame" (l, nv12, rgb, bgr, rgba or bgra), "input_crop_xywh" (optional crop
// in pixels; the boxes are relative to it), "block_size" (16), "bbox" (x1, y1, x2, y2 per
// box, normalised); output "patch" ([capacity, block_size, block_size] bytes).
// Example node:
//   {"tag": "patches", "type": "varkon::BlockMatchNewRegisterCalculator"}
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/ranges.h>
#include <opencv2/imgproc.hpp>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/block_matcher/block_match_gray_image.h"
#include "calculators/core/cpu_frame.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

class BlockMatchNewRegisterCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame": {}, "input_crop_xywh": [], "block_size": 16, "bbox": []},
    "outputs": {"patch": {"format": "uint8", "layout": "nchw"}}
  })";
  static constexpr uint64_t kInitialCapacity = 32;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "block_match_new_register_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    if (!patch_ || !patch_->object_value) {
      return MakeStatus<StatusCode::kBadAlloc>("Can't get pacth memory");
    }
    block_size_ = block_size_packet_->AsInt();
    if (block_size_ < 1) block_size_ = 16;
    const auto side = static_cast<uint64_t>(block_size_);
    return patch_->object_value->SetShape(Shape{kInitialCapacity, side, side});
  }

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> frame = frame_ ? frame_->object_value : nullptr;
    const std::shared_ptr<MemoryObject> patch = patch_ ? patch_->object_value : nullptr;
    if (!frame || !patch) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    const std::vector<double> crop = input_crop_->AsList();
    const std::vector<double> boxes = bbox_->AsList();
    if (boxes.empty()) return OkStatus();

    CpuFrameLock frame_lock;
    VARKON_RETURN_IF_ERROR(frame_lock.Lock(interface, frame, false));
    cv::Mat frame_mat, gray;
    VARKON_RETURN_IF_ERROR(frame_lock.Wrap(&frame_mat, frame->format, frame->shape));
    const int height = frame->shape.size() > 0 ? static_cast<int>(frame->shape[0]) : 0;
    VARKON_RETURN_IF_ERROR(GrayImageOf(frame->format, frame_mat, height, &gray));
    VARKON_RETURN_IF_ERROR(CropGrayImage(crop, &gray));
    const double width_px = gray.cols, height_px = gray.rows;

    const size_t count = boxes.size() / 4;
    const auto side = static_cast<uint64_t>(block_size_);
    if (patch->shape.size() != 3 || patch->shape[0] < count || patch->shape[1] != side ||
        patch->shape[2] != side) {
      // Grown past the count, so that a few more boxes later do not grow it again.
      const uint64_t capacity = std::max<uint64_t>(patch->shape.size() > 0 ? patch->shape[0] : 0,
                                                   2 * static_cast<uint64_t>(count));
      VARKON_RETURN_IF_ERROR(patch->SetShape(Shape{capacity, side, side}));
    }
    CpuFrameLock patch_lock;
    VARKON_RETURN_IF_ERROR(patch_lock.Lock(interface, patch, true));
    cv::Mat patches;
    VARKON_RETURN_IF_ERROR(patch_lock.Wrap(&patches, MemoryFormat::kL, patch->shape.ToRank(2)));
    for (size_t i = 0; i < count; ++i) {
      const double* box = &boxes[4 * i];
      const double corners[4] = {box[0] * width_px + 0.5, box[1] * height_px + 0.5,
                                 box[2] * width_px + 0.5, box[3] * height_px + 0.5};
      VARKON_LOG_TAGGED(kLogTrace, "object {} roi [{:.1f}]", i, fmt::join(corners, ","));
      cv::Mat destination =
          patches(cv::Rect(0, static_cast<int>(i) * block_size_, block_size_, block_size_));
      CropResizePatch(gray, destination, corners[0], corners[1], corners[2] - corners[0],
                      corners[3] - corners[1]);
    }
    VARKON_LOG_TAGGED(kLogTrace, "add {} objects to register", count);
    return OkStatus();
  }

  // The part of the box (pixels) inside the image, stretched over the whole patch.
  void CropResizePatch(const cv::Mat& gray, cv::Mat& patch, double x, double y, double w,
                       double h) {
    const double W = gray.cols, H = gray.rows;
    // The box's edges are clamped, not its corner and size apart: a box left of or above
    // the image keeps nothing of it instead of moving into it.
    const double right = std::clamp(x + w, 0.0, W), bottom = std::clamp(y + h, 0.0, H);
    x = std::clamp(x, 0.0, W);
    y = std::clamp(y, 0.0, H);
    w = right - x;
    h = bottom - y;
    // NaN corners fail the comparisons and count as outside too.
    if (!(w > DBL_EPSILON) || !(h > DBL_EPSILON)) {
      VARKON_LOG_TAGGED(kLogWarn, "input crop is out of scope!");
      return;
    }
    const int rx = static_cast<int>(std::nearbyint(x));
    const int ry = static_cast<int>(std::nearbyint(y));
    // Rounded apart, the edges can pass the image by one pixel, and a visible part under
    // half a pixel rounds to nothing; both would make the region throw.
    const int rw = std::min(static_cast<int>(std::nearbyint(w)), gray.cols - rx);
    const int rh = std::min(static_cast<int>(std::nearbyint(h)), gray.rows - ry);
    if (rw < 1 || rh < 1) {
      VARKON_LOG_TAGGED(kLogWarn, "input crop is out of scope!");
      return;
    }
    cv::Mat resized = patch;
    cv::resize(gray(cv::Rect(rx, ry, rw, rh)), resized, patch.size(), 0, 0, cv::INTER_NEAREST);
  }

 private:
  std::shared_ptr<DataPacket> bbox_, block_size_packet_, frame_, input_crop_, enable_, patch_;
  PortBinder binder_{"bbox , block_size , frame , input_crop_xywh , enable , patch",
                     &bbox_,
                     &block_size_packet_,
                     &frame_,
                     &input_crop_,
                     &enable_,
                     &patch_};
  int32_t block_size_ = 16;
};

VARKON_REGISTER_CALCULATOR(BlockMatchNewRegisterCalculator);

}  // namespace varkon
