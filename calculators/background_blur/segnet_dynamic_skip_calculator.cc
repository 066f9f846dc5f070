// SegnetDynamicSkipCalculator: decides per frame whether background concealment runs its
// segmentation network or keeps the previous matte, and which difference the next frame
// measures: the matte difference after a run, the pixel difference after a skip.
//
// Fixed mode ("bbexpFixedSkip" k > 0): the network runs once, then skips k frames. Dynamic
// mode (k = 0): after a run whose matte agrees with the previous one (ratio above
// "bbexpMatteThreshold") the network waits "bbexpInterval" frames, and any skipped frame
// whose mean foreground or background luma difference (in luma levels per pixel) exceeds its
// threshold brings the run forward to the next frame.
//
// Ports: the five thresholds above as inputs; "matte_sad" and "pixel_sad" (eight 32-bit words
// each, from ZeMatteDiffCalculator and ZePixelDiffCalculator); outputs "enable_segnet",
// "enable_mattediff", "enable_pixdiff".
//   {"tag": "skip", "type": "varkon::SegnetDynamicSkipCalculator",
//    "inputs": {"bbexpFixedSkip": 0}}
#include <cstdint>
#include <cstring>
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/cpu_frame.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {
namespace {

constexpr float kFractionScale = 10000.0f;

struct SadWords {
  uint32_t w[8] = {};
};

// The vector's first eight words; a smaller vector reads as zeros past its end.
Status ReadWords(const Interface* interface, const std::shared_ptr<MemoryObject>& object,
                 SadWords* out) {
  CpuFrameLock lock;
  VARKON_RETURN_IF_ERROR(lock.Lock(interface, object, false));
  const Memory& memory = lock.memory();
  if (memory.data) {
    std::memcpy(out->w, memory.data, std::min<size_t>(memory.size, sizeof(out->w)));
  }
  return Status();
}

float Sum(uint32_t whole, uint32_t fraction) {
  return static_cast<float>(whole) + static_cast<float>(fraction) / kFractionScale;
}

class SegnetDynamicSkipCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbexpInterval": 10,
      "bbexpMatteThreshold": 0.95,
      "bbexpthresholdfrontground": 4.0,
      "bbexpthresholdbackground": 4.0,
      "bbexpFixedSkip": 1,
      "matte_sad": {"format": "float", "shape": [8]},
      "pixel_sad": {"format": "float", "shape": [8]}
    },
    "outputs": {"enable_segnet": true, "enable_mattediff": true, "enable_pixdiff": false}
  })";

  Status Process(Interface* interface) override {
    segnet_ = interface->Get("enable_segnet");
    mattediff_ = interface->Get("enable_mattediff");
    pixdiff_ = interface->Get("enable_pixdiff");
    const int32_t fixed_skip = interface->Get("bbexpFixedSkip")->AsInt();
    return fixed_skip != 0 ? fixedSkip(fixed_skip) : dynamicSkip(interface);
  }

 private:
  static bool Flag(const std::shared_ptr<DataPacket>& p) { return p && p->AsBool(); }
  static void Put(const std::shared_ptr<DataPacket>& p, bool v) {
    if (p && p->bool_value) *p->bool_value = v;
  }

  Status fixedSkip(int32_t k) {
    const int64_t frame = frame_count_;
    const bool run = next_run_ <= frame;
    Put(segnet_, run);
    Put(pixdiff_, !run);
    Put(mattediff_, !run);
    if (run) {
      next_run_ = static_cast<int32_t>(frame + 1 + k);
    } else {
      ++skipped_;
    }
    ++frame_count_;
    VARKON_LOG_TAGGED(kLogDebug, "fixskip: [{},{},{}] [{}/{}]", run, !run, !run, skipped_,
                      frame_count_);
    return Status();
  }

  Status dynamicSkip(Interface* interface) {
    ++frame_count_;
    const int64_t frame = frame_count_;
    if (!Flag(segnet_)) ++skipped_;
    VARKON_LOG_TAGGED(kLogDebug, "dynamic skip: [{},{},{}] [{}/{}]", Flag(segnet_),
                      Flag(pixdiff_), Flag(mattediff_), skipped_, frame_count_);
    const std::shared_ptr<MemoryObject> matte_sad = GetInputObject(interface, "matte_sad");
    const std::shared_ptr<MemoryObject> pixel_sad = GetInputObject(interface, "pixel_sad");
    if (!matte_sad || !pixel_sad) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    }
    SadWords matte, pixel;
    VARKON_RETURN_IF_ERROR(ReadWords(interface, matte_sad, &matte));
    VARKON_RETURN_IF_ERROR(ReadWords(interface, pixel_sad, &pixel));

    int64_t next = next_run_;
    if (!Flag(pixdiff_)) {
      // The network ran last frame: its matte against the one before.
      const float ratio =
          matte.w[1] == 0 ? 0.0f : static_cast<float>(matte.w[0]) / static_cast<float>(matte.w[1]);
      VARKON_LOG_TAGGED(kLogDebug, "Run segnet, so calculating miou {}:{}->{}", matte.w[0],
                        matte.w[1], ratio);
      next = frame + 1;
      if (ratio > interface->Get("bbexpMatteThreshold")->AsFloat()) {
        next = frame + interface->Get("bbexpInterval")->AsInt();
      }
    } else {
      const float foreground_sum = Sum(pixel.w[0], pixel.w[1]);
      const float background_sum = Sum(pixel.w[2], pixel.w[3]);
      const uint32_t foreground_count = pixel.w[4];
      const uint32_t background_count = pixel.w[5] * pixel.w[6] - pixel.w[4];
      const float foreground =
          foreground_count == 0 ? 0.0f : foreground_sum / static_cast<float>(foreground_count);
      const float background =
          background_count == 0 ? 0.0f : background_sum / static_cast<float>(background_count);
      VARKON_LOG_TAGGED(kLogDebug, "Skip segnet, so calculating foreground {}, background {}",
                        foreground, background);
      if (foreground > interface->Get("bbexpthresholdfrontground")->AsFloat() ||
          background > interface->Get("bbexpthresholdbackground")->AsFloat()) {
        next = frame + 1;
      }
    }
    next_run_ = static_cast<int32_t>(next);
    const bool run = next <= frame + 1;
    Put(pixdiff_, !run);
    Put(mattediff_, run);
    Put(segnet_, run);
    return Status();
  }

  std::shared_ptr<DataPacket> segnet_, mattediff_, pixdiff_;
  uint32_t skipped_ = 0;
  uint32_t frame_count_ = 0;
  int32_t next_run_ = 1;
};

VARKON_REGISTER_CALCULATOR(SegnetDynamicSkipCalculator);

}  // namespace
}  // namespace varkon
