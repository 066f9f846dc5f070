// The GPU program "cas_lite", contrast-adaptive sharpening of NV12 luma: the half-size luma
// bins, full-size derivatives and valid-pixel map, and the signal metric with its votes into
// the adaptive noise table's histograms. Integer arithmetic throughout; pixels outside the
// frame read as the nearest edge pixel. The texture metric and the final blend are still to
// be written.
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

}  // namespace
