// The GPU program "tnr_qvel", temporal noise reduction of NV12 frames. The similarity half
// downscales the frame and its reference by four, measures their colour difference, the local
// luma mean and variance and turns them into a similarity map through the noise model, voting
// into the adaptive unit's histograms. The blend half turns the similarity into confidence,
// a recursive similarity and blend weights, and mixes the frame with its reference.
// Integer arithmetic throughout; pixels outside an image read as the nearest edge pixel and
// writes outside an image are dropped.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kParameters = 16;
// The largest histogram that a work item's local table holds: 256 bins per parameter.
constexpr int kMaxBinBits = 8;
constexpr int kStatBins = 64;

struct Table16 {
  int32_t v[kParameters];
};

int Limit(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
int64_t Limit64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int Abs(int v) { return v < 0 ? -v : v; }
// (x + 2^(n-1)) >> n with an arithmetic shift; x itself when n is 0.
int RoundShift(int x, int n) { return n > 0 ? (x + (1 << (n - 1))) >> n : x; }
int64_t RoundShift64(int64_t x, int n) { return n > 0 ? (x + (int64_t{1} << (n - 1))) >> n : x; }
int Ones(int bits) { return bits >= 31 ? 0x7fffffff : (1 << bits) - 1; }

int Px8(const vk::Image& img, int x, int y) { return img.Read<uint8_t>(x, y); }
int Px16(const vk::Image& img, int x, int y) { return img.Read<uint16_t>(x, y); }

// ---- similarity stage ----

// The 8-tap filter of the 4x downscale: weights summing to 32 on each axis.
constexpr int kTaps[8] = {1, 3, 5, 7, 7, 5, 3, 1};

// One 4x4 output tile from a block whose pixels `at(column, row)` gives, with (0, 0) the
// block corner (two pixels above and left of the tile's 16x16 source area).
template <class At>
void DownscaleTile(At at, uint8_t out[4][4]) {
  int h[20][4];
  for (int r = 0; r < 20; ++r) {
    for (int X = 0; X < 4; ++X) {
      int sum = 0;
      for (int c = 0; c < 8; ++c) sum += kTaps[c] * at(4 * X + c, r);
      h[r][X] = Limit(RoundShift(sum, 3), 0, 1023);
    }
  }
  for (int Yo = 0; Yo < 4; ++Yo) {
    for (int X = 0; X < 4; ++X) {
      int sum = 0;
      for (int j = 0; j < 4; ++j) {
        const int r = 4 * Yo + 2 * j;
        sum += RoundShift(kTaps[2 * j] * h[r][X] + kTaps[2 * j + 1] * h[r + 1][X], 2);
      }
      out[Yo][X] = static_cast<uint8_t>(Limit(RoundShift(sum, 5), 0, 255));
    }
  }
}

void downscale4x_NV12Y(const vk::Group& g, vk::Image y_plane, vk::Image ds_y) {
  const int bx = 16 * static_cast<int>(g.Id(0)) - 2;
  const int by = 16 * static_cast<int>(g.Id(1)) - 2;
  uint8_t out[4][4];
  if (bx >= 0 && by >= 0 && bx + 20 <= y_plane.Width() && by + 20 <= y_plane.Height()) {
    const uint8_t* rows[20];
    for (int r = 0; r < 20; ++r) rows[r] = y_plane.Row<uint8_t>(by + r) + bx;
    DownscaleTile([&](int c, int r) { return static_cast<int>(rows[r][c]); }, out);
  } else {
    DownscaleTile([&](int c, int r) { return Px8(y_plane, bx + c, by + r); }, out);
  }
  const int ox = 4 * static_cast<int>(g.Id(0));
  const int oy = 4 * static_cast<int>(g.Id(1));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) ds_y.Write<uint8_t>(ox + x, oy + y, out[y][x]);
  }
}
VARKON_KERNEL(downscale4x_NV12Y)

// The chroma block is read as two halves of 16 U,V pairs. In the last group column the pairs
// of the second half that start at or beyond row_bytes repeat the row's last pair; in the
// last group row the rows at or beyond rows repeat the last chroma row.
void downscale4x_NV12UV(const vk::Group& g, vk::Image uv_plane, vk::Image ds_u, vk::Image ds_v,
                        int32_t row_bytes, int32_t rows) {
  const int bx = 16 * static_cast<int>(g.Id(0)) - 2;
  const int by = 16 * static_cast<int>(g.Id(1)) - 2;
  const bool last_column = g.Id(0) + 1 == g.Count(0);
  const bool last_row = g.Id(1) + 1 == g.Count(1);
  const int last_pair = row_bytes / 2 - 1;
  auto pair = [&](int c, int r) {
    int p = bx + c;
    int row = by + r;
    if (last_column && c >= 16 && 2 * p >= row_bytes && last_pair >= 0) p = last_pair;
    if (last_row && row >= rows && rows > 0) row = rows - 1;
    return uv_plane.Read<vk::uchar2>(p, row);
  };
  uint8_t u[4][4];
  uint8_t v[4][4];
  if (!last_column && !last_row && bx >= 0 && by >= 0 && bx + 20 <= uv_plane.Width() &&
      by + 20 <= uv_plane.Height()) {
    const uint8_t* rows[20];
    for (int r = 0; r < 20; ++r) rows[r] = uv_plane.Row<uint8_t>(by + r) + 2 * bx;
    DownscaleTile([&](int c, int r) { return static_cast<int>(rows[r][2 * c]); }, u);
    DownscaleTile([&](int c, int r) { return static_cast<int>(rows[r][2 * c + 1]); }, v);
  } else {
    DownscaleTile([&](int c, int r) { return static_cast<int>(pair(c, r)[0]); }, u);
    DownscaleTile([&](int c, int r) { return static_cast<int>(pair(c, r)[1]); }, v);
  }
  const int ox = 4 * static_cast<int>(g.Id(0));
  const int oy = 4 * static_cast<int>(g.Id(1));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      ds_u.Write<uint8_t>(ox + x, oy + y, u[y][x]);
      ds_v.Write<uint8_t>(ox + x, oy + y, v[y][x]);
    }
  }
}
VARKON_KERNEL(downscale4x_NV12UV)

int8_t SignedDiff(int ref, int cur) { return static_cast<int8_t>(static_cast<uint8_t>(ref - cur)); }

// The weighted colour distance between reference and frame, with a radial falloff from the
// optical centre; 64-bit intermediates keep outlandish radial settings defined.
void ims_imagediff(const vk::Group& g, vk::Image ds_y, vk::Image ds_u, vk::Image ds_v,
                   vk::Image ds_y_ref, vk::Image ds_u_ref, vk::Image ds_v_ref, int32_t radial_start,
                   int32_t radial_coeff, int32_t center_y, int32_t center_x, int32_t r_coeff,
                   vk::Image drgb) {
  const int x0 = 16 * static_cast<int>(g.Id(0));
  const int y0 = 16 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 16 && y < drgb.Height(); ++y) {
    const int64_t dy = RoundShift64(int64_t{r_coeff} * (y - int64_t{center_y}), 8);
    for (int x = x0; x < x0 + 16 && x < drgb.Width(); ++x) {
      const int d_y = SignedDiff(Px8(ds_y_ref, x, y), Px8(ds_y, x, y));
      const int d_u = SignedDiff(Px8(ds_u_ref, x / 2, y / 2), Px8(ds_u, x / 2, y / 2));
      const int d_v = SignedDiff(Px8(ds_v_ref, x / 2, y / 2), Px8(ds_v, x / 2, y / 2));
      const int c_r = RoundShift(22 * d_v, 4);
      const int c_g = RoundShift(-6 * d_u - 11 * d_v, 4);
      const int c_b = RoundShift(28 * d_u, 4);
      const int d = Limit(
          RoundShift(19 * Abs(d_y + c_r) + 38 * Abs(d_y + c_g) + 7 * Abs(d_y + c_b), 1), 0, 2047);
      const int64_t dx = RoundShift64(int64_t{r_coeff} * (x - int64_t{center_x}), 8);
      const int64_t r2 = Limit64(dx * dx + dy * dy, 0, 1023);
      const int64_t t = r2 - radial_start > 0 ? r2 - radial_start : 0;
      const int64_t u = RoundShift64(int64_t{radial_coeff} * t, 11);
      const int64_t w = 128 - u > 0 ? 128 - u : 0;
      const int64_t value = Limit64(RoundShift64(d * w, 7), 0, 2047);
      drgb.Write<uint16_t>(x, y, static_cast<uint16_t>(value));
    }
  }
}
VARKON_KERNEL(ims_imagediff)

int Sum3x3(const vk::Image& img, int x, int y) {
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) sum += Px8(img, x + dx, y + dy);
  }
  return sum;
}

void ims_boxfilter(const vk::Group& g, vk::Image ds_y, vk::Image curr_y, int32_t width,
                   int32_t height) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 8 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 8 && y < height; ++y) {
    for (int x = x0; x < x0 + 8 && x < width; ++x) {
      const int v = Limit(RoundShift(Sum3x3(ds_y, x, y), 1), 0, 2047);
      curr_y.Write<uint16_t>(x, y, static_cast<uint16_t>(v));
    }
  }
}
VARKON_KERNEL(ims_boxfilter)

void ims_patchvariance(const vk::Group& g, vk::Image ds_y, vk::Image curr_y, vk::Image curr_y_var,
                       int32_t width, int32_t height) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 8 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 8 && y < height; ++y) {
    for (int x = x0; x < x0 + 8 && x < width; ++x) {
      const int m = RoundShift(Px16(curr_y, x, y) * 57, 5);
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          sum += Limit(Abs(8 * Px8(ds_y, x + dx, y + dy) - m), 0, 65535);
        }
      }
      curr_y_var.Write<uint16_t>(x, y, static_cast<uint16_t>(Limit(sum, 0, 65535)));
    }
  }
}
VARKON_KERNEL(ims_patchvariance)

// The similarity from the noise model entry of the local luma level; the low bit flags a
// difference within the model's level. Votes go to the adaptive unit's histograms, counted
// locally first; a bin width the local table cannot hold votes nothing.
void ims_loglikelihood(const vk::Group& g, vk::Image curr_y, vk::Image curr_y_var, vk::Image drgb,
                       vk::Image ims, int32_t* histogram, Table16 d_ml, Table16 d_slopes,
                       Table16 d_top, Table16 offsets, Table16 shifts, int32_t level_offset,
                       int32_t level_shift, int32_t width, int32_t height, int32_t bin_bits,
                       int32_t vote) {
  const bool voting = vote != 0 && histogram != nullptr && bin_bits >= 0 && bin_bits <= kMaxBinBits;
  const int bins = voting ? 1 << bin_bits : 0;
  int32_t local[kParameters << kMaxBinBits];
  if (voting) memset(local, 0, sizeof(int32_t) * kParameters * bins);
  const int x0 = 16 * static_cast<int>(g.Id(0));
  const int y0 = 8 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 8 && y < ims.Height(); ++y) {
    for (int x = x0; x < x0 + 16 && x < ims.Width(); ++x) {
      const int cy = Px16(curr_y, x, y);
      const int var = Px16(curr_y_var, x, y);
      const int d = Px16(drgb, x, y);
      const int level = static_cast<int16_t>(static_cast<uint16_t>(cy - level_offset));
      const int i = Limit(RoundShift(level, level_shift), 0, kParameters - 1);
      // 64-bit: the model may come from the ports with any 32-bit values.
      const int64_t a = RoundShift64(int64_t{d_slopes.v[i]} * d, 1);
      const int64_t b = RoundShift64(int64_t{d_top.v[i]} * 256 - a, 5);
      int v = static_cast<int>(Limit64(-b, 0, 4095));
      v = (v & ~1) | (d <= d_ml.v[i] ? 1 : 0);
      ims.Write<uint16_t>(x, y, static_cast<uint16_t>(v));
      if (voting && cy >= 4 && cy <= 1144 && d > 0 && d < var && d > (var >> 3) && x < width &&
          y < height) {
        const int s = shifts.v[i];
        const int bin =
            Limit(s > 0 ? RoundShift(d - offsets.v[i], s) : d - offsets.v[i], 0, bins - 1);
        ++local[i * bins + bin];
      }
    }
  }
  if (!voting) return;
  for (int k = 0; k < kParameters * bins; ++k) {
    if (local[k] != 0) vk::AtomicAdd(&histogram[k], local[k]);
  }
}
VARKON_KERNEL(ims_loglikelihood)

// ---- blend stage ----

// Sum of a (2r+1)^2 window of a 16-bit image.
int WindowSum16(const vk::Image& img, int x, int y, int r) {
  int sum = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) sum += Px16(img, x + dx, y + dy);
  }
  return sum;
}

int MultClamp(int v, int coeff) {
  return static_cast<int>(Limit64((int64_t{v} * coeff + 128) >> 8, 0, 256));
}

void bc_imsNormalize_multclamp0(const vk::Group& g, vk::Image ims, vk::Image ims_normd,
                                vk::Image flags, int32_t sensitivity, vk::Image w5, int32_t coeff) {
  const int x0 = 16 * static_cast<int>(g.Id(0));
  const int y0 = 8 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 8; ++y) {
    for (int x = x0; x < x0 + 16; ++x) {
      const int s = Px16(ims, x, y);
      const int n =
          static_cast<int>(Limit64(256 - ((int64_t{sensitivity} * (s & ~1) + 256) >> 9), 0, 256));
      ims_normd.Write<uint16_t>(x, y, static_cast<uint16_t>(n));
      flags.Write<uint16_t>(x, y, static_cast<uint16_t>(s & 1));
      w5.Write<uint16_t>(x, y, static_cast<uint16_t>(MultClamp(n, coeff)));
    }
  }
}
VARKON_KERNEL(bc_imsNormalize_multclamp0)

void bc_boxfilter3x3(const vk::Group& g, vk::Image in, vk::Image out, int32_t bits, int32_t shift) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 6 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 6; ++y) {
    for (int x = x0; x < x0 + 8; ++x) {
      const int v = Limit(RoundShift(WindowSum16(in, x, y, 1), shift), 0, Ones(bits));
      out.Write<uint16_t>(x, y, static_cast<uint16_t>(v));
    }
  }
}
VARKON_KERNEL(bc_boxfilter3x3)

void bc_boxfilter3x3_multclamp1(const vk::Group& g, vk::Image in, vk::Image out, int32_t bits,
                                int32_t shift, vk::Image scaled, int32_t coeff) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 6 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 6; ++y) {
    for (int x = x0; x < x0 + 8; ++x) {
      const int v = Limit(RoundShift(WindowSum16(in, x, y, 1), shift), 0, Ones(bits));
      out.Write<uint16_t>(x, y, static_cast<uint16_t>(v));
      scaled.Write<uint16_t>(x, y, static_cast<uint16_t>(MultClamp(v, coeff)));
    }
  }
}
VARKON_KERNEL(bc_boxfilter3x3_multclamp1)

void bc_boxfilter9x9_multclamp2(const vk::Group& g, vk::Image in, vk::Image out, int32_t bits,
                                int32_t shift, vk::Image scaled, int32_t coeff) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 8 * static_cast<int>(g.Id(1));
  // Column sums of the 9 rows around each tile row, shared by the tile's 8 columns.
  for (int y = y0; y < y0 + 8; ++y) {
    int columns[16];
    for (int c = 0; c < 16; ++c) {
      int sum = 0;
      for (int dy = -4; dy <= 4; ++dy) sum += Px16(in, x0 - 4 + c, y + dy);
      columns[c] = sum;
    }
    for (int x = 0; x < 8; ++x) {
      int sum = 0;
      for (int c = x; c < x + 9; ++c) sum += columns[c];
      const int v = Limit(RoundShift(sum, shift), 0, Ones(bits));
      out.Write<uint16_t>(x0 + x, y, static_cast<uint16_t>(v));
      scaled.Write<uint16_t>(x0 + x, y, static_cast<uint16_t>(MultClamp(v, coeff)));
    }
  }
}
VARKON_KERNEL(bc_boxfilter9x9_multclamp2)

// A pixel below full confidence inside a confident neighbourhood takes the neighbourhood's
// mean, filling holes; the result is scaled by the two other confidences.
void bc_boxfilter5x5_removeHoles(const vk::Group& g, vk::Image w5, vk::Image w6, vk::Image w7,
                                 vk::Image w8, int32_t bits, int32_t shift) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 4 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 4; ++y) {
    // Column sums of the five rows around the tile row, shared by its pixels.
    int columns[12];
    for (int c = 0; c < 12; ++c) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy) sum += Px16(w5, x0 - 2 + c, y + dy);
      columns[c] = sum;
    }
    for (int x = x0; x < x0 + 8; ++x) {
      int window = 0;
      for (int c = x - x0; c < x - x0 + 5; ++c) window += columns[c];
      const int s = Limit(RoundShift(window, shift), 0, Ones(bits));
      int p = Px16(w5, x, y);
      if (p < 256 && s > 5888) p = (164 * s + 2048) >> 12;
      const int64_t a = (int64_t{p} * Px16(w6, x, y) + 128) >> 8;
      const int64_t v = Limit64((a * Px16(w7, x, y) + 128) >> 8, 0, 65535);
      w8.Write<uint16_t>(x, y, static_cast<uint16_t>(v));
    }
  }
}
VARKON_KERNEL(bc_boxfilter5x5_removeHoles)

int StatBin(int v) { return Limit(((v - 32 > 0 ? v - 32 : 0) + 2) >> 2, 0, kStatBins - 2); }

void bc_statcollect(const vk::Group& g, vk::Image flags, vk::Image flag_count, vk::Image ims_normd,
                    vk::Image w3, vk::Image w4, int32_t* hist0, int32_t* hist1, int32_t* hist2,
                    int32_t width, int32_t height, int32_t enable) {
  if (enable == 0) return;
  int32_t local[3][kStatBins] = {};
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 8 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 8; ++y) {
    for (int x = x0; x < x0 + 8; ++x) {
      const int f = Px16(flags, x, y);
      const int n = Px16(flag_count, x, y);
      const bool counts = (f == 1 || n >= 7) && n >= 3 && x < width && y < height;
      if (!counts) {
        for (auto& h : local) ++h[kStatBins - 1];
        continue;
      }
      ++local[0][StatBin(Px16(ims_normd, x, y))];
      ++local[1][StatBin(Px16(w3, x, y))];
      ++local[2][StatBin(Px16(w4, x, y))];
    }
  }
  int32_t* const shared[3] = {hist0, hist1, hist2};
  for (int c = 0; c < 3; ++c) {
    if (shared[c] == nullptr) continue;
    for (int b = 0; b < kStatBins; ++b) {
      if (local[c][b] != 0) vk::AtomicAdd(&shared[c][b], local[c][b]);
    }
  }
}
VARKON_KERNEL(bc_statcollect)

void bc_minfilter7x7(const vk::Group& g, vk::Image in, vk::Image out, int32_t bits) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 2 * static_cast<int>(g.Id(1));
  // Column minima of the seven rows around each tile row, shared by the row's pixels.
  for (int y = y0; y < y0 + 2; ++y) {
    int columns[14];
    for (int c = 0; c < 14; ++c) {
      int m = Ones(bits);
      for (int dy = -3; dy <= 3; ++dy) {
        const int v = Px16(in, x0 - 3 + c, y + dy);
        if (v < m) m = v;
      }
      columns[c] = m;
    }
    for (int x = 0; x < 8; ++x) {
      int m = columns[x];
      for (int c = x + 1; c < x + 7; ++c) m = columns[c] < m ? columns[c] : m;
      out.Write<uint16_t>(x0 + x, y, static_cast<uint16_t>(Limit(m, 0, 65535)));
    }
  }
}
VARKON_KERNEL(bc_minfilter7x7)

// The confidence, and the recursive similarity that grows with it from the previous frame's.
void bc_maxfilter3x3_recsim(const vk::Group& g, vk::Image in, vk::Image aconf, int32_t /*bits*/,
                            vk::Image recsim_prev, int32_t gain, vk::Image recsim,
                            int32_t first_frame) {
  const int x0 = 8 * static_cast<int>(g.Id(0));
  const int y0 = 6 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 6; ++y) {
    for (int x = x0; x < x0 + 8; ++x) {
      int m = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int v = Px16(in, x + dx, y + dy);
          if (v > m) m = v;
        }
      }
      aconf.Write<uint16_t>(x, y, static_cast<uint16_t>(m));
      const int64_t c = (int64_t{m} * gain + 128) >> 8;
      const int prev = first_frame != 0 ? 8 : Px8(recsim_prev, x, y);
      const int64_t r = Limit64(((c * prev + 128) >> 8) + 8, 0, 255);
      recsim.Write<uint8_t>(x, y, static_cast<uint8_t>(r));
    }
  }
}
VARKON_KERNEL(bc_maxfilter3x3_recsim)

constexpr int32_t kSumLimit = (1 << 27) - 1;

int32_t AddLimited(int32_t sum, int64_t v) {
  return static_cast<int32_t>(Limit64(int64_t{sum} + v, 0, kSumLimit));
}

// Row sums of the confidence, eight rows per work item, as 32-bit values at the start of
// each row of a 32-bit image.
void channel_average_col(const vk::Group& g, int32_t enable, vk::Image aconf, vk::Image sums,
                         int32_t block_columns, int32_t block, int32_t rest_columns) {
  if (enable == 0) return;
  const int columns = block_columns + rest_columns;
  (void)block;
  const int y0 = 8 * static_cast<int>(g.Id(1));
  for (int y = y0; y < y0 + 8 && y < aconf.Height(); ++y) {
    int32_t sum = 0;
    for (int x = 0; x < columns && x < aconf.Width(); ++x) sum = AddLimited(sum, Px16(aconf, x, y));
    sums.Write<int32_t>(0, y, sum);
  }
}
VARKON_KERNEL(channel_average_col)

void channel_average_row(const vk::Group& /*g*/, int32_t enable, vk::Image sums, int32_t* total,
                         int32_t block, int32_t block_rows, int32_t rest_rows) {
  if (enable == 0 || total == nullptr) return;
  (void)block;
  const int rows = block_rows + rest_rows;
  int32_t sum = 0;
  for (int y = 0; y < rows && y < sums.Height(); ++y)
    sum = AddLimited(sum, sums.Read<int32_t>(0, y));
  *total = sum;
}
VARKON_KERNEL(channel_average_row)

// 2x bilinear upscale: rows first at twice the value, then columns back to the value.
void upscaleRS_2x(const vk::Group& g, vk::Image in, vk::Image out) {
  const int x0 = 16 * static_cast<int>(g.Id(0));
  const int y0 = 16 * static_cast<int>(g.Id(1));
  auto horizontal = [&](int X, int row) {
    const int m = X >> 1;
    return (X & 1) != 0 ? (3 * Px8(in, m, row) + Px8(in, m + 1, row) + 1) >> 1
                        : (Px8(in, m - 1, row) + 3 * Px8(in, m, row) + 1) >> 1;
  };
  // The row pass over the ten input rows the tile needs, then the column pass.
  int rows[10][16];
  const int m0 = y0 / 2 - 1;
  for (int k = 0; k < 10; ++k) {
    const int row = Limit(m0 + k, 0, in.Height() - 1);
    for (int i = 0; i < 16; ++i) rows[k][i] = horizontal(x0 + i, row);
  }
  for (int Y = y0; Y < y0 + 16 && Y < out.Height(); ++Y) {
    const int k = (Y >> 1) - m0;
    for (int X = x0; X < x0 + 16 && X < out.Width(); ++X) {
      const int i = X - x0;
      const int v = (Y & 1) != 0 ? (3 * rows[k][i] + rows[k + 1][i] + 4) >> 3
                                 : (rows[k - 1][i] + 3 * rows[k][i] + 4) >> 3;
      out.Write<uint16_t>(X, Y, static_cast<uint16_t>(v));
    }
  }
}
VARKON_KERNEL(upscaleRS_2x)

// The index is limited to the table, so a large max_similarity cannot wrap it.
void calc_blend_weights(const vk::Group& g, vk::Image recsim, const uint16_t* table,
                        vk::Image weights, int32_t max_similarity) {
  const int x0 = 16 * static_cast<int>(g.Id(0));
  const int y0 = 16 * static_cast<int>(g.Id(1));
  const int64_t cap = Limit64(int64_t{max_similarity} * 8, 0, 255);
  for (int y = y0; y < y0 + 16 && y < weights.Height(); ++y) {
    for (int x = x0; x < x0 + 16 && x < weights.Width(); ++x) {
      const int64_t index = Limit64(Px16(recsim, x, y), 0, cap);
      weights.Write<uint16_t>(x, y, table != nullptr ? table[index] : 0);
    }
  }
}
VARKON_KERNEL(calc_blend_weights)

uint8_t Mix(int in, int ref, int w) {
  return static_cast<uint8_t>(Limit((((ref - in) * w + 512) >> 10) + in, 0, 255));
}

// The frame mixed with its reference by the weight of the reference in 1/1024, one weight per
// 2x2 luma block and U,V pair; the result also becomes the next reference.
void blend_yuv(const vk::Group& g, vk::Image in_y, vk::Image in_uv, vk::Image ref_y,
               vk::Image ref_uv, vk::Image weights, vk::Image out_y, vk::Image out_uv) {
  const int x0 = 16 * static_cast<int>(g.Id(0));
  const int y0 = 32 * static_cast<int>(g.Id(1));
  const bool same_size = in_y.Width() == out_y.Width() && in_y.Height() == out_y.Height() &&
                         ref_y.Width() == out_y.Width() && ref_y.Height() == out_y.Height() &&
                         in_uv.Width() == out_uv.Width() && in_uv.Height() == out_uv.Height() &&
                         ref_uv.Width() == out_uv.Width() && ref_uv.Height() == out_uv.Height() &&
                         weights.Width() > 0 && weights.Height() > 0;
  if (same_size) {
    // Every frame pixel of the tile is inside all four planes: rows are read directly and only
    // the weight positions take the nearest edge.
    const int last_wx = weights.Width() - 1;
    const int last_wy = weights.Height() - 1;
    // Sixteen bytes a row: the weights of the row first, then one mixing pass the compiler
    // vectorises, then the stores.
    auto mix_row = [](const uint8_t* a, uint8_t* r, uint8_t* o, const int* w, int n) {
      uint8_t v[16];
      if (n == 16) {
        for (int i = 0; i < 16; ++i) v[i] = Mix(a[i], r[i], w[i]);
        memcpy(o, v, 16);
        memcpy(r, v, 16);
        return;
      }
      for (int i = 0; i < n; ++i) {
        o[i] = Mix(a[i], r[i], w[i]);
        r[i] = o[i];
      }
    };
    const int x_end = x0 + 16 < out_y.Width() ? x0 + 16 : out_y.Width();
    for (int y = y0; y < y0 + 32 && y < out_y.Height(); ++y) {
      const uint16_t* w = weights.Row<uint16_t>(y / 2 < last_wy ? y / 2 : last_wy);
      int wl[16];
      for (int i = 0; i < 16; ++i) {
        const int wx = (x0 + i) / 2;
        wl[i] = w[wx < last_wx ? wx : last_wx];
      }
      mix_row(in_y.Row<uint8_t>(y) + x0, ref_y.Row<uint8_t>(y) + x0, out_y.Row<uint8_t>(y) + x0, wl,
              x_end - x0);
    }
    const int cx0 = x0 / 2;
    const int cx_end = cx0 + 8 < out_uv.Width() ? cx0 + 8 : out_uv.Width();
    for (int y = y0 / 2; y < y0 / 2 + 16 && y < out_uv.Height(); ++y) {
      const uint16_t* w = weights.Row<uint16_t>(y < last_wy ? y : last_wy);
      int wl[16];
      for (int i = 0; i < 16; ++i) {
        const int wx = cx0 + i / 2;
        wl[i] = w[wx < last_wx ? wx : last_wx];
      }
      mix_row(in_uv.Row<uint8_t>(y) + 2 * cx0, ref_uv.Row<uint8_t>(y) + 2 * cx0,
              out_uv.Row<uint8_t>(y) + 2 * cx0, wl, 2 * (cx_end - cx0));
    }
    return;
  }
  for (int y = y0; y < y0 + 32 && y < out_y.Height(); ++y) {
    for (int x = x0; x < x0 + 16 && x < out_y.Width(); ++x) {
      const uint8_t v = Mix(Px8(in_y, x, y), Px8(ref_y, x, y), Px16(weights, x / 2, y / 2));
      out_y.Write<uint8_t>(x, y, v);
      ref_y.Write<uint8_t>(x, y, v);
    }
  }
  const int cx0 = x0 / 2;
  const int cy0 = y0 / 2;
  for (int y = cy0; y < cy0 + 16 && y < out_uv.Height(); ++y) {
    for (int x = cx0; x < cx0 + 8 && x < out_uv.Width(); ++x) {
      const int w = Px16(weights, x, y);
      const vk::uchar2 in = in_uv.Read<vk::uchar2>(x, y);
      const vk::uchar2 ref = ref_uv.Read<vk::uchar2>(x, y);
      const vk::uchar2 v = {{Mix(in[0], ref[0], w), Mix(in[1], ref[1], w)}};
      out_uv.Write<vk::uchar2>(x, y, v);
      ref_uv.Write<vk::uchar2>(x, y, v);
    }
  }
}
VARKON_KERNEL(blend_yuv)

}  // namespace
