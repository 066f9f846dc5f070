// The sharpener's signal metric and its histogram votes, per pixel from their integer formulas,
// for the kernel tests to compare with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varkon::testing {

struct SignalMetricTables {
  const int32_t* rm;  // 16 reciprocal mantissas, one per luma bin
  const int32_t* lg;  // 16 reciprocal shifts
  const int32_t* offsets;
  const int32_t* shifts;  // histogram shifts: > 0 round right, <= 0 left
  int32_t low_th, slope;
};

struct SignalMetric {
  std::vector<uint8_t> metric;       // (w / 2) x (h / 2)
  std::vector<uint32_t> histogram;   // 16 bins x 16 entries
  int votes = 0;
};

// `derivatives` is w x h (reads outside take the nearest edge); `bins` and `valid` are half size.
inline SignalMetric SignalMetricReference(const std::vector<uint16_t>& derivatives, int w, int h,
                                          const std::vector<uint8_t>& bins,
                                          const std::vector<uint8_t>& valid,
                                          const SignalMetricTables& t) {
  const int hw = w / 2, hh = h / 2;
  auto d = [&](int x, int y) {
    return int{derivatives[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]};
  };
  SignalMetric out{std::vector<uint8_t>(hw * hh), std::vector<uint32_t>(256, 0), 0};
  for (int y = 0; y < hh; ++y) {
    for (int x = 0; x < hw; ++x) {
      int sum = 0;
      for (int dx = -3; dx <= 3; ++dx) {
        int column = 0;
        for (int dy = -3; dy <= 3; ++dy) column += d(2 * x + dx, 2 * y + dy);
        sum += std::min(column, 8191);
      }
      const int s = std::min(sum >> 1, 16383);
      const int b = std::min(int{bins[y * hw + x]}, 15);
      const int n = static_cast<int>(
          std::clamp<int64_t>((int64_t{s} * t.rm[b]) >> (t.lg[b] + 3), 0, 255));
      out.metric[y * hw + x] =
          static_cast<uint8_t>(std::clamp(((n - t.low_th) * t.slope) >> 2, 0, 127));
      if (s >= 2 && s <= 2047 && valid[y * hw + x] == 1) {
        int e = s - t.offsets[b];
        const int shift = t.shifts[b];
        e = shift > 0 ? (e + (1 << (shift - 1))) >> shift : e * (1 << -shift);
        ++out.histogram[b * 16 + std::clamp(e, 0, 15)];
        ++out.votes;
      }
    }
  }
  return out;
}

}  // namespace varkon::testing
