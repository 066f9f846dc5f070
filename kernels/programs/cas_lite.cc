// The GPU program "cas_lite", contrast-adaptive sharpening of NV12 luma: the half-size luma
// bins, full-size derivatives and valid-pixel map, and the signal metric with its votes into
// the adaptive noise table's histograms, the texture metric with the local luma range, and
// the final blend. Integer arithmetic throughout; pixels outside the frame read as the nearest
// edge pixel.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kHalfTile = 4;
constexpr int kFullTile = 8;
constexpr int kBins = 16;
constexpr int kHistogramEntries = kBins * kBins;
// Votes that are not counted go to a private entry of the local histogram.
constexpr int kLocalEntries = 272;
constexpr int kNoVote = 257;

struct Table16 {
  int32_t v[kBins];
};

int Limit(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The W x H pixels of the image from (x0, y0), a pixel outside the image read as the nearest
// edge pixel; rows inside are copied whole.
template <class T, int W, int H>
void LoadBlock(const vk::Image& image, int x0, int y0, T (&out)[H][W]) {
  const int w = image.Width(), h = image.Height();
  if (x0 >= 0 && y0 >= 0 && x0 + W <= w && y0 + H <= h) {
    for (int r = 0; r < H; ++r) memcpy(out[r], image.Row<T>(y0 + r) + x0, sizeof out[r]);
    return;
  }
  for (int r = 0; r < H; ++r) {
    const T* row = image.Row<T>(Limit(y0 + r, 0, h - 1));
    for (int c = 0; c < W; ++c) out[r][c] = row[Limit(x0 + c, 0, w - 1)];
  }
}

void calc_luma_bin(const vk::Group& g, vk::Image y_plane, vk::Image mean_luma_bin,
                   vk::Image derivatives, vk::Image valid_y, int32_t last_row, int32_t last_col) {
  auto Y = [&](int x, int y) { return static_cast<int>(y_plane.Read<uint8_t>(x, y)); };
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  for (int y = hy0; y < hy0 + kHalfTile; ++y) {
    for (int x = hx0; x < hx0 + kHalfTile; ++x) {
      int sum = 0;
      for (int dx = -2; dx <= 2; ++dx) {
        int column = 0;
        for (int dy = -2; dy <= 2; ++dy) column += Y(2 * x + dx, 2 * y + dy);
        sum += column >> 2;
      }
      const int bin = Limit((sum * 41) >> 9, 0, 127) >> 3;
      mean_luma_bin.Write<uint8_t>(x, y, static_cast<uint8_t>(bin));
      const int centre = Y(2 * x, 2 * y);
      const bool valid =
          centre > 2 && centre < 253 && x >= 4 && x <= last_col && y >= 4 && y <= last_row;
      valid_y.Write<uint8_t>(x, y, valid ? 1 : 0);
    }
  }
  const int fx0 = static_cast<int>(g.Id(0)) * kFullTile;
  const int fy0 = static_cast<int>(g.Id(1)) * kFullTile;
  for (int v = fy0; v < fy0 + kFullTile; ++v) {
    for (int u = fx0; u < fx0 + kFullTile; ++u) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += Y(u + dx, v + dy);
      }
      const int d = sum - 9 * Y(u, v);
      derivatives.Write<uint16_t>(u, v, static_cast<uint16_t>(Limit(d < 0 ? -d : d, 0, 511)));
    }
  }
}
VARKON_KERNEL(calc_luma_bin)

void smetric_apu(const vk::Group& g, vk::Image derivatives, vk::Image valid_y,
                 vk::Image mean_luma_bin, vk::Image signal_metric, Table16 rm, Table16 lg,
                 Table16 offsets, Table16 shifts, uint32_t* histogram, int32_t low_th,
                 int32_t slope) {
  uint32_t local[kLocalEntries] = {};
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  for (int y = hy0; y < hy0 + kHalfTile; ++y) {
    for (int x = hx0; x < hx0 + kHalfTile; ++x) {
      if (!signal_metric.Contains(x, y)) continue;
      int sum = 0;
      for (int dx = -3; dx <= 3; ++dx) {
        int column = 0;
        for (int dy = -3; dy <= 3; ++dy)
          column += derivatives.Read<uint16_t>(2 * x + dx, 2 * y + dy);
        sum += column < 8191 ? column : 8191;
      }
      const int s = Limit(sum >> 1, 0, 16383);
      const int b = Limit(mean_luma_bin.Read<uint8_t>(x, y), 0, kBins - 1);
      const int n =
          Limit(static_cast<int>((static_cast<int64_t>(s) * rm.v[b]) >> (lg.v[b] + 3)), 0, 255);
      signal_metric.Write<uint8_t>(
          x, y, static_cast<uint8_t>(Limit(((n - low_th) * slope) >> 2, 0, 127)));
      int entry = kNoVote;
      if (s >= 2 && s <= 2047 && valid_y.Read<uint8_t>(x, y) == 1) {
        int e = (s < 2047 ? s : 2047) - offsets.v[b];
        const int t = shifts.v[b];
        e = t > 0 ? (e + (1 << (t - 1))) >> t : e * (1 << -t);
        entry = b * kBins + Limit(e, 0, kBins - 1);
      }
      ++local[entry];
    }
  }
  for (int i = 0; i < kHistogramEntries; ++i) {
    if (local[i] != 0) vk::AtomicAdd(&histogram[i], local[i]);
  }
}
VARKON_KERNEL(smetric_apu)

// The four lines of five pixels through a pixel: vertical, horizontal, diagonal, anti-diagonal.
constexpr int kLineDx[4] = {0, 1, 1, 1};
constexpr int kLineDy[4] = {1, 0, 1, -1};

// Block of luma a texture work item reads: 16 x 15 pixels from (8 gx - 4, 8 gy - 4).
constexpr int kBlockW = 16;
constexpr int kBlockH = 15;
constexpr int kBorder = 4;

// Eight 16-bit lanes: a row of the tile's full-size pixels, or the eight differences of a
// texture window's row; comparisons give -1 in the lanes where they hold.
typedef int16_t Lanes __attribute__((vector_size(16)));

Lanes Splat(int v) { return Lanes{} + static_cast<int16_t>(v); }
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
Lanes Load8(const uint8_t* p) {
  Bytes8 b;
  memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, Lanes);
}
Lanes Load8(const int16_t* p) {
  Lanes l;
  memcpy(&l, p, sizeof l);
  return l;
}
Lanes MaxL(Lanes a, Lanes b) { return a > b ? a : b; }
Lanes MinL(Lanes a, Lanes b) { return a < b ? a : b; }
int Sum(Lanes l) {
  l += __builtin_shufflevector(l, l, 4, 5, 6, 7, 0, 1, 2, 3);
  l += __builtin_shufflevector(l, l, 2, 3, 0, 1, 6, 7, 4, 5);
  l += __builtin_shufflevector(l, l, 1, 0, 3, 2, 5, 4, 7, 6);
  return l[0];
}

void minmax_tmetric(const vk::Group& g, vk::Image y_plane, vk::Image ymin, vk::Image ymax,
                    vk::Image texture_metric, vk::Image frame_alfa_os, vk::Image frame_alfa_us,
                    int32_t noise_regulator, int32_t low_th, int32_t slope, uint8_t alfa_os,
                    uint8_t alfa_us) {
  const int fx0 = static_cast<int>(g.Id(0)) * kFullTile;
  const int fy0 = static_cast<int>(g.Id(1)) * kFullTile;
  const int bx = fx0 - kBorder;
  const int by = fy0 - kBorder;
  uint8_t block[kBlockH][kBlockW];
  LoadBlock(y_plane, bx, by, block);
  // Per full-size pixel of the tile: the largest line maximum and the smallest line minimum,
  // a tile row at a time. A line nearer its minimum offers that, any other its maximum.
  int16_t line_max[kFullTile][kFullTile];
  int16_t line_min[kFullTile][kFullTile];
  for (int r = 0; r < kFullTile; ++r) {
    const Lanes q = Load8(&block[r + kBorder][kBorder]);
    Lanes all_max = Splat(0), all_min = Splat(255);
    Lanes offered_max = Splat(0), offered_min = Splat(255);
    for (int d = 0; d < 4; ++d) {
      Lanes hi = Splat(0), lo = Splat(255);
      for (int t = -2; t <= 2; ++t) {
        const Lanes v = Load8(&block[r + kBorder + t * kLineDy[d]][kBorder + t * kLineDx[d]]);
        hi = MaxL(hi, v);
        lo = MinL(lo, v);
      }
      all_max = MaxL(all_max, hi);
      all_min = MinL(all_min, lo);
      const Lanes offers_min = (q - lo) < (hi - q);
      offered_min = MinL(offered_min, offers_min ? lo : Splat(255));
      offered_max = MaxL(offered_max, offers_min ? Splat(0) : hi);
    }
    // Nothing offered, or only 0 (255), falls back to the lines' extreme.
    const Lanes out_max = offered_max > Splat(0) ? offered_max : all_max;
    const Lanes out_min = offered_min < Splat(255) ? offered_min : all_min;
    for (int c = 0; c < kFullTile; ++c) {
      line_max[r][c] = all_max[c];
      line_min[r][c] = all_min[c];
      ymax.Write<uint8_t>(fx0 + c, fy0 + r, static_cast<uint8_t>(out_max[c]));
      ymin.Write<uint8_t>(fx0 + c, fy0 + r, static_cast<uint8_t>(out_min[c]));
    }
  }
  // Vertical and horizontal differences of the block; above and left of the frame they repeat
  // the frame's first one.
  const int top = by < 0 ? -by : 0;
  const int left = bx < 0 ? -bx : 0;
  int16_t dv[kBlockH - 1][kBlockW];
  int16_t dh[kBlockH][kBlockW];
  for (int r = 0; r < kBlockH - 1; ++r) {
    const int rr = r < top ? top : r;
    for (int c = 0; c < kBlockW; ++c) {
      dv[r][c] = static_cast<int16_t>(block[rr][c] - block[rr + 1][c]);
    }
  }
  for (int r = 0; r < kBlockH; ++r) {
    for (int c = 0; c < kBlockW - 1; ++c) {
      dh[r][c] = static_cast<int16_t>(block[r][c] - block[r][c + 1]);
    }
    for (int c = 0; c < left; ++c) dh[r][c] = dh[r][left];
    dh[r][kBlockW - 1] = 0;  // never counted
  }
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  for (int j = 0; j < kHalfTile; ++j) {
    for (int i = 0; i < kHalfTile; ++i) {
      const int cy = 2 * j + kBorder;
      const int cx = 2 * i + kBorder;
      int a = line_max[2 * j][2 * i];
      int b = line_min[2 * j][2 * i];
      for (int sy = -4; sy <= 4; sy += 8) {
        for (int sx = -4; sx <= 4; sx += 8) {
          const int v = block[cy + sy][cx + sx];
          a = v > a ? v : a;
          b = v < b ? v : b;
        }
      }
      const uint32_t product = static_cast<uint32_t>((a - b) * noise_regulator) & 0xffffu;
      const int threshold = Limit(static_cast<int>((product >> 6) & 0xffu), 0, 63);
      const Lanes above = Splat(threshold), below = Splat(-threshold);
      Lanes pv = {}, nv = {}, ph = {}, nh = {};
      for (int r = 2 * j; r < 2 * j + 8; ++r) {
        const Lanes v = Load8(&dv[r][2 * i]);
        const Lanes h = Load8(&dh[r][2 * i]);
        pv -= v > above;
        nv -= v < below;
        ph -= h > above;
        nh -= h < below;
      }
      const int cpv = Sum(pv), cnv = Sum(nv), cph = Sum(ph), cnh = Sum(nh);
      const int count = (cph < cnh ? cph : cnh) + (cpv < cnv ? cpv : cnv);
      const int t = Limit((((count - low_th) * slope) + 8) >> 4, 0, 63);
      const int x = hx0 + i;
      const int y = hy0 + j;
      texture_metric.Write<uint8_t>(x, y, static_cast<uint8_t>(t));
      frame_alfa_os.Write<uint16_t>(x, y,
                                    static_cast<uint16_t>(t + (((63 - t) * alfa_os + 32) >> 6)));
      frame_alfa_us.Write<uint16_t>(x, y,
                                    static_cast<uint16_t>(t + (((63 - t) * alfa_us + 32) >> 6)));
    }
  }
}
VARKON_KERNEL(minmax_tmetric)

struct Kernel7 {
  int32_t k[7];
};

// A work item's 16 x 4 output pixels, and the rows and columns its low-pass reads.
constexpr int kBlendW = 16;
constexpr int kBlendH = 4;
constexpr int kTaps = 7;
constexpr int kReach = 3;

// Limits an overshoot or undershoot to 0..511 and compresses it above the threshold.
int Compress(int delta, int threshold, int factor) {
  delta = Limit(delta, 0, 511);
  if (delta > threshold) delta = threshold + (((delta - threshold) * factor + 128) >> 8);
  return delta;
}

void cas_blend(const vk::Group& g, vk::Image y_plane, vk::Image /*texture_metric*/,
               vk::Image signal_metric, vk::Image ymin, vk::Image ymax, vk::Image frame_alfa_os,
               vk::Image frame_alfa_us, vk::Image out_y, Kernel7 kernel, int32_t /*low_th*/,
               int32_t /*slope*/, int32_t power_edges, int32_t threshold, int32_t factor,
               int32_t kernel1) {
  const int x0 = static_cast<int>(g.Id(0)) * kBlendW;
  const int y0 = static_cast<int>(g.Id(1)) * kBlendH;
  const int32_t* k = kernel.k;
  // Horizontal pass over the rows -3 .. +6 of the block, rounded to 11 bits.
  int rows[kBlendH + 2 * kReach][kBlendW];
  for (int r = 0; r < kBlendH + 2 * kReach; ++r) {
    const int v = y0 - kReach + r;
    int line[kBlendW + 2 * kReach];
    for (int c = 0; c < kBlendW + 2 * kReach; ++c)
      line[c] = y_plane.Read<uint8_t>(x0 - kReach + c, v);
    for (int c = 0; c < kBlendW; ++c) {
      int h = 0;
      for (int t = 0; t < kTaps; ++t) h += k[t] * line[c + t];
      h = Limit(h, 0, 65535);
      rows[r][c] = (h + 16) >> 5;
    }
  }
  for (int r = 0; r < kBlendH; ++r) {
    const int v = y0 + r;
    for (int c = 0; c < kBlendW; ++c) {
      const int u = x0 + c;
      if (!out_y.Contains(u, v)) continue;
      const int y = y_plane.Read<uint8_t>(u, v);
      int gsum = 0;
      for (int t = 0; t < kTaps; ++t) gsum += k[t] * rows[r + t][c];
      const int low = Limit((((gsum + 1) >> 1) + ((y * kernel1 + 32) >> 6) + 128) >> 8, 0, 255);
      const int16_t edge = static_cast<int16_t>(power_edges * (y - low));
      const int s0 = y + Limit((edge + 8) >> 4, -255, 255);
      const int hx = u >> 1;
      const int hy = v >> 1;
      const int top = ymax.Read<uint8_t>(u, v);
      const int bottom = ymin.Read<uint8_t>(u, v);
      int s1 = s0;
      const int over = Compress(s0 - top, threshold, factor);
      if (over > 0) s1 = top + ((frame_alfa_os.Read<uint16_t>(hx, hy) * over + 32) >> 6);
      const int under = Compress(bottom - s0, threshold, factor);
      if (under > 0) s1 = bottom - ((frame_alfa_us.Read<uint16_t>(hx, hy) * under + 32) >> 6);
      const int s2 = Limit(s1, 0, 511);
      const int m = signal_metric.Read<uint8_t>(hx, hy);
      out_y.Write<uint8_t>(u, v,
                           static_cast<uint8_t>(Limit(y + ((m * (s2 - y) + 64) >> 7), 0, 255)));
    }
  }
}
VARKON_KERNEL(cas_blend)

}  // namespace
