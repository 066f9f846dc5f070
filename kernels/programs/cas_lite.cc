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

// Runs fn(g, i) for the groups i of [first, end) in the driver's order (x fastest); fn returns
// how many groups it ran, 1 or, taking the next one in the same row too, 2.
template <class Fn>
VK_INLINE void ForEachGroup(const vk::abi::Launch* launch, uint64_t first, uint64_t end,
                            const Fn& fn) {
  const uint64_t cx = launch->group_count[0];
  const uint64_t cy = launch->group_count[1];
  vk::Group g;
  g.count = launch->group_count;
  g.size = launch->group_size;
  for (uint64_t i = first; i < end;) {
    const uint64_t plane = i / cx;
    g.id[0] = static_cast<uint32_t>(i % cx);
    g.id[1] = static_cast<uint32_t>(plane % cy);
    g.id[2] = static_cast<uint32_t>(plane / cy);
    i += fn(g, i);
  }
}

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

#ifdef __AVX2__
// Whole-row AVX2 integer paths for tiles away from the frame's edges.
namespace fast {
inline __m256i Limit32(__m256i v, int lo, int hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi));
}
}  // namespace fast
#endif

// The 5 x 5 neighbourhoods of the tile's half-size pixels and the 3 x 3 ones of its full-size
// pixels all lie in the 11 x 11 block from two pixels above and left of the tile.
constexpr int kLumaBlock = kFullTile + 3;

#ifdef __AVX2__
namespace fast {

// A tile away from the frame's edges, row by row in 16-bit lanes.
inline bool LumaBinInterior(const vk::Group& g, const vk::Image& y_plane,
                            const vk::Image& mean_luma_bin, const vk::Image& derivatives,
                            const vk::Image& valid_y, int32_t last_row, int32_t last_col) {
  const int fx0 = static_cast<int>(g.Id(0)) * kFullTile;
  const int fy0 = static_cast<int>(g.Id(1)) * kFullTile;
  const int hx0 = fx0 / 2, hy0 = fy0 / 2;
  // Columns -2 .. +13 and rows -2 .. +8 of the tile are read.
  if (fx0 < 2 || fy0 < 2 || fx0 + 14 > y_plane.Width() || fy0 + 9 > y_plane.Height()) return false;
  if (fx0 + kFullTile > derivatives.Width() || fy0 + kFullTile > derivatives.Height()) return false;
  for (const vk::Image* half : {&mean_luma_bin, &valid_y}) {
    if (hx0 + kHalfTile > half->Width() || hy0 + kHalfTile > half->Height()) return false;
  }
  auto bytes8 = [&](int x, int y) {
    return _mm_cvtepu8_epi16(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y_plane.Row<uint8_t>(y) + x)));
  };
  // Derivatives: sums of three columns per row, then of three rows.
  __m128i triples[kFullTile + 2], centres[kFullTile + 2];
  for (int r = 0; r < kFullTile + 2; ++r) {
    const int y = fy0 - 1 + r;
    centres[r] = bytes8(fx0, y);
    triples[r] = _mm_add_epi16(_mm_add_epi16(bytes8(fx0 - 1, y), centres[r]), bytes8(fx0 + 1, y));
  }
  for (int r = 0; r < kFullTile; ++r) {
    const __m128i box = _mm_add_epi16(_mm_add_epi16(triples[r], triples[r + 1]), triples[r + 2]);
    const __m128i centre = centres[r + 1];
    const __m128i nine = _mm_add_epi16(_mm_slli_epi16(centre, 3), centre);
    const __m128i d = _mm_min_epi16(_mm_abs_epi16(_mm_sub_epi16(box, nine)), _mm_set1_epi16(511));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(derivatives.Row<uint16_t>(fy0 + r) + fx0), d);
  }
  // Bins and validity in the even 16-bit lanes (lane 2i for half-size pixel i).
  const __m128i xs =
      _mm_setr_epi16(static_cast<int16_t>(hx0), 0, static_cast<int16_t>(hx0 + 1), 0,
                     static_cast<int16_t>(hx0 + 2), 0, static_cast<int16_t>(hx0 + 3), 0);
  const int16_t col_limit = static_cast<int16_t>(Limit(last_col, -32768, 32767));
  const __m128i columns_inside = _mm_andnot_si128(_mm_cmpgt_epi16(xs, _mm_set1_epi16(col_limit)),
                                                  _mm_cmpgt_epi16(xs, _mm_set1_epi16(3)));
  const __m128i evens = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int j = 0; j < kHalfTile; ++j) {
    const int cy = fy0 + 2 * j;
    __m256i column = _mm256_setzero_si256();
    for (int dy = -2; dy <= 2; ++dy) {
      column = _mm256_add_epi16(
          column, _mm256_cvtepu8_epi16(_mm_loadu_si128(
                      reinterpret_cast<const __m128i*>(y_plane.Row<uint8_t>(cy + dy) + fx0 - 2))));
    }
    column = _mm256_srli_epi16(column, 2);
    const __m128i lo = _mm256_castsi256_si128(column), hi = _mm256_extracti128_si256(column, 1);
    __m128i sum = lo;
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 2));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 4));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 6));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 8));
    // At most 5 x 318: the product stays below 2^16.
    const __m128i bins =
        _mm_srli_epi16(_mm_min_epu16(_mm_srli_epi16(_mm_mullo_epi16(sum, _mm_set1_epi16(41)), 9),
                                     _mm_set1_epi16(127)),
                       3);
    const int y = hy0 + j;
    const __m128i centre = bytes8(fx0, cy);
    __m128i valid = _mm_and_si128(_mm_cmpgt_epi16(centre, _mm_set1_epi16(2)),
                                  _mm_cmpgt_epi16(_mm_set1_epi16(253), centre));
    valid = _mm_and_si128(valid, columns_inside);
    const bool row_inside = y >= 4 && y <= last_row;
    valid = row_inside ? _mm_and_si128(valid, _mm_set1_epi16(1)) : _mm_setzero_si128();
    const int32_t bin_bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(bins, evens));
    const int32_t valid_bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(valid, evens));
    memcpy(mean_luma_bin.Row<uint8_t>(y) + hx0, &bin_bytes, 4);
    memcpy(valid_y.Row<uint8_t>(y) + hx0, &valid_bytes, 4);
  }
  return true;
}

}  // namespace fast
#endif

void calc_luma_bin(const vk::Group& g, vk::Image y_plane, vk::Image mean_luma_bin,
                   vk::Image derivatives, vk::Image valid_y, int32_t last_row, int32_t last_col) {
#ifdef __AVX2__
  if (fast::LumaBinInterior(g, y_plane, mean_luma_bin, derivatives, valid_y, last_row, last_col))
    return;
#endif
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

#ifdef __AVX2__
namespace fast {

// Sixteen entries of a table at the lanes' indices 0..15.
inline __m256i Lookup16(const int32_t (&table)[kBins], __m256i index) {
  const __m256i low = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table)), index);
  const __m256i high = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8)), index);
  return _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7)));
}

// Whether the tables keep every step of the metric and the votes within 32-bit lanes: the
// products below 2^30, shifts that the lanes' shifts compute as the scalar ones do.
inline bool SignalTablesFit(const Table16& rm, const Table16& lg, const Table16& offsets,
                            const Table16& shifts) {
  for (int i = 0; i < kBins; ++i) {
    if (rm.v[i] < 0 || rm.v[i] >= (1 << 16) || lg.v[i] < -3 || lg.v[i] > 28) return false;
    if (offsets.v[i] < -(1 << 20) || offsets.v[i] > (1 << 20)) return false;
    if (shifts.v[i] < -8 || shifts.v[i] > 24) return false;
  }
  return true;
}

// Two rows of four half-size pixels of a tile away from the edges: the metric stored, the
// vote entries (kNoVote for none) returned in the lanes.
inline __m256i SignalRows(__m256i s, __m256i bin, __m256i valid, const Table16& rm,
                          const Table16& lg, const Table16& offsets, const Table16& shifts,
                          int32_t low_th, int32_t slope, __m256i* metric) {
  const __m256i b = _mm256_min_epi32(bin, _mm256_set1_epi32(kBins - 1));
  const __m256i n =
      _mm256_min_epi32(_mm256_srlv_epi32(_mm256_mullo_epi32(s, Lookup16(rm.v, b)),
                                         _mm256_add_epi32(Lookup16(lg.v, b), _mm256_set1_epi32(3))),
                       _mm256_set1_epi32(255));
  *metric =
      Limit32(_mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(n, _mm256_set1_epi32(low_th)),
                                                   _mm256_set1_epi32(slope)),
                                2),
              0, 127);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i votes = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(s, one), _mm256_cmpgt_epi32(_mm256_set1_epi32(2048), s)),
      _mm256_cmpeq_epi32(valid, one));
  const __m256i t = Lookup16(shifts.v, b);
  const __m256i e = _mm256_sub_epi32(s, Lookup16(offsets.v, b));
  const __m256i right =
      _mm256_srav_epi32(_mm256_add_epi32(e, _mm256_sllv_epi32(one, _mm256_sub_epi32(t, one))), t);
  const __m256i left = _mm256_sllv_epi32(e, _mm256_sub_epi32(_mm256_setzero_si256(), t));
  const __m256i bin_entry = Limit32(
      _mm256_blendv_epi8(left, right, _mm256_cmpgt_epi32(t, _mm256_setzero_si256())), 0, kBins - 1);
  const __m256i entry = _mm256_add_epi32(_mm256_slli_epi32(b, 4), bin_entry);
  return _mm256_blendv_epi8(_mm256_set1_epi32(kNoVote), entry, votes);
}

// Four 8-bit map values of a row as 32-bit lanes.
inline __m128i Bytes4(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

inline bool SignalInterior(const vk::Group& g, const vk::Image& derivatives,
                           const vk::Image& valid_y, const vk::Image& mean_luma_bin,
                           const vk::Image& signal_metric, const Table16& rm, const Table16& lg,
                           const Table16& offsets, const Table16& shifts, int32_t low_th,
                           int32_t slope, uint32_t* votes) {
  const int width = signal_metric.Width(), height = signal_metric.Height();
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  if (hx0 + kHalfTile > width || hy0 + kHalfTile > height) return false;
  for (const vk::Image* map : {&valid_y, &mean_luma_bin}) {
    if (map->Width() != width || map->Height() != height) return false;
  }
  // Columns -3 .. +12 and rows -3 .. +9 of the derivatives from (2 hx0, 2 hy0).
  const int dx0 = 2 * hx0 - 3, dy0 = 2 * hy0 - 3;
  if (dx0 < 0 || dy0 < 0 || dx0 + 16 > derivatives.Width() || dy0 + 13 > derivatives.Height())
    return false;
  // Sums of seven rows: saturating, then limited to 8191, as the exact sum limited would be.
  __m256i rows[13];
  for (int r = 0; r < 13; ++r) {
    rows[r] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(derivatives.Row<uint16_t>(dy0 + r) + dx0));
  }
  // Words 0, 2, 4, 6 to the low four 16-bit lanes.
  const __m128i evens = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i sums[kHalfTile];
  for (int j = 0; j < kHalfTile; ++j) {
    __m256i column = rows[2 * j];
    for (int dy = 1; dy < 7; ++dy) column = _mm256_adds_epu16(column, rows[2 * j + dy]);
    column = _mm256_min_epu16(column, _mm256_set1_epi16(8191));
    const __m128i lo = _mm256_castsi256_si128(column), hi = _mm256_extracti128_si256(column, 1);
    __m128i sum = lo;
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 2));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 4));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 6));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 8));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 10));
    sum = _mm_add_epi16(sum, _mm_alignr_epi8(hi, lo, 12));
    const __m128i s = _mm_min_epu16(_mm_srli_epi16(sum, 1), _mm_set1_epi16(16383));
    sums[j] = _mm_cvtepu16_epi32(_mm_shuffle_epi8(s, evens));
  }
  for (int j = 0; j < kHalfTile; j += 2) {
    const int y = hy0 + j;
    auto pair = [](__m128i a, __m128i b) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    };
    const __m256i s = pair(sums[j], sums[j + 1]);
    const __m256i bin = pair(Bytes4(mean_luma_bin.Row<uint8_t>(y) + hx0),
                             Bytes4(mean_luma_bin.Row<uint8_t>(y + 1) + hx0));
    const __m256i valid =
        pair(Bytes4(valid_y.Row<uint8_t>(y) + hx0), Bytes4(valid_y.Row<uint8_t>(y + 1) + hx0));
    __m256i metric;
    const __m256i entries =
        SignalRows(s, bin, valid, rm, lg, offsets, shifts, low_th, slope, &metric);
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(metric, metric), metric);
    const int32_t low = _mm256_cvtsi256_si32(packed);
    const int32_t high = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
    memcpy(signal_metric.Row<uint8_t>(y) + hx0, &low, 4);
    memcpy(signal_metric.Row<uint8_t>(y + 1) + hx0, &high, 4);
    alignas(32) int32_t e[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(e), entries);
    for (int i = 0; i < 8; ++i) ++votes[e[i]];
  }
  return true;
}

}  // namespace fast
#endif

// One work-group of the signal metric; its votes are added to votes, a table of
// kLocalEntries counts.
void SignalMetricGroup(const vk::Group& g, const vk::Image& derivatives, const vk::Image& valid_y,
                       const vk::Image& mean_luma_bin, const vk::Image& signal_metric,
                       const Table16& rm, const Table16& lg, const Table16& offsets,
                       const Table16& shifts, int32_t low_th, int32_t slope, bool tables_fit,
                       uint32_t* local) {
#ifdef __AVX2__
  if (tables_fit && fast::SignalInterior(g, derivatives, valid_y, mean_luma_bin, signal_metric, rm,
                                         lg, offsets, shifts, low_th, slope, local))
    return;
#else
  (void)tables_fit;
#endif
  const int width = signal_metric.Width(), height = signal_metric.Height();
  // Maps of the metric's own size are read through their rows; others through the clamped read.
  const bool rows = mean_luma_bin.Width() == width && mean_luma_bin.Height() == height &&
                    valid_y.Width() == width && valid_y.Height() == height;
  const int hx0 = static_cast<int>(g.Id(0)) * kHalfTile;
  const int hy0 = static_cast<int>(g.Id(1)) * kHalfTile;
  if (hx0 >= width || hy0 >= height) return;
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

// The signal metric's arguments; the kernel's entry is written out below.
using SignalMetricKernel = void(const vk::Group& g, vk::Image derivatives, vk::Image valid_y,
                                vk::Image mean_luma_bin, vk::Image signal_metric, Table16 rm,
                                Table16 lg, Table16 offsets, Table16 shifts, uint32_t* histogram,
                                int32_t low_th, int32_t slope);

// The work-groups of a batch count their votes in one table and add it to the shared
// histogram once, with one atomic add per entry that got votes: the sums are those of a merge
// per group, without the atomics and the table scan of every group.
__attribute__((flatten)) void smetric_apu_entry(const vk::abi::Launch* launch, uint64_t first,
                                                uint64_t end) {
  using Sig = vk::detail::Signature<SignalMetricKernel>;
  const auto args = Sig::Unpack(launch->args);
  const auto& [derivatives, valid_y, mean_luma_bin, signal_metric, rm, lg, offsets, shifts,
               histogram, low_th, slope] = args;
#ifdef __AVX2__
  const bool tables_fit = fast::SignalTablesFit(rm, lg, offsets, shifts);
#else
  const bool tables_fit = false;
#endif
  uint32_t local[kLocalEntries] = {};
  ForEachGroup(launch, first, end, [&](const vk::Group& g, uint64_t) VK_LAMBDA_INLINE {
    SignalMetricGroup(g, derivatives, valid_y, mean_luma_bin, signal_metric, rm, lg, offsets,
                      shifts, low_th, slope, tables_fit, local);
    return uint64_t{1};
  });
  for (int i = 0; i < kHistogramEntries; ++i) {
    if (local[i] != 0) vk::AtomicAdd(&histogram[i], local[i]);
  }
}
const vk::detail::Registration smetric_apu_registration(
    "smetric_apu", &smetric_apu_entry, vk::detail::Signature<SignalMetricKernel>::kCount,
    vk::detail::Signature<SignalMetricKernel>::kArgs);

// The four lines of five pixels through a pixel: vertical, horizontal, diagonal, anti-diagonal.
constexpr int kLineDx[4] = {0, 1, 1, 1};
constexpr int kLineDy[4] = {1, 0, 1, -1};

// Block of luma a texture work item reads: 16 x 15 pixels from (8 gx - 4, 8 gy - 4).
constexpr int kBlockW = 16;
constexpr int kBlockH = 15;
constexpr int kBorder = 4;

#ifdef __AVX2__
namespace fast {

// Rows y and y + 1 of 16 pixels from column x, as the two halves of one register.
inline __m256i RowPair(const vk::Image& image, int x, int y) {
  const auto* a = reinterpret_cast<const __m128i*>(image.Row<uint8_t>(y) + x);
  const auto* b = reinterpret_cast<const __m128i*>(image.Row<uint8_t>(y + 1) + x);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(a)), _mm_loadu_si128(b), 1);
}

// Whether the tile from (fx0, fy0) lies away from the frame's edges for the texture metric:
// columns -4 .. +17 and rows -4 .. +10 of the luma are read.
inline bool TextureTileInside(int fx0, int fy0, const vk::Image& y_plane, const vk::Image& ymin,
                              const vk::Image& ymax, const vk::Image& texture_metric,
                              const vk::Image& frame_alfa_os, const vk::Image& frame_alfa_us) {
  if (fx0 < 4 || fy0 < 4 || fx0 + 18 > y_plane.Width() || fy0 + 11 > y_plane.Height()) return false;
  for (const vk::Image* full : {&ymin, &ymax}) {
    if (fx0 + 8 > full->Width() || fy0 + 8 > full->Height()) return false;
  }
  const int hx0 = fx0 / 2, hy0 = fy0 / 2;
  for (const vk::Image* half : {&texture_metric, &frame_alfa_os, &frame_alfa_us}) {
    if (hx0 + 4 > half->Width() || hy0 + 4 > half->Height()) return false;
  }
  return true;
}

// Line extremes in byte lanes, two tile rows to a register, for the 8 (one tile) or 16 (two
// tiles side by side) columns from fx0: "ymax" and "ymin" stored, and the largest M_d and
// smallest m_d of the even rows returned (lane c for column fx0 + c).
template <int kColumns>
inline void TextureLines(int fx0, int fy0, const vk::Image& y_plane, const vk::Image& ymin,
                         const vk::Image& ymax, __m128i (&all_max_even)[4],
                         __m128i (&all_min_even)[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full_byte = _mm256_set1_epi8(-1);
  for (int rp = 0; rp < 8; rp += 2) {
    const int y = fy0 + rp;
    auto at = [&](int dy, int dx) { return RowPair(y_plane, fx0 + dx, y + dy); };
    const __m256i q = at(0, 0);
    __m256i all_max = zero, all_min = full_byte, offered_max = zero, offered_min = full_byte;
    auto line = [&](__m256i a, __m256i b, __m256i d, __m256i e) {
      const __m256i hi =
          _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(a, b), q), _mm256_max_epu8(d, e));
      const __m256i lo =
          _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(a, b), q), _mm256_min_epu8(d, e));
      all_max = _mm256_max_epu8(all_max, hi);
      all_min = _mm256_min_epu8(all_min, lo);
      // All ones where the line offers its maximum: not (q - lo < hi - q).
      const __m256i offers_max =
          _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(hi, q), _mm256_sub_epi8(q, lo)), zero);
      offered_min = _mm256_min_epu8(offered_min, _mm256_or_si256(lo, offers_max));
      offered_max = _mm256_max_epu8(offered_max, _mm256_and_si256(hi, offers_max));
    };
    line(at(-2, 0), at(-1, 0), at(1, 0), at(2, 0));
    line(at(0, -2), at(0, -1), at(0, 1), at(0, 2));
    line(at(-2, -2), at(-1, -1), at(1, 1), at(2, 2));
    line(at(2, -2), at(1, -1), at(-1, 1), at(-2, 2));
    const __m256i out_max =
        _mm256_blendv_epi8(offered_max, all_max, _mm256_cmpeq_epi8(offered_max, zero));
    const __m256i out_min =
        _mm256_blendv_epi8(offered_min, all_min, _mm256_cmpeq_epi8(offered_min, full_byte));
    for (int half = 0; half < 2; ++half) {
      const __m128i mx =
          half == 0 ? _mm256_castsi256_si128(out_max) : _mm256_extracti128_si256(out_max, 1);
      const __m128i mn =
          half == 0 ? _mm256_castsi256_si128(out_min) : _mm256_extracti128_si256(out_min, 1);
      auto* max_row = reinterpret_cast<__m128i*>(ymax.Row<uint8_t>(y + half) + fx0);
      auto* min_row = reinterpret_cast<__m128i*>(ymin.Row<uint8_t>(y + half) + fx0);
      if constexpr (kColumns == 16) {
        _mm_storeu_si128(max_row, mx);
        _mm_storeu_si128(min_row, mn);
      } else {
        _mm_storel_epi64(max_row, mx);
        _mm_storel_epi64(min_row, mn);
      }
    }
    all_max_even[rp / 2] = _mm256_castsi256_si128(all_max);
    all_min_even[rp / 2] = _mm256_castsi256_si128(all_min);
  }
}

// The texture metric and the factors of a tile's 4 x 4 half-size pixels from the even rows'
// line extremes (lanes 0..7): sign counts of four half-size pixels' 8 x 8 windows in one
// register, one window of eight differences per quarter, summed per quarter.
inline void TextureCounts(int fx0, int fy0, const vk::Image& y_plane,
                          const vk::Image& texture_metric, const vk::Image& frame_alfa_os,
                          const vk::Image& frame_alfa_us, int32_t noise_regulator, int32_t low_th,
                          int32_t slope, uint8_t alfa_os, uint8_t alfa_us,
                          const __m128i (&all_max_even)[4], const __m128i (&all_min_even)[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const int hx0 = fx0 / 2, hy0 = fy0 / 2;
  // Differences of the 15 x 16 block from (fx0 - 4, fy0 - 4) as saturated bytes, which compare
  // with thresholds 0..63 as the differences themselves do; row r of the windows' register
  // holds columns 2i .. 2i + 7 in quarter i.
  const __m256i windows = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8, 9,  //
                                           4, 5, 6, 7, 8, 9, 10, 11, 6, 7, 8, 9, 10, 11, 12, 13);
  const __m128i sign = _mm_set1_epi8(-128);
  auto signed_row = [&](int r, int dx) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                             y_plane.Row<uint8_t>(fy0 - 4 + r) + fx0 - 4 + dx)),
                         sign);
  };
  __m256i dv[14], dh[14];
  __m128i above = signed_row(0, 0);
  for (int r = 0; r < 14; ++r) {
    const __m128i below = signed_row(r + 1, 0);
    dv[r] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_subs_epi8(above, below)), windows);
    dh[r] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_subs_epi8(above, signed_row(r, 1))),
                                windows);
    above = below;
  }
  const __m128i regulator = _mm_set1_epi16(static_cast<int16_t>(noise_regulator));
  // Each quarter's threshold from the 16-bit lane of its half-size pixel (word 2i).
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4,  //
                                          8, 8, 8, 8, 8, 8, 8, 8, 12, 12, 12, 12, 12, 12, 12, 12);
  const __m256i by_row = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i counts = zero;
  for (int j = 0; j < 4; ++j) {
    const int cy = fy0 + 2 * j;
    const __m128i* top = reinterpret_cast<const __m128i*>(y_plane.Row<uint8_t>(cy - 4) + fx0 - 4);
    const __m128i* bottom =
        reinterpret_cast<const __m128i*>(y_plane.Row<uint8_t>(cy + 4) + fx0 - 4);
    const __m128i t = _mm_loadu_si128(top), b = _mm_loadu_si128(bottom);
    // Lanes 2i: the corners at -4 (lane 2i) and +4 (lane 8 + 2i) columns.
    __m128i cmax = _mm_max_epu8(t, b), cmin = _mm_min_epu8(t, b);
    cmax = _mm_max_epu8(cmax, _mm_srli_si128(cmax, 8));
    cmin = _mm_min_epu8(cmin, _mm_srli_si128(cmin, 8));
    const __m128i range =
        _mm_sub_epi8(_mm_max_epu8(all_max_even[j], cmax), _mm_min_epu8(all_min_even[j], cmin));
    const __m128i product = _mm_mullo_epi16(_mm_cvtepu8_epi16(range), regulator);
    const __m128i threshold = _mm_min_epi16(
        _mm_and_si128(_mm_srli_epi16(product, 6), _mm_set1_epi16(0xff)), _mm_set1_epi16(63));
    const __m256i above_t = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(threshold), spread);
    const __m256i below_t = _mm256_sub_epi8(zero, above_t);
    __m256i pv = zero, nv = zero, ph = zero, nh = zero;
    for (int r = 2 * j; r < 2 * j + 8; ++r) {
      pv = _mm256_sub_epi8(pv, _mm256_cmpgt_epi8(dv[r], above_t));
      nv = _mm256_sub_epi8(nv, _mm256_cmpgt_epi8(below_t, dv[r]));
      ph = _mm256_sub_epi8(ph, _mm256_cmpgt_epi8(dh[r], above_t));
      nh = _mm256_sub_epi8(nh, _mm256_cmpgt_epi8(below_t, dh[r]));
    }
    // Per quarter (64-bit lane): the counts, in 32-bit lanes 0, 2, 4, 6; odd rows' counts go
    // to the odd lanes of the even row's register.
    const __m256i count =
        _mm256_add_epi32(_mm256_min_epi32(_mm256_sad_epu8(ph, zero), _mm256_sad_epu8(nh, zero)),
                         _mm256_min_epi32(_mm256_sad_epu8(pv, zero), _mm256_sad_epu8(nv, zero)));
    counts = j % 2 == 0 ? count : _mm256_or_si256(counts, _mm256_slli_epi64(count, 32));
    if (j % 2 == 0) continue;
    const __m256i metric = Limit32(
        _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(counts, _mm256_set1_epi32(low_th)),
                                                _mm256_set1_epi32(slope)),
                             _mm256_set1_epi32(8)),
            4),
        0, 63);
    auto with_alfa = [&](uint8_t alfa) {
      const __m256i rest = _mm256_sub_epi32(_mm256_set1_epi32(63), metric);
      return _mm256_add_epi32(
          metric,
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(rest, _mm256_set1_epi32(alfa)),
                                             _mm256_set1_epi32(32)),
                            6));
    };
    // Eight words: the four of the even row, then the four of the odd one.
    auto words = [&](__m256i v) {
      const __m256i rows = _mm256_permutevar8x32_epi32(v, by_row);
      return _mm_packus_epi32(_mm256_castsi256_si128(rows), _mm256_extracti128_si256(rows, 1));
    };
    const int y = hy0 + j - 1;
    const __m128i metric_words = words(metric);
    const __m128i metric_bytes = _mm_packus_epi16(metric_words, metric_words);
    const int32_t even_bytes = _mm_cvtsi128_si32(metric_bytes);
    const int32_t odd_bytes = _mm_extract_epi32(metric_bytes, 1);
    memcpy(texture_metric.Row<uint8_t>(y) + hx0, &even_bytes, 4);
    memcpy(texture_metric.Row<uint8_t>(y + 1) + hx0, &odd_bytes, 4);
    for (const auto& [map, alfa] :
         {std::pair{&frame_alfa_os, alfa_os}, {&frame_alfa_us, alfa_us}}) {
      const __m128i w = words(with_alfa(alfa));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(map->Row<uint16_t>(y) + hx0), w);
      _mm_storeh_pd(reinterpret_cast<double*>(map->Row<uint16_t>(y + 1) + hx0),
                    _mm_castsi128_pd(w));
    }
  }
}

inline bool TextureInterior(const vk::Group& g, const vk::Image& y_plane, const vk::Image& ymin,
                            const vk::Image& ymax, const vk::Image& texture_metric,
                            const vk::Image& frame_alfa_os, const vk::Image& frame_alfa_us,
                            int32_t noise_regulator, int32_t low_th, int32_t slope, uint8_t alfa_os,
                            uint8_t alfa_us) {
  const int fx0 = static_cast<int>(g.Id(0)) * 8;
  const int fy0 = static_cast<int>(g.Id(1)) * 8;
  if (!TextureTileInside(fx0, fy0, y_plane, ymin, ymax, texture_metric, frame_alfa_os,
                         frame_alfa_us))
    return false;
  __m128i all_max_even[4], all_min_even[4];
  TextureLines<8>(fx0, fy0, y_plane, ymin, ymax, all_max_even, all_min_even);
  TextureCounts(fx0, fy0, y_plane, texture_metric, frame_alfa_os, frame_alfa_us, noise_regulator,
                low_th, slope, alfa_os, alfa_us, all_max_even, all_min_even);
  return true;
}

// Group g and the one right of it together, when both lie away from the edges: the line
// extremes of both tiles take the registers' sixteen lanes at once.
inline bool TexturePairInterior(const vk::Group& g, const vk::Image& y_plane, const vk::Image& ymin,
                                const vk::Image& ymax, const vk::Image& texture_metric,
                                const vk::Image& frame_alfa_os, const vk::Image& frame_alfa_us,
                                int32_t noise_regulator, int32_t low_th, int32_t slope,
                                uint8_t alfa_os, uint8_t alfa_us) {
  const int fx0 = static_cast<int>(g.Id(0)) * 8;
  const int fy0 = static_cast<int>(g.Id(1)) * 8;
  for (int x : {fx0, fx0 + 8}) {
    if (!TextureTileInside(x, fy0, y_plane, ymin, ymax, texture_metric, frame_alfa_os,
                           frame_alfa_us))
      return false;
  }
  __m128i all_max_even[4], all_min_even[4];
  TextureLines<16>(fx0, fy0, y_plane, ymin, ymax, all_max_even, all_min_even);
  TextureCounts(fx0, fy0, y_plane, texture_metric, frame_alfa_os, frame_alfa_us, noise_regulator,
                low_th, slope, alfa_os, alfa_us, all_max_even, all_min_even);
  for (int r = 0; r < 4; ++r) {
    all_max_even[r] = _mm_srli_si128(all_max_even[r], 8);
    all_min_even[r] = _mm_srli_si128(all_min_even[r], 8);
  }
  TextureCounts(fx0 + 8, fy0, y_plane, texture_metric, frame_alfa_os, frame_alfa_us,
                noise_regulator, low_th, slope, alfa_os, alfa_us, all_max_even, all_min_even);
  return true;
}

}  // namespace fast
#endif

void minmax_tmetric(const vk::Group& g, vk::Image y_plane, vk::Image ymin, vk::Image ymax,
                    vk::Image texture_metric, vk::Image frame_alfa_os, vk::Image frame_alfa_us,
                    int32_t noise_regulator, int32_t low_th, int32_t slope, uint8_t alfa_os,
                    uint8_t alfa_us) {
#ifdef __AVX2__
  if (fast::TextureInterior(g, y_plane, ymin, ymax, texture_metric, frame_alfa_os, frame_alfa_us,
                            noise_regulator, low_th, slope, alfa_os, alfa_us))
    return;
#endif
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
// The texture metric's entry: two neighbouring groups of a batch in one row run together where
// both lie away from the edges; every group writes what it would alone.
__attribute__((flatten)) void minmax_tmetric_entry(const vk::abi::Launch* launch, uint64_t first,
                                                   uint64_t end) {
  using Sig = vk::detail::Signature<decltype(minmax_tmetric)>;
  const auto args = Sig::Unpack(launch->args);
  const auto& [y_plane, ymin, ymax, texture_metric, frame_alfa_os, frame_alfa_us, noise_regulator,
               low_th, slope, alfa_os, alfa_us] = args;
  const uint64_t cx = launch->group_count[0];
  ForEachGroup(launch, first, end, [&](const vk::Group& g, uint64_t i) VK_LAMBDA_INLINE {
#ifdef __AVX2__
    if (g.id[0] + 1 < cx && i + 1 < end &&
        fast::TexturePairInterior(g, y_plane, ymin, ymax, texture_metric, frame_alfa_os,
                                  frame_alfa_us, noise_regulator, low_th, slope, alfa_os, alfa_us))
      return uint64_t{2};
#else
    (void)i;
    (void)cx;
#endif
    minmax_tmetric(g, y_plane, ymin, ymax, texture_metric, frame_alfa_os, frame_alfa_us,
                   noise_regulator, low_th, slope, alfa_os, alfa_us);
    return uint64_t{1};
  });
}
const vk::detail::Registration minmax_tmetric_registration(
    "minmax_tmetric", &minmax_tmetric_entry,
    vk::detail::Signature<decltype(minmax_tmetric)>::kCount,
    vk::detail::Signature<decltype(minmax_tmetric)>::kArgs);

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

#ifdef __AVX2__
// Interior blocks of the blend, with taps that fit 16 bits, as whole-row AVX2 integer code:
// each lane computes exactly what the lane code below computes for its pixel.
namespace fast {

inline __m256i Compress32(__m256i delta, int threshold, int factor) {
  delta = Limit32(delta, 0, 511);
  const __m256i t = _mm256_set1_epi32(threshold);
  const __m256i scaled = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(delta, t), _mm256_set1_epi32(factor)),
                       _mm256_set1_epi32(128)),
      8);
  return _mm256_blendv_epi8(delta, _mm256_add_epi32(t, scaled), _mm256_cmpgt_epi32(delta, t));
}

// Eight bytes of a half-size map under sixteen full-size pixels, each doubled, as 32-bit lanes
// for pixels 0..7 and 8..15.
template <class T>
inline void LoadHalfPair(const T* p, __m256i* lo, __m256i* hi) {
  if constexpr (sizeof(T) == 1) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i doubled = _mm_unpacklo_epi8(b, b);
    *lo = _mm256_cvtepu8_epi32(doubled);
    *hi = _mm256_cvtepu8_epi32(_mm_srli_si128(doubled, 8));
  } else {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    *lo = _mm256_cvtepu16_epi32(_mm_unpacklo_epi16(w, w));
    *hi = _mm256_cvtepu16_epi32(_mm_unpackhi_epi16(w, w));
  }
}

// The same in 16-bit lanes, sixteen pixels to a register, for settings and maps under which
// no 16-bit step can wrap: taps 0..256 adding up to at most 256 (a row sum below 2^16), an
// overshoot threshold 0..511 with a factor 0..128, and factors of the block at most 128.
// Sums that need more bits are formed as 32-bit pairs (multiply-add) and narrowed after the
// shift; the lanes then compute what the 32-bit lanes compute.
inline bool Blend16Fits(const int32_t (&k)[7], int32_t threshold, int32_t factor, int32_t kernel1) {
  int sum = 0;
  for (int t = 0; t < 7; ++t) {
    if (k[t] < 0 || k[t] > 256) return false;
    sum += k[t];
  }
  return sum <= 256 && threshold >= 0 && threshold <= 511 && factor >= 0 && factor <= 128 &&
         kernel1 >= -32768 && kernel1 <= 32767;
}

inline __m256i Limit16(__m256i v, int lo, int hi) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(lo))),
                          _mm256_set1_epi16(static_cast<int16_t>(hi)));
}

inline __m256i Compress16(__m256i delta, __m256i threshold, __m256i factor) {
  delta = Limit16(delta, 0, 511);
  // (delta - threshold) x factor + 128 stays below 2^16 where delta > threshold.
  const __m256i scaled = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(delta, threshold), factor),
                       _mm256_set1_epi16(128)),
      8);
  return _mm256_blendv_epi8(delta, _mm256_add_epi16(threshold, scaled),
                            _mm256_cmpgt_epi16(delta, threshold));
}

// Sixteen words: eight of a half-size map, each doubled.
inline __m256i HalfWords(const uint16_t* p) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(w, w)),
                                 _mm_unpackhi_epi16(w, w), 1);
}

// The taps of the 16-bit path, set once per batch: single and in pairs (0,1), (2,3), (4,5),
// (6,-) for the multiply-adds.
struct Blend16Taps {
  explicit Blend16Taps(const int32_t (&k)[7]) {
    for (int t = 0; t < 7; ++t) single[t] = _mm256_set1_epi16(static_cast<int16_t>(k[t]));
    for (int q = 0; q < 4; ++q) {
      const int second = 2 * q + 1 < 7 ? k[2 * q + 1] : 0;
      pairs[q] = _mm256_set1_epi32(static_cast<int32_t>(
          (static_cast<uint32_t>(k[2 * q]) & 0xffffu) | (static_cast<uint32_t>(second) << 16)));
    }
  }
  __m256i single[7];
  __m256i pairs[4];
};

// The last six horizontal rows of a group column's latest block in the 16-bit path, which are
// the first six of the block below it; plane tells which block row they belong to.
struct BlendRows16 {
  uint64_t plane = ~uint64_t{0};
  __m256i rows[6];
};

inline bool Blend16Interior(int x0, int y0, uint64_t plane, const vk::Image& y_plane,
                            const vk::Image& signal_metric, const vk::Image& ymin,
                            const vk::Image& ymax, const vk::Image& frame_alfa_os,
                            const vk::Image& frame_alfa_us, const vk::Image& out_y,
                            const Blend16Taps& taps, int32_t power_edges, int32_t threshold,
                            int32_t factor, int32_t kernel1, BlendRows16* column) {
  const uint16_t* alfa_rows[2][2];
  for (int r = 0; r < 2; ++r) {
    alfa_rows[r][0] = frame_alfa_os.Row<uint16_t>(y0 / 2 + r) + x0 / 2;
    alfa_rows[r][1] = frame_alfa_us.Row<uint16_t>(y0 / 2 + r) + x0 / 2;
  }
  __m128i most = _mm_setzero_si128();
  for (auto& row : alfa_rows) {
    for (const uint16_t* p : row)
      most = _mm_max_epu16(most, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // Factors above 128 could carry a product past 16 bits.
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_min_epu16(most, _mm_set1_epi16(128)), most)) != 0xffff)
    return false;
  // Horizontal pass in 16 bits, rounded to 11 bits, rows -3 .. +6; the block above in the same
  // batch has the first six.
  __m256i rows[10];
  const bool above = column != nullptr && y0 >= 4 && column->plane + 1 == plane;
  if (above) {
    for (int r = 0; r < 6; ++r) rows[r] = column->rows[r];
  }
  for (int r = above ? 6 : 0; r < 10; ++r) {
    const uint8_t* row = y_plane.Row<uint8_t>(y0 - 3 + r) + x0 - 3;
    __m256i h = _mm256_setzero_si256();
    for (int t = 0; t < 7; ++t) {
      const __m256i v =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t)));
      h = _mm256_add_epi16(h, _mm256_mullo_epi16(v, taps.single[t]));
    }
    rows[r] = _mm256_srli_epi16(_mm256_add_epi16(h, _mm256_set1_epi16(16)), 5);
  }
  if (column != nullptr) {
    column->plane = plane;
    for (int r = 0; r < 6; ++r) column->rows[r] = rows[4 + r];
  }
  // Vertical pass as 32-bit multiply-adds of row pairs; lanes of pixels 0..3 and 8..11 in the
  // low register, 4..7 and 12..15 in the high one, which the narrowing pack puts back in order.
  const __m256i* pair_taps = taps.pairs;
  __m256i pairs_lo[10], pairs_hi[10];
  for (int a = 0; a < 10; ++a) {
    const __m256i next = a + 1 < 10 ? rows[a + 1] : _mm256_setzero_si256();
    pairs_lo[a] = _mm256_unpacklo_epi16(rows[a], next);
    pairs_hi[a] = _mm256_unpackhi_epi16(rows[a], next);
  }
  const __m256i centre_pair = _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(kernel1) & 0xffffu) | (32u << 16)));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i power = _mm256_set1_epi16(static_cast<int16_t>(power_edges));
  const __m256i t16 = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  const __m256i f16 = _mm256_set1_epi16(static_cast<int16_t>(factor));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c64 = _mm256_set1_epi16(64);
  for (int r = 0; r < 4; ++r) {
    const int y = y0 + r;
    __m256i g_lo = _mm256_madd_epi16(pairs_lo[r], pair_taps[0]);
    __m256i g_hi = _mm256_madd_epi16(pairs_hi[r], pair_taps[0]);
    for (int q = 1; q < 4; ++q) {
      g_lo = _mm256_add_epi32(g_lo, _mm256_madd_epi16(pairs_lo[r + 2 * q], pair_taps[q]));
      g_hi = _mm256_add_epi32(g_hi, _mm256_madd_epi16(pairs_hi[r + 2 * q], pair_taps[q]));
    }
    const __m256i yv = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(y_plane.Row<uint8_t>(y) + x0)));
    auto low_of = [&](__m256i g, __m256i y_one) {
      const __m256i smooth = _mm256_srai_epi32(_mm256_madd_epi16(y_one, centre_pair), 6);
      return _mm256_srai_epi32(
          _mm256_add_epi32(
              _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(g, _mm256_set1_epi32(1)), 1),
                               smooth),
              _mm256_set1_epi32(128)),
          8);
    };
    const __m256i low = Limit16(_mm256_packs_epi32(low_of(g_lo, _mm256_unpacklo_epi16(yv, ones)),
                                                   low_of(g_hi, _mm256_unpackhi_epi16(yv, ones))),
                                0, 255);
    // The 16-bit product, rounded; a sum past 2^15 only where the result is limited anyway.
    const __m256i edge = _mm256_mullo_epi16(power, _mm256_sub_epi16(yv, low));
    const __m256i s0 = _mm256_add_epi16(
        yv,
        Limit16(_mm256_srai_epi16(_mm256_adds_epi16(edge, _mm256_set1_epi16(8)), 4), -255, 255));
    const __m256i hi = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ymax.Row<uint8_t>(y) + x0)));
    const __m256i lo = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ymin.Row<uint8_t>(y) + x0)));
    const __m256i over = Compress16(_mm256_sub_epi16(s0, hi), t16, f16);
    const __m256i under = Compress16(_mm256_sub_epi16(lo, s0), t16, f16);
    const __m256i a_os = HalfWords(alfa_rows[r / 2][0]);
    const __m256i a_us = HalfWords(alfa_rows[r / 2][1]);
    const __m256i c32 = _mm256_set1_epi16(32);
    __m256i s1 = _mm256_blendv_epi8(
        s0,
        _mm256_add_epi16(
            hi, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a_os, over), c32), 6)),
        _mm256_cmpgt_epi16(over, zero));
    s1 = _mm256_blendv_epi8(
        s1,
        _mm256_sub_epi16(
            lo, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a_us, under), c32), 6)),
        _mm256_cmpgt_epi16(under, zero));
    const __m256i d = _mm256_sub_epi16(Limit16(s1, 0, 511), yv);
    const __m128i mb = _mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(signal_metric.Row<uint8_t>(y / 2) + x0 / 2));
    const __m256i m = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(mb, mb));
    // m x d + 64 in 32 bits: the pairs (d, 1) and (m, 64).
    const __m256i m64_lo = _mm256_unpacklo_epi16(m, c64), m64_hi = _mm256_unpackhi_epi16(m, c64);
    const __m256i step = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(d, ones), m64_lo), 7),
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(d, ones), m64_hi), 7));
    const __m256i result = _mm256_add_epi16(yv, step);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out_y.Row<uint8_t>(y) + x0),
        _mm_packus_epi16(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1)));
  }
  return true;
}

// taps16 is set when the settings fit the 16-bit path; column (may be null) carries its rows.
inline bool BlendInterior(const vk::Group& g, uint64_t plane, const vk::Image& y_plane,
                          const vk::Image& signal_metric, const vk::Image& ymin,
                          const vk::Image& ymax, const vk::Image& frame_alfa_os,
                          const vk::Image& frame_alfa_us, const vk::Image& out_y,
                          const int32_t (&k)[7], int32_t power_edges, int32_t threshold,
                          int32_t factor, int32_t kernel1, const Blend16Taps* taps16,
                          BlendRows16* column) {
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const int y0 = static_cast<int>(g.Id(1)) * 4;
  // Rows -3 .. +6 and columns -3 .. +20 of the luma (the last ones read, never weighted).
  if (x0 < 3 || y0 < 3 || x0 + 21 > y_plane.Width() || y0 + 7 > y_plane.Height()) return false;
  for (const vk::Image* full : {&ymin, &ymax, &out_y}) {
    if (x0 + 16 > full->Width() || y0 + 4 > full->Height()) return false;
  }
  for (const vk::Image* half : {&signal_metric, &frame_alfa_os, &frame_alfa_us}) {
    if (x0 / 2 + 8 > half->Width() || y0 / 2 + 2 > half->Height()) return false;
  }
  if (taps16 != nullptr && Blend16Interior(x0, y0, plane, y_plane, signal_metric, ymin, ymax,
                                           frame_alfa_os, frame_alfa_us, out_y, *taps16,
                                           power_edges, threshold, factor, kernel1, column))
    return true;
  for (int t = 0; t < 7; ++t) {
    if (k[t] < -32767 || k[t] > 32767) return false;
  }
  // Tap pairs (0,1), (2,3), (4,5), (6,-) as 16-bit pairs for the multiply-adds.
  __m256i pairs[4];
  for (int q = 0; q < 4; ++q) {
    const int second = 2 * q + 1 < 7 ? k[2 * q + 1] : 0;
    pairs[q] = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(k[2 * q]) & 0xffffu) |
                                                      (static_cast<uint32_t>(second) << 16)));
  }
  // For lane j of eight outputs from column c, the bytes c - 3 + j + 2q and the one after it
  // (of the 16 bytes loaded from c - 3), each widened to 16 bits.
  __m256i picks[4];
  for (int q = 0; q < 4; ++q) {
    alignas(32) int8_t pattern[32];
    for (int j = 0; j < 8; ++j) {
      const int lane = j < 4 ? 4 * j : 16 + 4 * (j - 4);
      pattern[lane] = static_cast<int8_t>(j + 2 * q);
      pattern[lane + 1] = -1;
      pattern[lane + 2] = static_cast<int8_t>(j + 2 * q + 1);
      pattern[lane + 3] = -1;
    }
    picks[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
  }
  // Horizontal pass, rounded to 11 bits, rows -3 .. +6, columns 0..7 and 8..15.
  __m256i rows[10][2];
  for (int r = 0; r < 10; ++r) {
    const uint8_t* row = y_plane.Row<uint8_t>(y0 - 3 + r) + x0 - 3;
    for (int part = 0; part < 2; ++part) {
      const __m256i bytes = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * part)));
      __m256i h = _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, picks[0]), pairs[0]);
      for (int q = 1; q < 4; ++q) {
        h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, picks[q]), pairs[q]));
      }
      rows[r][part] =
          _mm256_srai_epi32(_mm256_add_epi32(Limit32(h, 0, 65535), _mm256_set1_epi32(16)), 5);
    }
  }
  __m256i taps[7];
  for (int t = 0; t < 7; ++t) taps[t] = _mm256_set1_epi32(k[t]);
  const __m256i k1 = _mm256_set1_epi32(kernel1);
  const __m256i power = _mm256_set1_epi32(power_edges);
  for (int r = 0; r < 4; ++r) {
    const int y = y0 + r;
    const uint8_t* luma = y_plane.Row<uint8_t>(y) + x0;
    __m256i metric[2], a_os[2], a_us[2];
    LoadHalfPair(signal_metric.Row<uint8_t>(y / 2) + x0 / 2, &metric[0], &metric[1]);
    LoadHalfPair(frame_alfa_os.Row<uint16_t>(y / 2) + x0 / 2, &a_os[0], &a_os[1]);
    LoadHalfPair(frame_alfa_us.Row<uint16_t>(y / 2) + x0 / 2, &a_us[0], &a_us[1]);
    __m256i result[2];
    for (int part = 0; part < 2; ++part) {
      __m256i gsum = _mm256_mullo_epi32(taps[0], rows[r][part]);
      for (int t = 1; t < 7; ++t) {
        gsum = _mm256_add_epi32(gsum, _mm256_mullo_epi32(taps[t], rows[r + t][part]));
      }
      const __m128i* at = reinterpret_cast<const __m128i*>(luma + 8 * part);
      const __m256i yv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(at));
      const __m256i smooth =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yv, k1), _mm256_set1_epi32(32)), 6);
      const __m256i low = Limit32(
          _mm256_srai_epi32(
              _mm256_add_epi32(
                  _mm256_add_epi32(
                      _mm256_srai_epi32(_mm256_add_epi32(gsum, _mm256_set1_epi32(1)), 1), smooth),
                  _mm256_set1_epi32(128)),
              8),
          0, 255);
      const __m256i edge = _mm256_srai_epi32(
          _mm256_slli_epi32(_mm256_mullo_epi32(power, _mm256_sub_epi32(yv, low)), 16), 16);
      const __m256i s0 = _mm256_add_epi32(
          yv,
          Limit32(_mm256_srai_epi32(_mm256_add_epi32(edge, _mm256_set1_epi32(8)), 4), -255, 255));
      const __m256i hi = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ymax.Row<uint8_t>(y) + x0 + 8 * part)));
      const __m256i lo = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ymin.Row<uint8_t>(y) + x0 + 8 * part)));
      const __m256i over = Compress32(_mm256_sub_epi32(s0, hi), threshold, factor);
      const __m256i under = Compress32(_mm256_sub_epi32(lo, s0), threshold, factor);
      const __m256i zero = _mm256_setzero_si256();
      const __m256i c32 = _mm256_set1_epi32(32);
      __m256i s1 = _mm256_blendv_epi8(
          s0,
          _mm256_add_epi32(hi, _mm256_srai_epi32(
                                   _mm256_add_epi32(_mm256_mullo_epi32(a_os[part], over), c32), 6)),
          _mm256_cmpgt_epi32(over, zero));
      s1 = _mm256_blendv_epi8(
          s1,
          _mm256_sub_epi32(
              lo,
              _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a_us[part], under), c32), 6)),
          _mm256_cmpgt_epi32(under, zero));
      const __m256i s2 = Limit32(s1, 0, 511);
      result[part] = Limit32(
          _mm256_add_epi32(
              yv, _mm256_srai_epi32(
                      _mm256_add_epi32(_mm256_mullo_epi32(metric[part], _mm256_sub_epi32(s2, yv)),
                                       _mm256_set1_epi32(64)),
                      7)),
          0, 255);
    }
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(result[0], result[1]), 0xd8);
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_y.Row<uint8_t>(y) + x0), bytes);
  }
  return true;
}

}  // namespace fast
#endif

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
// The blend's entry: blocks away from the edges take the vector paths, and in the 16-bit one
// a block below another of the same batch takes over the six horizontal rows they share.
__attribute__((flatten)) void cas_blend_entry(const vk::abi::Launch* launch, uint64_t first,
                                              uint64_t end) {
  using Sig = vk::detail::Signature<decltype(cas_blend)>;
  const auto args = Sig::Unpack(launch->args);
#ifdef __AVX2__
  const auto& [y_plane, texture_metric, signal_metric, ymin, ymax, frame_alfa_os, frame_alfa_us,
               out_y, kernel, low_th, slope, power_edges, threshold, factor, kernel1] = args;
  const fast::Blend16Taps taps16(kernel.k);
  const bool fits16 = fast::Blend16Fits(kernel.k, threshold, factor, kernel1);
  // Rows kept for up to 128 group columns (2048 pixels); wider frames recompute them.
  constexpr uint64_t kColumns = 128;
  fast::BlendRows16 columns[kColumns];
  const uint64_t cx = launch->group_count[0];
#endif
  ForEachGroup(launch, first, end, [&](const vk::Group& g, uint64_t i) VK_LAMBDA_INLINE {
#ifdef __AVX2__
    if (fast::BlendInterior(g, i / cx, y_plane, signal_metric, ymin, ymax, frame_alfa_os,
                            frame_alfa_us, out_y, kernel.k, power_edges, threshold, factor, kernel1,
                            fits16 ? &taps16 : nullptr,
                            cx <= kColumns ? &columns[g.id[0]] : nullptr))
      return uint64_t{1};
#else
    (void)i;
#endif
    std::apply([&](const auto&... a) VK_LAMBDA_INLINE { cas_blend(g, a...); }, args);
    return uint64_t{1};
  });
}
const vk::detail::Registration cas_blend_registration(
    "cas_blend", &cas_blend_entry, vk::detail::Signature<decltype(cas_blend)>::kCount,
    vk::detail::Signature<decltype(cas_blend)>::kArgs);

}  // namespace
