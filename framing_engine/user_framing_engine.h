// UserFramingEngine: turns the people and faces of each detection frame into one crop that
// follows them smoothly.
#pragma once

#include <cstdint>
#include <vector>

#include "framing_engine/framing_box.h"
#include "framing_engine/user_framing_config.h"

namespace varkon {

// Per frame the owner calls SetPreset and SetFrameSize; on a detection frame AddDetections
// for both kinds, Initialize once in the engine's life, then Update; on every frame Step
// and GetCrop. Targets of the last miss_limit detection frames are voted into an 18 x 32
// grid, widened by margins, given a minimum size and the frame's aspect; the crop moves
// only when the target leaves it, when it could zoom in, or after a long stillness with
// the target off-centre, and the move is spread over `speed` frames.
//
// Two copies of the settings: SetPreset and SetFrameSize write `settings`, and every
// SetFrameSize copies them to `active` before applying the small-frame overrides, so those
// reach the values read from the active copy one frame later.
//
// A rate_divisor or miss below 1 counts as 1, so the history is never empty. Boxes are not
// validated; inverted boxes go through the same formulas. Plain object: one thread.
class UserFramingEngine {
 public:
  static constexpr int kGridRows = 18;
  static constexpr int kGridCols = 32;

  explicit UserFramingEngine(const UserFramingConfig& config);

  // Presets 1 to 3 choose margins and squaring (3 with aux: the face-led mode); any other
  // keeps them.
  void SetPreset(int preset, bool aux);
  void SetFrameSize(float width, float height);
  // Clipped to the frame, squared and shrunk as the kind's settings say (0 primary,
  // 1 auxiliary).
  void AddDetections(const std::vector<FramingDetection>& in, std::vector<FramingDetection>* out,
                     int kind) const;
  void Initialize(const std::vector<FramingDetection>& primary,
                  const std::vector<FramingDetection>& aux);
  void Update(const std::vector<FramingDetection>& primary,
              const std::vector<FramingDetection>& aux);
  // Applies one step of the running move, or counts an idle frame.
  void Step();
  FramingBox GetCrop() const { return crop_; }

  // State, for inspection.
  const UserFramingConfig& settings() const { return settings_; }
  const UserFramingConfig& active_settings() const { return active_; }
  float min_crop_width() const { return min_crop_width_; }
  float min_crop_height() const { return min_crop_height_; }
  int32_t miss_limit() const { return miss_limit_; }
  int32_t remaining_steps() const { return remaining_steps_; }
  int32_t idle_frames() const { return idle_frames_; }
  const FramingBox& target_region() const { return target_region_; }
  const std::vector<FramingBox>& path() const { return path_; }
  const std::vector<FramingBox>& history() const { return history_; }
  const std::vector<float>& gaussian_steps() const { return gaussian_steps_; }

 private:
  // The box rules, on the active frame size.
  FramingBox ClipToFrame(const FramingBox& b) const;
  FramingBox EnforceMinSize(const FramingBox& b) const;
  FramingBox EnforceAspect(const FramingBox& b) const;
  FramingBox Constrain(const FramingBox& b) const;
  FramingBox ExpandWithMargins(const FramingBox& b, float scale, bool aux) const;

  FramingBox TargetFromDetections(const std::vector<FramingDetection>& primary,
                                  const std::vector<FramingDetection>& aux) const;
  void UpdateHistory(const std::vector<FramingDetection>& primary,
                     const std::vector<FramingDetection>& aux);
  FramingBox GridRegion(const std::vector<FramingBox>& history) const;
  // Sets the target region; returns the target crop.
  FramingBox CropFromHistory(const std::vector<FramingBox>& history);
  bool ShouldMove(const FramingBox& region, const FramingBox& target, const FramingBox& crop,
                  int32_t idle_frames) const;
  void PlanPath(const std::vector<float>& gauss, const std::vector<float>& uniform,
                const FramingBox& delta);
  void Replan(const std::vector<float>& gauss, const std::vector<float>& uniform,
              const FramingBox& delta);
  // frame_rate / rate_divisor of the settings.
  int SmallMotionRate() const;

  UserFramingConfig settings_;
  UserFramingConfig active_;
  float min_crop_width_ = 0.0f;
  float min_crop_height_ = 0.0f;
  FramingBox frame_box_;
  FramingBox centre_box_;
  int32_t miss_limit_ = 1;
  int32_t miss_count_ = 0;
  int32_t remaining_steps_ = 0;
  int32_t idle_frames_ = 0;
  std::vector<float> gaussian_steps_;
  std::vector<float> uniform_steps_;
  FramingBox target_region_;
  FramingBox crop_;
  std::vector<FramingBox> path_;
  std::vector<FramingBox> history_;
};

}  // namespace varkon
