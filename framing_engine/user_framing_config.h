// UserFramingConfig: the settings of the framing engine, with the engine's defaults.
#pragma once

#include <cstdint>

namespace varkon {

struct UserFramingConfig {
  uint8_t frame_rate = 30;   // frames per second
  uint8_t rate_divisor = 1;  // divides frame_rate for small motions; multiplies miss
  float frame_width = 1280.0f;
  float frame_height = 720.0f;
  float aspect = 16.0f / 9.0f;  // the active copy takes the frame's own
  float min_size = 0.3f;        // minimum crop height, fraction of the frame height
  // Margins of a primary box, fractions of its shorter side.
  float margin_top = 0.12f;
  float margin_bottom = 0.08f;
  float margin_sides = 0.1f;
  float boundary_factor = 0.5f;  // margin scale from target region to target crop
  int32_t speed = 60;            // frames per move
  int32_t small_motion_th = 10;  // pixels
  int32_t vote_threshold = 2;    // 1: plain union of the history
  int32_t miss = 3;              // read only when the engine is built
  bool adaptive_speed = true;    // bell-shaped instead of linear moves
  bool missing_keep_last = true;
  bool start_full_frame = true;
  float recenter = 1e10f;  // seconds of stillness before an off-centre target recentres
  bool square = false;
  float square_alpha = 0.0f;
  float aux_square_alpha = 0.0f;
  float aux_margin_top = 0.12f;
  float aux_margin_bot = 0.08f;
  float aux_margin_sides = 0.1f;
  bool aux_square = false;
  float replan_scale_tl = 1.0f;
  float replan_scale_br = 1.0f;
};

}  // namespace varkon
