// The GPU program "dol_lite", the two-exposure HDR merge of 16-bit Bayer frames: white
// balance and downscaling of the short exposure, normalisation of the long and the smoothed
// short exposures with the sums of their linear fits, the distance map and its refinement
// with the adaptive unit's votes, the deghosting mask, the blend weights and the final blend.
//
// Integer arithmetic throughout. The caller's frames and the blended output are buffers with
// a row stride; every other surface is an image. Rows and columns outside a frame read as the
// nearest same-channel row or column inside it, image pixels outside an image as the nearest
// edge pixel, and nothing is written outside a surface.
#include "kernels/device/varkon_kernel.h"

namespace {

struct Int4 {
  int32_t v[4];
};
struct Int32x32 {
  int32_t v[32];
};

int Limit(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}
int Channel(int row, int column) { return ((row & 1) << 1) | (column & 1); }
// The nearest index below n with the parity of i (the same Bayer channel); n ≥ 2.
int SameChannel(int i, int n) {
  if (i < 0) return (i & 1) < n ? (i & 1) : 0;
  if (i >= n) i -= 2 * ((i - n) / 2 + 1);
  return i < 0 ? 0 : i;
}
int RoundShift(int64_t v, int shift) {
  if (shift > 0) return static_cast<int>((v + (int64_t{1} << (shift - 1))) >> shift);
  return static_cast<int>(v * (int64_t{1} << -shift));
}
int BitLength(int32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(static_cast<uint32_t>(v)); }

// A frame in a linear buffer: rows of `stride` elements, width × height of them in use.
struct Frame {
  const uint16_t* data;
  int width;
  int height;
  int stride;
  int At(int x, int y) const {
    const int cx = width > 1 ? SameChannel(x, width) : 0;
    const int cy = height > 1 ? SameChannel(y, height) : 0;
    return data[static_cast<int64_t>(cy) * stride + cx];
  }
  // The half-size value of the Bayer frame: the four same-channel pixels of the 4 × 4 block
  // that the half-size pixel (column, row) falls in, summed, plus 2, shifted right by 2.
  int Half(int column, int row) const {
    const int y = 2 * row - (row & 1);
    const int x = 2 * column - (column & 1);
    return (At(x, y) + At(x + 2, y) + At(x, y + 2) + At(x + 2, y + 2) + 2) >> 2;
  }
};

int Normalise(int p, int slope, int bias) {
  return Limit((((int64_t{p} * slope + 64) >> 7) + bias + 4) >> 3, 0, 32767);
}

// The six fit sums of one channel: Σw·x, Σw·y, Σw·x², Σw·y², Σw·x·y, Σw. Kept in 64 bits, so
// no sum of a frame can wrap.
struct FitSums {
  uint64_t s[6][4] = {};
  void Add(int c, int64_t w, int64_t x, int64_t y) {
    if (w == 0) return;
    s[0][c] += static_cast<uint64_t>(w * x);
    s[1][c] += static_cast<uint64_t>(w * y);
    s[2][c] += static_cast<uint64_t>(w * x * x);
    s[3][c] += static_cast<uint64_t>(w * y * y);
    s[4][c] += static_cast<uint64_t>(w * x * y);
    s[5][c] += static_cast<uint64_t>(w);
  }
  // Cell gx of rows 6·gy .. 6·gy + 5 of the scratch image; cells outside it are dropped.
  void Store(const vk::Image& scratch, uint32_t gx, uint32_t gy) const {
    const int cells = scratch.Width() * scratch.PixelBytes() / 32;
    if (static_cast<int>(gx) >= cells) return;
    for (int q = 0; q < 6; ++q) {
      const int row = static_cast<int>(6 * gy) + q;
      if (row >= scratch.Height()) return;
      memcpy(scratch.Row<uint8_t>(row) + 32 * gx, s[q], 32);
    }
  }
};

void downscale_short(const vk::Group& g, const uint16_t* frame_short, vk::Image img_short_wb,
                     vk::Image img_short_dn, Int4 gain, Int4 black, int32_t width,
                     int32_t stride) {
  const Frame in{frame_short, width, img_short_wb.Height(), stride};
  auto wb = [&](int x, int y) {
    const int c = Channel(y, x);
    return Limit((((int64_t{in.At(x, y)} * gain.v[c] + 64) >> 7) + black.v[c] + 4) >> 3, 0,
                 32767);
  };
  const int x0 = static_cast<int>(g.Id(0)) * 32;
  const int y0 = static_cast<int>(g.Id(1)) * 8;
  for (int y = y0; y < y0 + 8 && y < in.height; ++y) {
    for (int x = x0; x < x0 + 32 && x < width; ++x) {
      img_short_wb.Write<uint16_t>(x, y, static_cast<uint16_t>(wb(x, y)));
    }
  }
  for (int r = y0 / 2; r < y0 / 2 + 4; ++r) {
    for (int c = x0 / 2; c < x0 / 2 + 16; ++c) {
      if (!img_short_dn.Contains(c, r)) continue;
      const int y = 2 * r - (r & 1);
      const int x = 2 * c - (c & 1);
      const int v = (wb(x, y) + wb(x + 2, y) + wb(x, y + 2) + wb(x + 2, y + 2) + 2) >> 2;
      img_short_dn.Write<uint16_t>(c, r, static_cast<uint16_t>(v));
    }
  }
}
VARKON_KERNEL(downscale_short)

void downscale_long(const vk::Group& g, const uint16_t* frame_long, vk::Image normed_long,
                    vk::Image img_long_dn, vk::Image luma_long, vk::Image normed_long_dn,
                    Int4 slope, Int4 bias, int32_t shift, int32_t width, int32_t stride) {
  const Frame in{frame_long, width, normed_long.Height(), stride};
  const int x0 = static_cast<int>(g.Id(0)) * 32;
  const int y0 = static_cast<int>(g.Id(1)) * 8;
  for (int y = y0; y < y0 + 8 && y < in.height; ++y) {
    for (int x = x0; x < x0 + 32 && x < width; ++x) {
      const int c = Channel(y, x);
      normed_long.Write<uint16_t>(
          x, y, static_cast<uint16_t>(Normalise(in.At(x, y), slope.v[c], bias.v[c])));
    }
  }
  for (int r = y0 / 2; r < y0 / 2 + 4; ++r) {
    for (int c = x0 / 2; c < x0 / 2 + 16; ++c) {
      if (!img_long_dn.Contains(c, r) && !normed_long_dn.Contains(c, r)) continue;
      const int half = in.Half(c, r);
      const int ch = Channel(r, c);
      img_long_dn.Write<uint16_t>(c, r, static_cast<uint16_t>(half));
      normed_long_dn.Write<uint16_t>(
          c, r, static_cast<uint16_t>(Normalise(half, slope.v[ch], bias.v[ch])));
    }
  }
  for (int r = y0 / 4; r < y0 / 4 + 2; ++r) {
    for (int c = x0 / 4; c < x0 / 4 + 8; ++c) {
      if (!luma_long.Contains(c, r)) continue;
      uint16_t sum = 0;  // the partial sums are 16-bit
      for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) {
          sum = static_cast<uint16_t>(sum + in.At(4 * c + dx, 4 * r + dy));
        }
      }
      luma_long.Write<uint16_t>(c, r, static_cast<uint16_t>(Limit(RoundShift(sum, shift), 0, 4095)));
    }
  }
}
VARKON_KERNEL(downscale_long)

void downscale_smooth(const vk::Group& g, const uint16_t* frame_smooth, vk::Image img_short_dn,
                      vk::Image normed_smooth, vk::Image normed_smooth_dn, vk::Image scratch,
                      Int4 slope, Int4 bias, Int4 saturation, int32_t w2, int32_t h2,
                      int32_t pedestal, uint8_t normed_dn, int32_t stride) {
  const Frame in{frame_smooth, normed_smooth.Width(), normed_smooth.Height(), stride};
  const int x0 = static_cast<int>(g.Id(0)) * 32;
  const int y0 = static_cast<int>(g.Id(1)) * 8;
  for (int y = y0; y < y0 + 8 && y < in.height; ++y) {
    for (int x = x0; x < x0 + 32 && x < in.width; ++x) {
      const int c = Channel(y, x);
      normed_smooth.Write<uint16_t>(
          x, y, static_cast<uint16_t>(Normalise(in.At(x, y), slope.v[c], bias.v[c])));
    }
  }
  FitSums sums;
  for (int r = y0 / 2; r < y0 / 2 + 4; ++r) {
    for (int c = x0 / 2; c < x0 / 2 + 16; ++c) {
      const int ch = Channel(r, c);
      const int a = in.Half(c, r);
      const int s = img_short_dn.Read<uint16_t>(c, r);
      const int b = static_cast<int16_t>(s - pedestal);
      const bool counts = s < saturation.v[ch] && a > 0 && b > 0 && c < w2 && r < h2;
      sums.Add(ch, counts ? 1 : 0, a, b);
      if (normed_dn != 0 && normed_smooth_dn.Contains(c, r)) {
        const int y = 2 * r - (r & 1);
        const int x = 2 * c - (c & 1);
        auto n = [&](int xx, int yy) { return Normalise(in.At(xx, yy), slope.v[ch], bias.v[ch]); };
        const int v = (n(x, y) + n(x + 2, y) + n(x, y + 2) + n(x + 2, y + 2) + 2) >> 2;
        normed_smooth_dn.Write<uint16_t>(c, r, static_cast<uint16_t>(v));
      }
    }
  }
  sums.Store(scratch, g.Id(0), g.Id(1));
}
VARKON_KERNEL(downscale_smooth)

void calc_dist(const vk::Group& g, vk::Image normed_long_dn, vk::Image img_long_dn,
               vk::Image img_short_dn, vk::Image short_for_distance, vk::Image distance,
               vk::Image scratch, int32_t high_level, int32_t low_level, int32_t w2, int32_t h2,
               int32_t first_frame, int32_t steady_state, int32_t pedestal, int32_t estimate,
               uint8_t smooth_for_distance) {
  const vk::Image& reference = smooth_for_distance != 0 ? short_for_distance : img_short_dn;
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 4;
  for (int r = y0 / 2; r < y0 / 2 + 2; ++r) {
    for (int c = x0 / 2; c < x0 / 2 + 8; ++c) {
      if (!distance.Contains(c, r)) continue;
      int sum = 0;
      for (int q = 0; q < 4; ++q) {
        const int xx = 2 * c + (q & 1);
        const int yy = 2 * r + (q >> 1);
        const int d =
            normed_long_dn.Read<uint16_t>(xx, yy) - static_cast<int>(reference.Read<uint16_t>(xx, yy));
        sum += d < 0 ? -d : d;
      }
      distance.Write<uint16_t>(c, r, static_cast<uint16_t>(Limit(sum, 0, 4095)));
    }
  }
  const bool refine = first_frame == 0 && steady_state != 0;
  FitSums sums;
  for (int y = y0; y < y0 + 4; ++y) {
    for (int x = x0; x < x0 + 16; ++x) {
      const int l = img_long_dn.Read<uint16_t>(x, y);
      const int b = static_cast<int16_t>(img_short_dn.Read<uint16_t>(x, y) - pedestal);
      const int n = static_cast<int16_t>(normed_long_dn.Read<uint16_t>(x, y) - pedestal);
      int w = estimate != 0 && l < high_level && l > low_level && b > 0 && x < w2 && y < h2;
      if (w != 0 && refine) {
        if (BitLength(b) != BitLength(n)) {
          w = 0;
        } else {
          const int k = BitLength(b) - 3 > 0 ? BitLength(b) - 3 : 0;
          const int diff = b > n ? b - n : n - b;
          const int steps = (diff < 65535 ? diff : 65535) >> k;
          w = steps >= 4 ? 0 : 8 >> steps;
        }
      }
      sums.Add(Channel(y, x), w, l, b);
    }
  }
  sums.Store(scratch, g.Id(0), g.Id(1));
}
VARKON_KERNEL(calc_dist)

// Work item gy folds the cells of rows 6·gy .. 6·gy + 5 into each row's first cell.
void calc_acc_x(const vk::Group& g, vk::Image scratch, int32_t row_bytes) {
  const int cells_in_row = scratch.Width() * scratch.PixelBytes() / 32;
  const int cells = row_bytes / 32 < cells_in_row ? row_bytes / 32 : cells_in_row;
  for (int q = 0; q < 6; ++q) {
    const int row = static_cast<int>(6 * g.Id(1)) + q;
    if (row >= scratch.Height() || cells <= 0) return;
    uint64_t* cell = scratch.Row<uint64_t>(row);
    uint64_t total[4] = {};
    for (int i = 0; i < cells; ++i) {
      for (int c = 0; c < 4; ++c) total[c] += cell[4 * i + c];
    }
    memcpy(cell, total, sizeof total);
  }
}
VARKON_KERNEL(calc_acc_x)

void calc_acc_y(const vk::Group&, vk::Image scratch, uint64_t* accumulators, int32_t rows) {
  const int limit = rows < scratch.Height() ? rows : scratch.Height();
  for (int q = 0; q < 6; ++q) {
    uint64_t total[4] = {};
    for (int row = q; row < limit; row += 6) {
      const uint64_t* cell = scratch.Row<uint64_t>(row);
      for (int c = 0; c < 4; ++c) total[c] += cell[c];
    }
    memcpy(accumulators + 4 * q, total, sizeof total);
  }
}
VARKON_KERNEL(calc_acc_y)

constexpr int kLumaLimit[2] = {4, 4091};  // the luma range in which pixels vote
constexpr int kBins = 32;
constexpr int kEntries = kBins * 16;
constexpr int kNoVote = 513;

void dist_exp_apu(const vk::Group& g, vk::Image distance, vk::Image luma_long,
                  vk::Image luma_bin, vk::Image is_valid, Int32x32 reciprocal, Int32x32 offsets,
                  Int32x32 shifts, uint32_t* histogram, int32_t width, int32_t height) {
  uint32_t local[528] = {};
  bool any_valid = false;
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 4;
  for (int y = y0; y < y0 + 4; ++y) {
    for (int x = x0; x < x0 + 16; ++x) {
      const int luma = luma_long.Read<uint16_t>(x, y);
      const int d = distance.Read<uint16_t>(x, y);
      const int bin = (luma >> 7) < kBins - 1 ? luma >> 7 : kBins - 1;
      const bool valid =
          luma >= kLumaLimit[0] && luma <= kLumaLimit[1] && x < width && y < height;
      luma_bin.Write<uint8_t>(x, y, static_cast<uint8_t>(bin));
      is_valid.Write<uint8_t>(x, y, valid ? 1 : 0);
      const int64_t scaled = (int64_t{reciprocal.v[bin]} * d + 2048) >> 12;
      distance.Write<uint16_t>(x, y, static_cast<uint16_t>(scaled < 4095 ? scaled : 4095));
      int entry = kNoVote;
      if (valid) {
        any_valid = true;
        const int e = RoundShift((d < 4095 ? d : 4095) - offsets.v[bin], shifts.v[bin]);
        entry = bin * 16 + Limit(e, 0, 15);
      }
      ++local[entry];
    }
  }
  if (!any_valid) return;
  for (int i = 0; i < kEntries; ++i) {
    if (local[i] != 0) vk::AtomicAdd(&histogram[i], local[i]);
  }
}
VARKON_KERNEL(dist_exp_apu)

void dist_norm_deghost(const vk::Group& g, vk::Image distance, vk::Image distance_normed,
                       vk::Image deghost, int32_t deghost_bias, int32_t deghost_coeff) {
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 6;
  for (int y = y0; y < y0 + 6; ++y) {
    for (int x = x0; x < x0 + 16; ++x) {
      if (!distance_normed.Contains(x, y) && !deghost.Contains(x, y)) continue;
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += distance.Read<uint16_t>(x + dx, y + dy);
      }
      const int normed = Limit((sum + 4) >> 3, 0, 4095);
      distance_normed.Write<uint16_t>(x, y, static_cast<uint16_t>(normed));
      const int64_t ghost = ((int64_t{deghost_bias} - normed) * deghost_coeff + 4) >> 3;
      deghost.Write<uint8_t>(x, y, static_cast<uint8_t>(Limit(ghost, 0, 128)));
    }
  }
}
VARKON_KERNEL(dist_norm_deghost)

void gen_blend(const vk::Group& g, vk::Image img_short_dn, vk::Image img_long_dn,
               vk::Image deghost, vk::Image short_weight, vk::Image long_weight,
               Int4 sat_weight, Int4 sat_level, int32_t coeff, int32_t bias,
               int32_t max_use_long, int32_t min_use_long, int32_t denoise_power) {
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 4;
  for (int y = y0; y < y0 + 4; ++y) {
    for (int x = x0; x < x0 + 16; ++x) {
      if (!short_weight.Contains(x, y) && !long_weight.Contains(x, y)) continue;
      const int d = deghost.Read<uint8_t>(x, y);
      int longest = 0;
      int64_t t = 0;
      for (int q = 0; q < 4; ++q) {
        const int xx = 2 * x + (q & 1);
        const int yy = 2 * y + (q >> 1);
        const int l = img_long_dn.Read<uint16_t>(xx, yy);
        longest = l > longest ? l : longest;
        const int c = Channel(yy, xx);
        t += (int64_t{sat_weight.v[c]} * (img_short_dn.Read<uint16_t>(xx, yy) - sat_level.v[c]) +
              128) >> 8;
      }
      const int long_sat = Limit((int64_t{coeff} * (longest - bias) + 128) >> 8, 0, 128);
      int lw = static_cast<int>(((128 - long_sat) * d + 64) >> 7);
      lw = lw < min_use_long ? min_use_long : lw;
      lw = lw > max_use_long ? max_use_long : lw;
      lw = Limit(lw, 0, 255);
      const int short_sat = Limit((t + 2) >> 2, 0, 128);
      const int m = d < short_sat ? d : short_sat;
      const int64_t q = (((int64_t{m} - 128) * denoise_power + 64) >> 7) + 128;
      const int sw = Limit(((128 - lw) * q + 64) >> 7, 0, 128);
      long_weight.Write<uint8_t>(x, y, static_cast<uint8_t>(lw));
      short_weight.Write<uint8_t>(x, y, static_cast<uint8_t>(sw));
    }
  }
}
VARKON_KERNEL(gen_blend)

void final_blend(const vk::Group& g, vk::Image img_short_wb, vk::Image smooth,
                 vk::Image normed_long, vk::Image short_weight, vk::Image long_weight,
                 uint16_t* output, int32_t last_rows, int32_t, uint8_t smooth_valid,
                 int32_t width, int32_t stride) {
  const int height = img_short_wb.Height();
  int x = static_cast<int>(g.Id(0)) * 32;
  const int y = static_cast<int>(g.Id(1)) * 8;
  // The last tile ends at the right edge; a frame narrower than a tile starts at 0.
  if (x + 32 > width) x = width - 32 > 0 ? width - 32 : 0;
  int s[8][32];
  int m[8][32];
  if (smooth_valid != 0) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 32; ++c) {
        s[r][c] = img_short_wb.Read<uint16_t>(x + c, y + r);
        m[r][c] = smooth.Read<uint16_t>(x + c, y + r);
      }
    }
  } else {
    int b[12][36];
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 36; ++c) b[r][c] = img_short_wb.Read<uint16_t>(x - 2 + c, y - 2 + r);
    }
    if (g.Id(0) == 0) {
      for (int r = 0; r < 12; ++r) b[r][1] = b[r][3];
    }
    if (g.Id(0) + 1 == g.Count(0)) {
      for (int r = 0; r < 12; ++r) b[r][34] = b[r][32];
    }
    if (g.Id(1) == 0) {
      for (int c = 0; c < 36; ++c) b[1][c] = b[3][c];
    }
    if (g.Id(1) + 1 == g.Count(1) && last_rows >= 2 && last_rows < 12) {
      for (int c = 0; c < 36; ++c) b[last_rows][c] = b[last_rows - 2][c];
    }
    int h[12][32];
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 32; ++c) h[r][c] = b[r][c] + 2 * b[r][c + 2] + b[r][c + 4];
    }
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 32; ++c) {
        m[r][c] = (h[r][c] + 2 * h[r + 2][c] + h[r + 4][c] + 8) >> 4;
        s[r][c] = b[r + 2][c + 2];
      }
    }
  }
  for (int r = 0; r < 8 && y + r < height; ++r) {
    uint16_t* row = output + static_cast<int64_t>(y + r) * stride;
    for (int c = 0; c < 32 && x + c < width; ++c) {
      // Each weight pixel covers its own 4 x 4 pixels, also in a last tile that starts
      // between two of them.
      const int lw = long_weight.Read<uint8_t>((x + c) / 4, (y + r) / 4);
      const int sw = short_weight.Read<uint8_t>((x + c) / 4, (y + r) / 4);
      const int dl = static_cast<int16_t>(normed_long.Read<uint16_t>(x + c, y + r) - m[r][c]);
      const int ds = static_cast<int16_t>(s[r][c] - m[r][c]);
      const int out = ((((lw * dl + 16) >> 5) + ((sw * ds + 16) >> 5) + 4 * m[r][c]) + 2) >> 2;
      row[x + c] = static_cast<uint16_t>(Limit(out, 0, 32767));
    }
  }
}
VARKON_KERNEL(final_blend)

}  // namespace
