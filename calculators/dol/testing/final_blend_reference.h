// The final blend of the HDR merge in scalar code, tile by tile as the kernel works: the
// smoothing of the short image within each Bayer channel, then the weighted blend.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varkon::testing {

struct FinalBlendInputs {
  int width = 0, height = 0;
  const std::vector<uint16_t>* short_wb = nullptr;
  const std::vector<uint16_t>* smooth = nullptr;  // used when smooth_valid
  const std::vector<uint16_t>* normed_long = nullptr;
  const std::vector<uint8_t>* short_weight = nullptr;  // (width / 4) x (height / 4)
  const std::vector<uint8_t>* long_weight = nullptr;
  bool smooth_valid = false;
};

// The blended frame, width x height values packed.
inline std::vector<uint16_t> FinalBlendReference(const FinalBlendInputs& in) {
  // The weight maps hold one value for each 4 x 4 block and the division rounds down, so a 70 x 38
  // frame has maps of 17 x 9.
  const int w = in.width, h = in.height, ww = w / 4, wh = h / 4;
  auto edge = [](int i, int n) { return std::clamp(i, 0, n - 1); };
  auto S = [&](int x, int y) { return int{(*in.short_wb)[edge(y, h) * w + edge(x, w)]}; };
  std::vector<uint16_t> out(static_cast<size_t>(w) * h, 0);
  const int gx = (w + 31) / 32, gy = (h + 7) / 8;
  // The index in b of the first row below the frame in the last tile. With h = 38 the tile starts
  // at row 32 and has 6 rows, so last_rows is 8, which stands for row 38.
  const int last_rows = (h % 8 == 0 ? 8 : h % 8) + 2;
  for (int ty = 0; ty < gy; ++ty) {
    for (int tx = 0; tx < gx; ++tx) {
      int x0 = tx * 32;
      // The last tile moves left to end at the frame's edge: w = 70 puts it at 38 instead of 64.
      // Columns 38 to 63 are then computed twice, with the same result.
      if (x0 + 32 > w) x0 = std::max(w - 32, 0);
      const int y0 = ty * 8;
      int b[12][36];
      for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 36; ++c) b[r][c] = S(x0 - 2 + c, y0 - 2 + r);
      }
      // Clamping turns column -1 into column 0, which belongs to the other Bayer channel. Column 1
      // has the right one.
      if (tx == 0) {
        for (auto& row : b) row[1] = row[3];
      }
      // The same at the right edge: for an even width, column w takes the value of column w - 2.
      if (tx + 1 == gx) {
        for (auto& row : b) row[34] = row[32];
      }
      if (ty == 0) std::copy(b[3], b[3] + 36, b[1]);
      // Row h likewise takes row h - 2. Row h + 1 needs no repair, because clamping already gives
      // it row h - 1 of its own channel.
      if (ty + 1 == gy) std::copy(b[last_rows - 2], b[last_rows - 2] + 36, b[last_rows]);
      for (int r = 0; r < 8 && y0 + r < h; ++r) {
        for (int c = 0; c < 32 && x0 + c < w; ++c) {
          const int x = x0 + c, y = y0 + r;
          int s, m;
          if (in.smooth_valid) {
            s = (*in.short_wb)[y * w + x];
            m = (*in.smooth)[y * w + x];
          } else {
            // Weights 1, 2, 1 over neighbours two apart, which stay in one channel. Both
            // directions together sum to 16, hence the rounding 8 and the shift by 4.
            auto H = [&](int rr) { return b[rr][c] + 2 * b[rr][c + 2] + b[rr][c + 4]; };
            m = (H(r) + 2 * H(r + 2) + H(r + 4) + 8) >> 4;
            s = b[r + 2][c + 2];
          }
          // Rows and columns past the last whole block use the last weight: row 37 of 38 gives 9,
          // held to 8.
          const int wi = edge(y / 4, wh) * ww + edge(x / 4, ww);
          const int lw = (*in.long_weight)[wi], sw = (*in.short_weight)[wi];
          const int dl = static_cast<int16_t>((*in.normed_long)[y * w + x] - m);
          const int ds = static_cast<int16_t>(s - m);
          // Weight 128 stands for one, and the sum carries two extra bits until the last shift.
          // With m = 600, long 1000, short 680 and both weights 64, the terms are 800 + 160 +
          // 2400, and the result is 840.
          const int v = ((((lw * dl + 16) >> 5) + ((sw * ds + 16) >> 5) + 4 * m) + 2) >> 2;
          out[y * w + x] = static_cast<uint16_t>(std::clamp(v, 0, 32767));
        }
      }
    }
  }
  return out;
}

}  // namespace varkon::testing
