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

// One value per Bayer channel, indexed by the result of Channel().
struct Int4 {
  int32_t v[4];
};
// One value per luma bin, for the 32 bins of dist_exp_apu.
struct Int32x32 {
  int32_t v[32];
};

// The comparison is done in 64 bits and narrowed afterwards, so a wide intermediate result lands
// on the nearer bound instead of wrapping.
int Limit(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}
// Row parity in bit 1, column parity in bit 0, giving 0..3. The kernels may pass tile-local
// coordinates because their tile origins are even in both directions.
int Channel(int row, int column) { return ((row & 1) << 1) | (column & 1); }
// The nearest index below n with the parity of i (the same Bayer channel); n ≥ 2.
int SameChannel(int i, int n) {
  // Below zero only the parity is kept: -1 reads index 1 and -2 reads index 0.
  if (i < 0) return (i & 1) < n ? (i & 1) : 0;
  // Steps back by the smallest even amount that gets below n. With n = 10, index 10 becomes 8, and
  // 11 and 13 both become 9.
  if (i >= n) i -= 2 * ((i - n) / 2 + 1);
  return i < 0 ? 0 : i;
}
// A positive shift divides by a power of two with halves rounded up: at shift 3, 11 gives 1 and 12
// gives 2. A zero or negative shift multiplies instead, so 5 at shift -2 gives 20; the product
// form is also well defined for a negative v.
int RoundShift(int64_t v, int shift) {
  if (shift > 0) return static_cast<int>((v + (int64_t{1} << (shift - 1))) >> shift);
  return static_cast<int>(v * (int64_t{1} << -shift));
}
// Zero is answered separately because __builtin_clz is undefined for it. 5 gives 3, and a negative
// value gives 32, so it never matches the length of a positive one.
int BitLength(int32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(static_cast<uint32_t>(v)); }

// A frame in a linear buffer: rows of `stride` elements, width × height of them in use.
struct Frame {
  const uint16_t* data;
  int width;
  int height;
  int stride;
  int At(int x, int y) const {
    // SameChannel needs two columns to keep the parity; a frame one column wide has just column 0
    // to offer. Rows are treated alike.
    const int cx = width > 1 ? SameChannel(x, width) : 0;
    const int cy = height > 1 ? SameChannel(y, height) : 0;
    return data[static_cast<int64_t>(cy) * stride + cx];
  }
};

// The 8 rows x 32 columns of a frame's tile at (x0, y0); rows and columns past the frame's
// end read as the nearest of their channel.
void LoadTile(const Frame& in, int x0, int y0, int (&tile)[8][32]) {
  // Only the far edges are tested, so x0 and y0 must not be negative; the callers derive them from
  // work item ids. A tile that crosses an edge takes the slower path through At, pixel by pixel.
  const bool inside = x0 + 32 <= in.width && y0 + 8 <= in.height;
  for (int r = 0; r < 8; ++r) {
    if (inside) {
      const uint16_t* row = in.data + static_cast<int64_t>(y0 + r) * in.stride + x0;
      for (int c = 0; c < 32; ++c) tile[r][c] = row[c];
    } else {
      for (int c = 0; c < 32; ++c) tile[r][c] = in.At(x0 + c, y0 + r);
    }
  }
}

// The half-size value at tile-local half-size pixel (c, r): every such pixel of a tile's
// 4 x 16 half-size pixels lies over the tile's own rows and columns.
int HalfOfTile(const int (&tile)[8][32], int c, int r) {
  // Maps 0, 1, 2, 3 to 0, 1, 4, 5, so the samples at that position and two further on share one
  // channel and the half-size image is again a Bayer mosaic. Column 1 averages full-size columns 1
  // and 3; the last one, 15, uses 29 and 31, still inside the tile.
  const int y = 2 * r - (r & 1), x = 2 * c - (c & 1);
  return (tile[y][x] + tile[y][x + 2] + tile[y + 2][x] + tile[y + 2][x + 2] + 2) >> 2;
}

// Writes the tile's values to the image, dropping those outside it.
void StoreTile(const vk::Image& image, int x0, int y0, const int (&tile)[8][32]) {
  for (int r = 0; r < 8 && y0 + r < image.Height(); ++r) {
    uint16_t* row = image.Row<uint16_t>(y0 + r);
    for (int c = 0; c < 32 && x0 + c < image.Width(); ++c) {
      row[x0 + c] = static_cast<uint16_t>(tile[r][c]);
    }
  }
}

// The slope carries 10 fractional bits in all and the bias 3: the first shift leaves eighths,
// where the bias is added, and the second removes them. With slope 1024 and bias 0, p = 1000
// becomes 8000 and then 1000 again; a bias of 8 adds 1. The upper limit keeps results within a
// signed 16-bit value, which later differences are cast to.
int Normalise(int p, int slope, int bias) {
  return Limit((((int64_t{p} * slope + 64) >> 7) + bias + 4) >> 3, 0, 32767);
}

// The six fit sums of one channel: Σw·x, Σw·y, Σw·x², Σw·y², Σw·x·y, Σw. Kept in 64 bits, so
// no sum of a frame can wrap.
struct FitSums {
  uint64_t s[6][4] = {};
  // Adds one pixel to all six sums of channel c. A zero weight leaves even the weight total alone,
  // so rejected pixels have no influence on the fit.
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
    // A cell is the four 64-bit channel values of one sum, 32 bytes, so the row's capacity is
    // counted in bytes whatever the pixel format.
    const int cells = scratch.Width() * scratch.PixelBytes() / 32;
    if (static_cast<int>(gx) >= cells) return;
    // One work item owns six consecutive rows, one per sum. calc_acc_x and calc_acc_y rely on this
    // interleaving and must change along with it.
    for (int q = 0; q < 6; ++q) {
      const int row = static_cast<int>(6 * gy) + q;
      if (row >= scratch.Height()) return;
      memcpy(scratch.Row<uint8_t>(row) + 32 * gx, s[q], 32);
    }
  }
};

// n values of row y from column x of a 16-bit image, edge-clamped.
void ReadRow16(const vk::Image& image, int x, int y, int n, int* out) {
  if (y >= 0 && y < image.Height() && x >= 0 && x + n <= image.Width()) {
    const uint16_t* row = image.Row<uint16_t>(y) + x;
    for (int i = 0; i < n; ++i) out[i] = row[i];
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = image.Read<uint16_t>(x + i, y);
}

void downscale_short(const vk::Group& g, const uint16_t* frame_short, vk::Image img_short_wb,
                     vk::Image img_short_dn, Int4 gain, Int4 black, int32_t width,
                     int32_t stride) {
  // The height is not an argument: it is taken from the full-size output image, which must
  // therefore match the frame.
  const Frame in{frame_short, width, img_short_wb.Height(), stride};
  const int x0 = static_cast<int>(g.Id(0)) * 32;
  const int y0 = static_cast<int>(g.Id(1)) * 8;
  int wb[8][32];
  LoadTile(in, x0, y0, wb);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 32; ++c) {
      const int ch = Channel(r, c);
      // The same fixed-point steps as Normalise, with gain as the slope and black as the bias.
      wb[r][c] = Limit((((int64_t{wb[r][c]} * gain.v[ch] + 64) >> 7) + black.v[ch] + 4) >> 3, 0,
                       32767);
    }
  }
  StoreTile(img_short_wb, x0, y0, wb);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; ++c) {
      // Averaged from the white-balanced tile, after its rounding and limiting, and not from the
      // raw samples.
      img_short_dn.Write<uint16_t>(x0 / 2 + c, y0 / 2 + r,
                                   static_cast<uint16_t>(HalfOfTile(wb, c, r)));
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
  int raw[8][32];
  int normed[8][32];
  LoadTile(in, x0, y0, raw);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 32; ++c) {
      const int ch = Channel(r, c);
      normed[r][c] = Normalise(raw[r][c], slope.v[ch], bias.v[ch]);
    }
  }
  StoreTile(normed_long, x0, y0, normed);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int half = HalfOfTile(raw, c, r);
      const int ch = Channel(r, c);
      img_long_dn.Write<uint16_t>(x0 / 2 + c, y0 / 2 + r, static_cast<uint16_t>(half));
      // Here the raw samples are averaged first and the mean is normalised, while downscale_smooth
      // averages samples already normalised. Rounding and limiting make the two orders differ
      // slightly, so they are not interchangeable.
      normed_long_dn.Write<uint16_t>(
          x0 / 2 + c, y0 / 2 + r, static_cast<uint16_t>(Normalise(half, slope.v[ch], bias.v[ch])));
    }
  }
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 8; ++c) {
      // Sixteen samples of 4095 add up to 65520 and still fit; a larger total wraps modulo 65536
      // before the shift.
      uint16_t sum = 0;  // the partial sums are 16-bit
      for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) sum = static_cast<uint16_t>(sum + raw[4 * r + dy][4 * c + dx]);
      }
      // Each luma pixel covers 4x4 raw samples, four of each channel. The limit of 4095 matches
      // the 32 bins of 128 levels in dist_exp_apu.
      luma_long.Write<uint16_t>(x0 / 4 + c, y0 / 4 + r,
                                static_cast<uint16_t>(Limit(RoundShift(sum, shift), 0, 4095)));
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
  int raw[8][32];
  int normed[8][32];
  LoadTile(in, x0, y0, raw);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 32; ++c) {
      const int ch = Channel(r, c);
      normed[r][c] = Normalise(raw[r][c], slope.v[ch], bias.v[ch]);
    }
  }
  StoreTile(normed_smooth, x0, y0, normed);
  FitSums sums;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int row = y0 / 2 + r, column = x0 / 2 + c;
      const int ch = Channel(r, c);
      const int a = HalfOfTile(raw, c, r);
      // The half-size short exposure has to be complete before this kernel runs, since it supplies
      // the y values of the fit.
      const int s = img_short_dn.Read<uint16_t>(column, row);
      const int b = static_cast<int16_t>(s - pedestal);
      // A pixel enters the fit only if the short exposure is below its channel's saturation level,
      // both values are positive and it lies inside w2 x h2. The last test keeps the edge repeats
      // of an overhanging tile from being counted. A short value below the pedestal gives a
      // negative b and drops out.
      const bool counts = s < saturation.v[ch] && a > 0 && b > 0 && column < w2 && row < h2;
      sums.Add(ch, counts ? 1 : 0, a, b);
      if (normed_dn != 0) {
        normed_smooth_dn.Write<uint16_t>(column, row,
                                         static_cast<uint16_t>(HalfOfTile(normed, c, r)));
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
  int n_dn[4][16], l_dn[4][16], s_dn[4][16], ref[4][16];
  for (int r = 0; r < 4; ++r) {
    ReadRow16(normed_long_dn, x0, y0 + r, 16, n_dn[r]);
    ReadRow16(img_long_dn, x0, y0 + r, 16, l_dn[r]);
    ReadRow16(img_short_dn, x0, y0 + r, 16, s_dn[r]);
    ReadRow16(reference, x0, y0 + r, 16, ref[r]);
  }
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 8; ++c) {
      int sum = 0;
      for (int q = 0; q < 4; ++q) {
        // The four terms of a 2x2 block are one sample of each channel, so the distance map has
        // half the size of its inputs. Differences of 100 in all four give a distance of 400.
        const int d = n_dn[2 * r + (q >> 1)][2 * c + (q & 1)] - ref[2 * r + (q >> 1)][2 * c + (q & 1)];
        sum += d < 0 ? -d : d;
      }
      distance.Write<uint16_t>(x0 / 2 + c, y0 / 2 + r, static_cast<uint16_t>(Limit(sum, 0, 4095)));
    }
  }
  const bool refine = first_frame == 0 && steady_state != 0;
  FitSums sums;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int x = x0 + c, y = y0 + r;
      const int l = l_dn[r][c];
      const int b = static_cast<int16_t>(s_dn[r][c] - pedestal);
      const int n = static_cast<int16_t>(n_dn[r][c] - pedestal);
      // The base weight is 0 or 1. Refinement replaces a 1 by 8, 4, 2, 1 or 0, according to how
      // well the normalised long exposure agrees with the short one.
      int w = estimate != 0 && l < high_level && l > low_level && b > 0 && x < w2 && y < h2;
      if (w != 0 && refine) {
        // Values whose highest set bits differ are taken as disagreeing. This also rejects an n
        // that is zero or negative, because b is positive here.
        if (BitLength(b) != BitLength(n)) {
          w = 0;
        } else {
          // Scales the tolerance with brightness: the step is 2^k, k being three less than the bit
          // length. For b = 1000 the length is 10 and the step 128, so n = 900 is 0 steps away and
          // weighs 8, while n = 700 is 2 steps away and weighs 2.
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
  // Limited by both the caller's row length and the image's real width, so the loop cannot read
  // past the row.
  const int cells = row_bytes / 32 < cells_in_row ? row_bytes / 32 : cells_in_row;
  for (int q = 0; q < 6; ++q) {
    const int row = static_cast<int>(6 * g.Id(1)) + q;
    if (row >= scratch.Height() || cells <= 0) return;
    uint64_t* cell = scratch.Row<uint64_t>(row);
    uint64_t total[4] = {};
    for (int i = 0; i < cells; ++i) {
      for (int c = 0; c < 4; ++c) total[c] += cell[4 * i + c];
    }
    // Written only after the whole row is summed. The other cells keep their old contents, so a
    // second run on the same data would add them again.
    memcpy(cell, total, sizeof total);
  }
}
VARKON_KERNEL(calc_acc_x)

void calc_acc_y(const vk::Group&, vk::Image scratch, uint64_t* accumulators, int32_t rows) {
  // Expects calc_acc_x to have finished, since only the first cell of each row is read. Sum q is
  // collected from rows q, q + 6, q + 12 and so on, and its four channels go to accumulators 4q ..
  // 4q + 3. The work item id plays no part: one item does the whole job.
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
// Real entries are 32 bins x 16 steps, 0..511. Votes of invalid pixels are counted in this slot
// beyond them, which is never added to the touched list and so never published.
constexpr int kNoVote = 513;

void dist_exp_apu(const vk::Group& g, vk::Image distance, vk::Image luma_long,
                  vk::Image luma_bin, vk::Image is_valid, Int32x32 reciprocal, Int32x32 offsets,
                  Int32x32 shifts, uint32_t* histogram, int32_t width, int32_t height) {
  // The item's 64 votes, counted locally; the entries it touched are published once each.
  uint32_t local[528] = {};
  int touched[64];
  int touched_count = 0;
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 4;
  for (int y = y0; y < y0 + 4; ++y) {
    int lumas[16], distances[16];
    ReadRow16(luma_long, x0, y, 16, lumas);
    // The row is copied before its pixels are overwritten below, so the votes use the unscaled
    // distances. Since the kernel rescales the map in place, running it twice would scale the
    // distances twice.
    ReadRow16(distance, x0, y, 16, distances);
    for (int i = 0; i < 16; ++i) {
      const int x = x0 + i;
      const int luma = lumas[i];
      const int d = distances[i];
      const int bin = (luma >> 7) < kBins - 1 ? luma >> 7 : kBins - 1;
      const bool valid =
          luma >= kLumaLimit[0] && luma <= kLumaLimit[1] && x < width && y < height;
      luma_bin.Write<uint8_t>(x, y, static_cast<uint8_t>(bin));
      is_valid.Write<uint8_t>(x, y, valid ? 1 : 0);
      // The reciprocal has 12 fractional bits: 8192 doubles the distance, so 100 becomes 200.
      const int64_t scaled = (int64_t{reciprocal.v[bin]} * d + 2048) >> 12;
      distance.Write<uint16_t>(x, y, static_cast<uint16_t>(scaled < 4095 ? scaled : 4095));
      int entry = kNoVote;
      if (valid) {
        // Places the distance in one of 16 steps of its bin; values beyond either end count in the
        // end step. In bin 7 with offset 100 and shift 4, d = 300 gives (200 + 8) >> 4 = 13 and
        // entry 7 * 16 + 13 = 125.
        const int e = RoundShift((d < 4095 ? d : 4095) - offsets.v[bin], shifts.v[bin]);
        entry = bin * 16 + Limit(e, 0, 15);
        // An entry is listed at its first vote only. With 64 pixels per item, the list cannot
        // outgrow its 64 places.
        if (local[entry] == 0) touched[touched_count++] = entry;
      }
      ++local[entry];
    }
  }
  // An item without a valid pixel touched nothing and publishes nothing.
  for (int i = 0; i < touched_count; ++i) {
    // Work items share the histogram, hence the atomic addition. Counts are added to what is
    // already there; this kernel does not clear it.
    vk::AtomicAdd(&histogram[touched[i]], local[touched[i]]);
  }
}
VARKON_KERNEL(dist_exp_apu)

void dist_norm_deghost(const vk::Group& g, vk::Image distance, vk::Image distance_normed,
                       vk::Image deghost, int32_t deghost_bias, int32_t deghost_coeff) {
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 6;
  int d[8][18];
  // The 16x6 tile is read with a border of one pixel on each side, so d[r + 1][c + 1] is the
  // centre of the 3x3 window for output pixel (c, r).
  for (int r = 0; r < 8; ++r) ReadRow16(distance, x0 - 1, y0 - 1 + r, 18, d[r]);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 16; ++c) {
      int sum = 0;
      for (int dy = 0; dy < 3; ++dy) sum += d[r + dy][c] + d[r + dy][c + 1] + d[r + dy][c + 2];
      // Nine samples are summed but divided by 8, so the result is 9/8 of their mean: a flat area
      // of 800 gives 900. The deghosting bias is compared with this scale.
      const int normed = Limit((sum + 4) >> 3, 0, 4095);
      distance_normed.Write<uint16_t>(x0 + c, y0 + r, static_cast<uint16_t>(normed));
      // With a positive coefficient the mask falls as the distance grows and reaches 0 at the
      // bias. With bias 500 and coefficient 4, a distance of 300 gives (800 + 4) >> 3 = 100; 128
      // is full weight.
      const int64_t ghost = ((int64_t{deghost_bias} - normed) * deghost_coeff + 4) >> 3;
      deghost.Write<uint8_t>(x0 + c, y0 + r, static_cast<uint8_t>(Limit(ghost, 0, 128)));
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
  int long_dn[8][32], short_dn[8][32];
  for (int r = 0; r < 8; ++r) {
    ReadRow16(img_long_dn, 2 * x0, 2 * y0 + r, 32, long_dn[r]);
    ReadRow16(img_short_dn, 2 * x0, 2 * y0 + r, 32, short_dn[r]);
  }
  for (int y = y0; y < y0 + 4; ++y) {
    for (int x = x0; x < x0 + 16; ++x) {
      if (!short_weight.Contains(x, y) && !long_weight.Contains(x, y)) continue;
      const int d = deghost.Read<uint8_t>(x, y);
      int longest = 0;
      int64_t t = 0;
      for (int q = 0; q < 4; ++q) {
        const int lx = 2 * (x - x0) + (q & 1);
        const int ly = 2 * (y - y0) + (q >> 1);
        const int l = long_dn[ly][lx];
        // The brightest of the four long samples decides, so one channel near saturation is enough
        // to lower the long weight of the whole block.
        longest = l > longest ? l : longest;
        const int c = Channel(ly, lx);
        t += (int64_t{sat_weight.v[c]} * (short_dn[ly][lx] - sat_level.v[c]) + 128) >> 8;
      }
      const int long_sat = Limit((int64_t{coeff} * (longest - bias) + 128) >> 8, 0, 128);
      int lw = static_cast<int>(((128 - long_sat) * d + 64) >> 7);
      // The minimum is applied before the maximum, so the maximum wins if the two conflict.
      lw = lw < min_use_long ? min_use_long : lw;
      lw = lw > max_use_long ? max_use_long : lw;
      lw = Limit(lw, 0, 255);
      const int short_sat = Limit((t + 2) >> 2, 0, 128);
      const int m = d < short_sat ? d : short_sat;
      // Pulls m towards 128 as denoise_power drops: power 128 leaves m as it is and power 0 gives
      // 128. For m = 64 and power 64 the result is 96.
      const int64_t q = (((int64_t{m} - 128) * denoise_power + 64) >> 7) + 128;
      // The short exposure gets a share of what the long one leaves of 128. With lw = 96 and q =
      // 96 that is (32 * 96 + 64) >> 7 = 24; the remaining 8 fall to the smoothed value in
      // final_blend.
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
      ReadRow16(img_short_wb, x, y + r, 32, s[r]);
      ReadRow16(smooth, x, y + r, 32, m[r]);
    }
  } else {
    // The 8x32 tile with two pixels more on each side, the reach of the smoothing filter: b[r +
    // 2][c + 2] is frame pixel (x + c, y + r).
    int b[12][36];
    for (int r = 0; r < 12; ++r) ReadRow16(img_short_wb, x - 2, y - 2 + r, 36, b[r]);
    if (g.Id(0) == 0) {
      // Column -1 was read as column 0 by the edge clamp, which is the other channel; column 1 has
      // the right one. Column -2 needs no repair, because column 0 already matches it.
      for (int r = 0; r < 12; ++r) b[r][1] = b[r][3];
    }
    if (g.Id(0) + 1 == g.Count(0)) {
      // The same repair on the right: b column 34 is the first one past the frame, and the column
      // two before it has its channel.
      for (int r = 0; r < 12; ++r) b[r][34] = b[r][32];
    }
    if (g.Id(1) == 0) {
      for (int c = 0; c < 36; ++c) b[1][c] = b[3][c];
    }
    // last_rows is the index in b of the row to replace; the first row below the frame is height -
    // y + 2, so 10 for a full last tile. The range test keeps both row indices inside b.
    if (g.Id(1) + 1 == g.Count(1) && last_rows >= 2 && last_rows < 12) {
      for (int c = 0; c < 36; ++c) b[last_rows][c] = b[last_rows - 2][c];
    }
    int h[12][32];
    for (int r = 0; r < 12; ++r) {
      // The horizontal half of a 1-2-1 filter over same-channel neighbours, two columns apart. It
      // is left unscaled, so that rounding happens once, after the vertical half, where the
      // weights total 16.
      for (int c = 0; c < 32; ++c) h[r][c] = b[r][c] + 2 * b[r][c + 2] + b[r][c + 4];
    }
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 32; ++c) {
        m[r][c] = (h[r][c] + 2 * h[r + 2][c] + h[r + 4][c] + 8) >> 4;
        s[r][c] = b[r + 2][c + 2];
      }
    }
  }
  // Each weight pixel covers its own 4 x 4 pixels, also in a last tile that starts between
  // two of them.
  int lws[2][9], sws[2][9];
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 9; ++j) {
      lws[i][j] = long_weight.Read<uint8_t>(x / 4 + j, y / 4 + i);
      sws[i][j] = short_weight.Read<uint8_t>(x / 4 + j, y / 4 + i);
    }
  }
  for (int r = 0; r < 8 && y + r < height; ++r) {
    uint16_t* row = output + static_cast<int64_t>(y + r) * stride;
    int l[32];
    ReadRow16(normed_long, x, y + r, 32, l);
    for (int c = 0; c < 32 && x + c < width; ++c) {
      const int j = (x + c) / 4 - x / 4;
      const int lw = lws[r / 4][j];
      const int sw = sws[r / 4][j];
      const int dl = static_cast<int16_t>(l[c] - m[r][c]);
      const int ds = static_cast<int16_t>(s[r][c] - m[r][c]);
      // Weights are in 128ths and are shifted by 5 only, which keeps two fractional bits until the
      // final rounding; m is scaled by 4 to match. With m = 1000, l = 1200, s = 1040, lw = 96 and
      // sw = 24, the terms are 600 + 30 + 4000, and the result is 1158.
      const int out = ((((lw * dl + 16) >> 5) + ((sw * ds + 16) >> 5) + 4 * m[r][c]) + 2) >> 2;
      row[x + c] = static_cast<uint16_t>(Limit(out, 0, 32767));
    }
  }
}
VARKON_KERNEL(final_blend)

}  // namespace
