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

// n pixels from (x0, y) into the image, those outside it dropped.
template <class T, int n>
void StoreRow(const vk::Image& image, int x0, int y, const T (&values)[n]) {
  if (y < 0 || y >= image.Height() || x0 < 0) return;
  const int count = image.Width() - x0 < n ? image.Width() - x0 : n;
  // A whole row is a copy of fixed size, which the compiler turns into a few moves.
  if (count == n) {
    memcpy(image.Row<T>(y) + x0, values, sizeof(T) * static_cast<size_t>(n));
  } else if (count > 0) {
    memcpy(image.Row<T>(y) + x0, values, sizeof(T) * static_cast<size_t>(count));
  }
}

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

// The 5 x 5 neighbourhoods of the tile's half-size pixels and the 3 x 3 ones of its full-size
// pixels all lie in the 11 x 11 block from two pixels above and left of the tile.
constexpr int kLumaBlock = kFullTile + 3;

void calc_luma_bin(const vk::Group& g, vk::Image y_plane, vk::Image mean_luma_bin,
                   vk::Image derivatives, vk::Image valid_y, int32_t last_row, int32_t last_col) {
  const int fx0 = static_cast<int>(g.Id(0)) * kFullTile;
  const int fy0 = static_cast<int>(g.Id(1)) * kFullTile;
  uint8_t block[kLumaBlock][kLumaBlock];
  LoadBlock(y_plane, fx0 - 2, fy0 - 2, block);
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  for (int j = 0; j < kHalfTile; ++j) {
    const int cy = 2 * j + 2;
    // Each column's sum of the 5 rows around the half-size row, over 4.
    int columns[kLumaBlock];
    for (int c = 0; c < kLumaBlock; ++c) {
      int column = 0;
      for (int dy = -2; dy <= 2; ++dy) column += block[cy + dy][c];
      columns[c] = column >> 2;
    }
    uint8_t bins[kHalfTile], valid[kHalfTile];
    const int y = hy0 + j;
    for (int i = 0; i < kHalfTile; ++i) {
      const int cx = 2 * i + 2;
      int sum = 0;
      for (int dx = -2; dx <= 2; ++dx) sum += columns[cx + dx];
      bins[i] = static_cast<uint8_t>(Limit((sum * 41) >> 9, 0, 127) >> 3);
      const int x = hx0 + i;
      const int centre = block[cy][cx];
      valid[i] = centre > 2 && centre < 253 && x >= 4 && x <= last_col && y >= 4 && y <= last_row;
    }
    StoreRow(mean_luma_bin, hx0, y, bins);
    StoreRow(valid_y, hx0, y, valid);
  }
  // The 3 x 3 derivatives of a tile row, eight pixels at a time.
  for (int r = 0; r < kFullTile; ++r) {
    Lanes sum = {};
    for (int dy = 1; dy <= 3; ++dy) {
      for (int dx = 1; dx <= 3; ++dx) sum += Load8(&block[r + dy][dx]);
    }
    const Lanes d = sum - 9 * Load8(&block[r + 2][2]);
    const Lanes magnitude = MinL(d < 0 ? -d : d, Splat(511));
    uint16_t row[kFullTile];
    for (int c = 0; c < kFullTile; ++c) row[c] = static_cast<uint16_t>(magnitude[c]);
    StoreRow(derivatives, fx0, fy0 + r, row);
  }
}
VARKON_KERNEL(calc_luma_bin)

// The 7 x 7 derivative neighbourhoods of the tile's half-size pixels lie in the 13 x 13
// block from three pixels above and left of the tile.
constexpr int kDerivativeBlock = kFullTile + 5;

void smetric_apu(const vk::Group& g, vk::Image derivatives, vk::Image valid_y,
                 vk::Image mean_luma_bin, vk::Image signal_metric, Table16 rm, Table16 lg,
                 Table16 offsets, Table16 shifts, uint32_t* histogram, int32_t low_th,
                 int32_t slope) {
  uint32_t local[kLocalEntries] = {};
  const int width = signal_metric.Width(), height = signal_metric.Height();
  // Maps of the metric's own size are read through their rows; others through the clamped read.
  const bool rows = mean_luma_bin.Width() == width && mean_luma_bin.Height() == height &&
                    valid_y.Width() == width && valid_y.Height() == height;
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  if (hx0 < width && hy0 < height) {
    uint16_t block[kDerivativeBlock][kDerivativeBlock];
    LoadBlock(derivatives, 2 * hx0 - 3, 2 * hy0 - 3, block);
    const int count_x = width - hx0 < kHalfTile ? width - hx0 : kHalfTile;
    for (int j = 0; j < kHalfTile; ++j) {
      const int y = hy0 + j;
      if (y >= height) break;
      // Column sums of the 7 rows around the half-size row, each limited to 8191.
      int columns[kDerivativeBlock];
      for (int c = 0; c < kDerivativeBlock; ++c) {
        int column = 0;
        for (int dy = 0; dy < 7; ++dy) column += block[2 * j + dy][c];
        columns[c] = column < 8191 ? column : 8191;
      }
      uint8_t* metric_row = signal_metric.Row<uint8_t>(y) + hx0;
      const uint8_t* bin_row = rows ? mean_luma_bin.Row<uint8_t>(y) + hx0 : nullptr;
      const uint8_t* valid_row = rows ? valid_y.Row<uint8_t>(y) + hx0 : nullptr;
      for (int i = 0; i < count_x; ++i) {
        const int x = hx0 + i;
        int sum = 0;
        for (int dx = 0; dx < 7; ++dx) sum += columns[2 * i + dx];
        const int s = Limit(sum >> 1, 0, 16383);
        const int bin = rows ? bin_row[i] : mean_luma_bin.Read<uint8_t>(x, y);
        const int b = Limit(bin, 0, kBins - 1);
        const int n =
            Limit(static_cast<int>((static_cast<int64_t>(s) * rm.v[b]) >> (lg.v[b] + 3)), 0, 255);
        metric_row[i] = static_cast<uint8_t>(Limit(((n - low_th) * slope) >> 2, 0, 127));
        const int valid = rows ? valid_row[i] : valid_y.Read<uint8_t>(x, y);
        int entry = kNoVote;
        if (s >= 2 && s <= 2047 && valid == 1) {
          int e = (s < 2047 ? s : 2047) - offsets.v[b];
          const int t = shifts.v[b];
          e = t > 0 ? (e + (1 << (t - 1))) >> t : e * (1 << -t);
          entry = b * kBins + Limit(e, 0, kBins - 1);
        }
        ++local[entry];
      }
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
  // Kept for the half-size pixels only: the even rows and columns.
  int16_t line_max[kHalfTile][kHalfTile];
  int16_t line_min[kHalfTile][kHalfTile];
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
    uint8_t row_max[kFullTile], row_min[kFullTile];
    if (r % 2 == 0) {
      for (int c = 0; c < kHalfTile; ++c) {
        line_max[r / 2][c] = all_max[2 * c];
        line_min[r / 2][c] = all_min[2 * c];
      }
    }
    for (int c = 0; c < kFullTile; ++c) {
      row_max[c] = static_cast<uint8_t>(out_max[c]);
      row_min[c] = static_cast<uint8_t>(out_min[c]);
    }
    StoreRow(ymax, fx0, fy0 + r, row_max);
    StoreRow(ymin, fx0, fy0 + r, row_min);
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
    uint8_t texture[kHalfTile];
    uint16_t alfa_os_row[kHalfTile], alfa_us_row[kHalfTile];
    for (int i = 0; i < kHalfTile; ++i) {
      const int cy = 2 * j + kBorder;
      const int cx = 2 * i + kBorder;
      int a = line_max[j][i];
      int b = line_min[j][i];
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
      texture[i] = static_cast<uint8_t>(t);
      alfa_os_row[i] = static_cast<uint16_t>(t + (((63 - t) * alfa_os + 32) >> 6));
      alfa_us_row[i] = static_cast<uint16_t>(t + (((63 - t) * alfa_us + 32) >> 6));
    }
    StoreRow(texture_metric, hx0, hy0 + j, texture);
    StoreRow(frame_alfa_os, hx0, hy0 + j, alfa_os_row);
    StoreRow(frame_alfa_us, hx0, hy0 + j, alfa_us_row);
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

// 32-bit lanes as wide as the build's vector registers: half a row of the blend's 16 output
// pixels with AVX2, a quarter without.
#ifdef __AVX2__
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
typedef int32_t Wide __attribute__((vector_size(4 * kLanes)));

Wide WideSplat(int v) { return Wide{} + v; }
Wide LimitW(Wide v, int lo, int hi) {
  v = v < WideSplat(lo) ? WideSplat(lo) : v;
  return v > WideSplat(hi) ? WideSplat(hi) : v;
}
template <class T>
Wide LoadWide(const T* p) {
  typedef T Narrow __attribute__((vector_size(kLanes * sizeof(T))));
  Narrow n;
  memcpy(&n, p, sizeof n);
  return __builtin_convertvector(n, Wide);
}
// Lane c holds p[c / 2]: a half-size map under four full-size pixels.
template <class T>
Wide LoadWideHalf(const T* p) {
  Wide w;
  for (int c = 0; c < kLanes; ++c) w[c] = p[c >> 1];
  return w;
}

// Limits an overshoot or undershoot to 0..511 and compresses it above the threshold.
Wide Compress(Wide delta, int threshold, int factor) {
  delta = LimitW(delta, 0, 511);
  const Wide t = WideSplat(threshold);
  const Wide compressed = t + (((delta - t) * factor + 128) >> 8);
  return delta > t ? compressed : delta;
}

void cas_blend(const vk::Group& g, vk::Image y_plane, vk::Image /*texture_metric*/,
               vk::Image signal_metric, vk::Image ymin, vk::Image ymax, vk::Image frame_alfa_os,
               vk::Image frame_alfa_us, vk::Image out_y, Kernel7 kernel, int32_t /*low_th*/,
               int32_t /*slope*/, int32_t power_edges, int32_t threshold, int32_t factor,
               int32_t kernel1) {
  const int x0 = static_cast<int>(g.Id(0)) * kBlendW;
  const int y0 = static_cast<int>(g.Id(1)) * kBlendH;
  const int32_t* k = kernel.k;
  uint8_t luma[kBlendH + 2 * kReach][kBlendW + 2 * kReach];
  LoadBlock(y_plane, x0 - kReach, y0 - kReach, luma);
  uint8_t top[kBlendH][kBlendW], bottom[kBlendH][kBlendW];
  LoadBlock(ymax, x0, y0, top);
  LoadBlock(ymin, x0, y0, bottom);
  uint8_t metric[kBlendH / 2][kBlendW / 2];
  uint16_t alfa_os[kBlendH / 2][kBlendW / 2], alfa_us[kBlendH / 2][kBlendW / 2];
  LoadBlock(signal_metric, x0 / 2, y0 / 2, metric);
  LoadBlock(frame_alfa_os, x0 / 2, y0 / 2, alfa_os);
  LoadBlock(frame_alfa_us, x0 / 2, y0 / 2, alfa_us);
  // Horizontal pass over the rows -3 .. +6 of the block, rounded to 11 bits.
  constexpr int kParts = kBlendW / kLanes;
  Wide rows[kBlendH + 2 * kReach][kParts];
  for (int r = 0; r < kBlendH + 2 * kReach; ++r) {
    int32_t wide[kBlendW + 2 * kReach];
    for (int c = 0; c < kBlendW + 2 * kReach; ++c) wide[c] = luma[r][c];
    for (int part = 0; part < kParts; ++part) {
      Wide h = {};
      for (int t = 0; t < kTaps; ++t) h += k[t] * LoadWide(&wide[kLanes * part + t]);
      rows[r][part] = (LimitW(h, 0, 65535) + 16) >> 5;
    }
  }
  for (int r = 0; r < kBlendH; ++r) {
    uint8_t out[kBlendW];
    for (int part = 0; part < kParts; ++part) {
      const int c0 = kLanes * part;
      Wide gsum = {};
      for (int t = 0; t < kTaps; ++t) gsum += k[t] * rows[r + t][part];
      const Wide y = LoadWide(&luma[r + kReach][c0 + kReach]);
      const Wide low = LimitW((((gsum + 1) >> 1) + ((y * kernel1 + 32) >> 6) + 128) >> 8, 0, 255);
      // The product is taken as a signed 16-bit value.
      const Wide edge = ((power_edges * (y - low)) << 16) >> 16;
      const Wide s0 = y + LimitW((edge + 8) >> 4, -255, 255);
      const Wide hi = LoadWide(&top[r][c0]);
      const Wide lo = LoadWide(&bottom[r][c0]);
      const Wide over = Compress(s0 - hi, threshold, factor);
      const Wide under = Compress(lo - s0, threshold, factor);
      const Wide a_os = LoadWideHalf(&alfa_os[r >> 1][c0 >> 1]);
      const Wide a_us = LoadWideHalf(&alfa_us[r >> 1][c0 >> 1]);
      Wide s1 = over > 0 ? hi + ((a_os * over + 32) >> 6) : s0;
      s1 = under > 0 ? lo - ((a_us * under + 32) >> 6) : s1;
      const Wide s2 = LimitW(s1, 0, 511);
      const Wide m = LoadWideHalf(&metric[r >> 1][c0 >> 1]);
      const Wide result = LimitW(y + ((m * (s2 - y) + 64) >> 7), 0, 255);
      for (int c = 0; c < kLanes; ++c) out[c0 + c] = static_cast<uint8_t>(result[c]);
    }
    StoreRow(out_y, x0, y0 + r, out);
  }
}
VARKON_KERNEL(cas_blend)

}  // namespace
