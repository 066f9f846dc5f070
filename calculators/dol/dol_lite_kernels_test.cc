// The kernels of the program "dol_lite" on the CPU Level Zero driver against scalar references
// written here from what each kernel computes, on frames whose sizes end inside a tile and
// whose downscaled sizes are odd, with row strides wider than the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calculators/dol/testing/final_blend_reference.h"
#include "kernels/testing/program_kernel_test.h"
#include "varkon_program_dol_lite_module.h"

namespace varkon::testing {
namespace {

// Tiles of 32 x 8 cover the frame in 3 x 5 groups, the last one holding 6 columns and 6 rows. The
// second halving drops a remainder (35 / 2 = 17, 19 / 2 = 9), so half-size column 34 and row 18
// belong to no distance or weight cell.
constexpr int kW = 70, kH = 38, kStride = 80;  // full size; downscaled 35 x 19
constexpr int kW2 = kW / 2, kH2 = kH / 2;
constexpr int kDw = kW2 / 2, kDh = kH2 / 2;  // distance and weights: 17 x 9

// A kernel argument passed by value, with one entry per Bayer channel in the order that Channel()
// returns.
struct Int4 {
  int32_t v[4];
};
// A by-value table with one entry per luma bin, 32 in all.
struct Int32x32 {
  int32_t v[32];
};

// Rounds up so that a partial tile still gets a group: Groups(70, 32) = 101 / 32 = 3.
uint32_t Groups(int size, int tile) { return static_cast<uint32_t>((size + tile - 1) / tile); }
int Channel(int y, int x) { return ((y & 1) << 1) | (x & 1); }
// Takes 64-bit values so that the clamp happens before the narrowing to int.
int Lim(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); }
// Repeats the border pixel whatever its Bayer channel, unlike SameChannel below. It serves the
// kernels that work on half-size images and maps.
int Edge(int i, int n) { return std::clamp(i, 0, n - 1); }
// Rows and columns past a frame's end read as the nearest one of the same Bayer channel.
int SameChannel(int i, int n) {
  while (i >= n) i -= 2;
  // Stepping by 2 keeps the parity, so with n = 70 column 70 reads 68 and 71 reads 69. A negative
  // index falls back to 0 or 1 by its parity.
  return i < 0 ? (i & 1) : i;
}
// The number of bits up to the highest set one: 0 for 0, 3 for 4 to 7. A negative value is read as
// unsigned and gives 32, so it never matches the length of a positive one.
int BitLength(int v) {
  int n = 0;
  for (auto u = static_cast<uint32_t>(v); u != 0; u >>= 1) ++n;
  return n;
}
// The slope has 10 fractional bits and the bias 3. The first shift leaves 3 fractional bits so the
// two can be added, and the second rounds them away. With p = 1000, slope 1024 and bias 16384:
// 8000 + 16384 = 24384, then 3048. The product is 64 bits wide because a full 16-bit p times
// 131071 does not fit in 32.
int Normalise(int p, int slope, int bias) {
  return Lim((((int64_t{p} * slope + 64) >> 7) + bias + 4) >> 3, 0, 32767);
}

// Both bounds are inclusive. The fixed seed makes a failure repeatable with the same standard
// library; the distribution's exact output may differ between libraries.
std::vector<uint16_t> Random16(size_t n, int lo, int hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint16_t> v(n);
  for (uint16_t& x : v) x = static_cast<uint16_t>(d(rng));
  return v;
}

// A Bayer frame in a buffer of rows kStride elements apart.
struct Raw {
  std::vector<uint16_t> data;
  int w, h;
  int At(int x, int y) const { return data[SameChannel(y, h) * kStride + SameChannel(x, w)]; }
  // One half-size pixel is the rounded mean of four full-size pixels of its own channel, two
  // apart. Indices 0, 1, 2, 3 start at 0, 1, 4, 5, so the half-size image is again a Bayer mosaic.
  // At the right edge, column 34 starts at 68 and its partner 70 folds back onto 68.
  int Half(int c, int r) const {
    const int y = 4 * (r / 2) + (r & 1), x = 4 * (c / 2) + (c & 1);
    return (At(x, y) + At(x + 2, y) + At(x, y + 2) + At(x + 2, y + 2) + 2) >> 2;
  }
};
// The padding beyond w is filled with random values too, so a kernel that takes the width for the
// stride reads wrong pixels and fails the comparison.
Raw RandomRaw(int w, int h, int hi, uint32_t seed) {
  return Raw{Random16(static_cast<size_t>(kStride) * h, 0, hi, seed), w, h};
}

// Per-channel sums in the order the accumulator buffer holds them.
using Sums = std::array<std::array<uint64_t, 4>, 6>;
// Adds one weighted sample to the sums a least-squares line needs: x, y, xx, yy, xy and the weight
// itself. A negative y may be passed only with w = 0, because the sums are unsigned.
void AddSample(Sums& s, int c, int64_t w, int64_t x, int64_t y) {
  s[0][c] += w * x;
  s[1][c] += w * y;
  s[2][c] += w * x * x;
  s[3][c] += w * y * y;
  s[4][c] += w * x * y;
  s[5][c] += w;
}

// Owns the shared buffers of a test and holds the helpers that several kernel tests use to create
// images and to read back the fit sums.
class DolLiteKernelsTest : public ProgramKernelTest {
 protected:
  ze_kernel_handle_t K(const char* name) {
    return ProgramKernel(varkon_program_dol_lite_module, varkon_program_dol_lite_module_size, name);
  }
  // Freeing needs the fixture's context, so it comes before the base class teardown.
  void TearDown() override {
    for (void* p : shared_) ze->Mem.pfnFree(context, p);
    ProgramKernelTest::TearDown();
  }
  // With data given, the image is filled from w * h tightly packed values; without it the contents
  // are undefined until a kernel or an upload writes them.
  ze_image_handle_t Image16(int w, int h, const std::vector<uint16_t>* data = nullptr) {
    ze_image_handle_t image = Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT,
                                              static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
    if (data != nullptr) Upload(image, data->data());
    return image;
  }
  ze_image_handle_t Image8(int w, int h, const std::vector<uint8_t>* data = nullptr) {
    ze_image_handle_t image = Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT,
                                              static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
    if (data != nullptr) Upload(image, data->data());
    return image;
  }
  // The null region means the whole image and no row pitch is passed, so data must hold every row
  // without padding. A failed assertion returns from this helper only, and the calling test goes
  // on.
  void Upload(ze_image_handle_t image, const void* data) {
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, data, nullptr,
                                                           nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
  }
  // Copies the content into shared memory, so the kernel and the test see the same bytes through
  // one pointer, and later changes to the vector do not reach the kernel. TearDown frees the
  // buffer; callers must not.
  template <class T>
  T* Buffer(const std::vector<T>& content) {
    auto* p = static_cast<T*>(Shared(content.size() * sizeof(T)));
    std::copy(content.begin(), content.end(), p);
    shared_.push_back(p);
    return p;
  }
  // The scratch of the fit sums and the launches that fold it into the accumulators.
  static int ScratchWidth() { return (kW2 + 15) / 16 * 16; }
  // Five block rows of four lines each need 5 * 6 = 30 rows, one per sum, and (30 + 64) & ~63
  // gives 64. The width above rounds 35 up to 48.
  static int ScratchHeight() { return (((kH2 + 3) / 4) * 6 + 64) & ~63; }
  // Folds the scratch in two passes and returns the totals. calc_acc_x has no output but the
  // scratch itself, so it must run after the kernel under test and before calc_acc_y, which writes
  // the 24 totals. Its second argument is the scratch width in bytes: 3 * 32 = 96 for 48 pixels of
  // 16 bits.
  Sums Accumulate(ze_image_handle_t scratch) {
    ze_kernel_handle_t x = K("calc_acc_x");
    Args(x, scratch, int32_t{(kW2 + 15) / 16 * 32});
    Launch(x, 1, Groups(kH2, 4));
    auto* acc = static_cast<uint64_t*>(Shared(192));
    shared_.push_back(acc);
    // All bits are set beforehand, so a total that is left unwritten, or added to the old
    // contents, does not match.
    std::fill(acc, acc + 24, ~uint64_t{0});
    ze_kernel_handle_t y = K("calc_acc_y");
    Args(y, scratch, acc, int32_t{static_cast<int32_t>(Groups(kH2, 4)) * 6});
    Launch(y, 1, 1);
    Sums s;
    for (int q = 0; q < 6; ++q) {
      // The buffer is ordered by quantity, then by channel: the xy sum (4) of channel 2 is at 4 *
      // 4 + 2 = 18.
      for (int c = 0; c < 4; ++c) s[q][c] = acc[4 * q + c];
    }
    return s;
  }

 private:
  std::vector<void*> shared_;
};

TEST_F(DolLiteKernelsTest, DownscaleShortWhiteBalancesAndHalvesEachChannel) {
  const Raw raw = RandomRaw(kW, kH, 4095, 11);
  const Int4 gain = {{4096, 5120, 3000, 7000}};
  // These offsets have 3 fractional bits, so 16384 adds 2048. The negative one reaches the lower
  // clamp: raw 10 in channel 2 gives 234 - 800 = -566, which ends as 0.
  const Int4 black = {{16384, 100, -800, 0}};
  ze_image_handle_t wb = Image16(kW, kH), dn = Image16(kW2, kH2);
  ze_kernel_handle_t k = K("downscale_short");
  Args(k, Buffer(raw.data), wb, dn, gain, black, int32_t{kW}, int32_t{kStride});
  Launch(k, Groups(kW, 32), Groups(kH, 8));
  // The expected white-balanced pixel. Gain 4096 multiplies by 4 in the output scale: raw 100 in
  // channel 0 gives 3200 + 16384 = 19584, then 2448, which is 2048 + 400.
  auto WB = [&](int x, int y) {
    const int c = Channel(y, x);
    return Lim((((int64_t{raw.At(x, y)} * gain.v[c] + 64) >> 7) + black.v[c] + 4) >> 3, 0, 32767);
  };
  const auto got_wb = Download<uint16_t>(wb, kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) ASSERT_EQ(got_wb[y * kW + x], WB(x, y)) << x << "," << y;
  }
  const auto got_dn = Download<uint16_t>(dn, kW2 * kH2);
  for (int r = 0; r < kH2; ++r) {
    for (int c = 0; c < kW2; ++c) {
      // The positions are those of Raw::Half, but the mean is taken over values already
      // white-balanced, rounded and clamped. Averaging the raw pixels first would round
      // differently and miss the clamp.
      const int y = 4 * (r / 2) + (r & 1), x = 4 * (c / 2) + (c & 1);
      const int ya = SameChannel(y, kH), yb = SameChannel(y + 2, kH);
      const int xa = SameChannel(x, kW), xb = SameChannel(x + 2, kW);
      ASSERT_EQ(got_dn[r * kW2 + c], (WB(xa, ya) + WB(xb, ya) + WB(xa, yb) + WB(xb, yb) + 2) >> 2)
          << c << "," << r;
    }
  }
}

class DownscaleLongTest : public DolLiteKernelsTest, public ::testing::WithParamInterface<int> {};

TEST_P(DownscaleLongTest, NormalisesHalvesAndSumsTheLuma) {
  const int shift = GetParam();
  const Raw raw = RandomRaw(kW, kH, 4095, 12);
  // Together with the biases, channels 1 and 3 reach both clamps. In channel 1 a raw value below
  // 2000 ends as 0; in channel 3 the bias alone is 65536 after the last shift, so every pixel is
  // 32767.
  const Int4 slope = {{1024, 256, 3000, 131071}};
  const Int4 bias = {{16384, -4000, 0, 524287}};
  ze_image_handle_t normed = Image16(kW, kH), dn = Image16(kW2, kH2), luma = Image16(kW / 4, kH / 4),
                    normed_dn = Image16(kW2, kH2);
  ze_kernel_handle_t k = K("downscale_long");
  Args(k, Buffer(raw.data), normed, dn, luma, normed_dn, slope, bias, int32_t{shift}, int32_t{kW},
      int32_t{kStride});
  Launch(k, Groups(kW, 32), Groups(kH, 8));
  const auto got = Download<uint16_t>(normed, kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int c = Channel(y, x);
      ASSERT_EQ(got[y * kW + x], Normalise(raw.At(x, y), slope.v[c], bias.v[c])) << x << "," << y;
    }
  }
  const auto got_dn = Download<uint16_t>(dn, kW2 * kH2);
  const auto got_ndn = Download<uint16_t>(normed_dn, kW2 * kH2);
  for (int r = 0; r < kH2; ++r) {
    for (int c = 0; c < kW2; ++c) {
      const int ch = Channel(r, c);
      ASSERT_EQ(got_dn[r * kW2 + c], raw.Half(c, r)) << c << "," << r;
      // Here the raw mean is normalised once, with the channel of the half-size pixel.
      // downscale_smooth does it the other way round, normalising four pixels and then averaging,
      // so the two references are not interchangeable.
      ASSERT_EQ(got_ndn[r * kW2 + c], Normalise(raw.Half(c, r), slope.v[ch], bias.v[ch]));
    }
  }
  const auto got_luma = Download<uint16_t>(luma, (kW / 4) * (kH / 4));
  for (int r = 0; r < kH / 4; ++r) {
    for (int c = 0; c < kW / 4; ++c) {
      int sum = 0;
      // Luma adds a full 4 x 4 block across all four channels, with no channel weights. The map is
      // 17 cells wide, so raw columns 68 and 69 take no part.
      for (int i = 0; i < 16; ++i) sum += raw.At(4 * c + i % 4, 4 * r + i / 4);
      // Sixteen values of 4095 make 65520, which still fits, so the 16-bit wrap changes nothing
      // for this input; it would for deeper raw values.
      sum &= 0xFFFF;
      // A positive shift rounds to nearest: shift 4 turns 65520 into 4095, the mean. Shift 2 makes
      // 16380 of it, which the limit cuts to 4095. Zero and negative shifts take the other branch,
      // since a rounding term of 1 << -1 is undefined.
      const int v = shift > 0 ? (sum + (1 << (shift - 1))) >> shift : sum << -shift;
      ASSERT_EQ(got_luma[r * (kW / 4) + c], std::min(v, 4095)) << c << "," << r;
    }
  }
}
// The default shift, that of a 10-bit sensor, none, and a left shift.
INSTANTIATE_TEST_SUITE_P(Shifts, DownscaleLongTest, ::testing::Values(4, 2, 0, -1));

TEST_F(DolLiteKernelsTest, DownscaleSmoothNormalisesAndSumsItsFitSamples) {
  const Raw raw = RandomRaw(kW, kH, 4095, 13);
  // Short values around the pedestal, so that samples fall on both sides of it and of the
  // saturation levels.
  const std::vector<uint16_t> short_dn = Random16(kW2 * kH2, 1900, 17000, 14);
  const Int4 slope = {{1024, 900, 2000, 700}};
  const Int4 bias = {{16384, 0, -300, 900}};
  const Int4 saturation = {{16000, 9000, 32767, 5000}};
  const int pedestal = 2048;
  // The flag decides whether the kernel also writes the normalised half-size image. Everything
  // else must come out the same in both runs.
  for (const uint8_t normed_dn : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{normed_dn});
    ze_image_handle_t dn = Image16(kW2, kH2, &short_dn), normed = Image16(kW, kH),
                      ndn = Image16(kW2, kH2), scratch = Image16(ScratchWidth(), ScratchHeight());
    // A new image has undefined contents. Zeros written first let the run with flag 0 show that
    // the kernel left the image alone.
    const std::vector<uint16_t> zeros(kW2 * kH2, 0);
    Upload(ndn, zeros.data());
    ze_kernel_handle_t k = K("downscale_smooth");
    Args(k, Buffer(raw.data), dn, normed, ndn, scratch, slope, bias, saturation, int32_t{kW2},
        int32_t{kH2}, int32_t{pedestal}, normed_dn, int32_t{kStride});
    Launch(k, Groups(kW, 32), Groups(kH, 8));
    const auto got = Download<uint16_t>(normed, kW * kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int c = Channel(y, x);
        ASSERT_EQ(got[y * kW + x], Normalise(raw.At(x, y), slope.v[c], bias.v[c]));
      }
    }
    Sums want{};
    const auto got_ndn = Download<uint16_t>(ndn, kW2 * kH2);
    for (int r = 0; r < kH2; ++r) {
      for (int c = 0; c < kW2; ++c) {
        const int ch = Channel(r, c);
        const int a = raw.Half(c, r);
        const int s = short_dn[r * kW2 + c];
        const int b = static_cast<int16_t>(s - pedestal);
        // A sample counts with weight 1 when the short value lies below its channel's saturation
        // level and both values are positive, the short one after the pedestal is taken off. The
        // long value enters as the raw mean, not normalised, because the fit maps raw long values
        // to short ones.
        if (s < saturation.v[ch] && a > 0 && b > 0) AddSample(want, ch, 1, a, b);
        const int y = 4 * (r / 2) + (r & 1), x = 4 * (c / 2) + (c & 1);
        // All four pixels share the channel of the half-size pixel, since the offsets are even, so
        // one slope and bias serve them. Coordinates past the edge are folded back inside At().
        auto n = [&](int xx, int yy) { return Normalise(raw.At(xx, yy), slope.v[ch], bias.v[ch]); };
        const int v = (n(x, y) + n(x + 2, y) + n(x, y + 2) + n(x + 2, y + 2) + 2) >> 2;
        ASSERT_EQ(got_ndn[r * kW2 + c], normed_dn != 0 ? v : 0) << c << "," << r;
      }
    }
    // Channel 3 has the lowest saturation level, 5000, and the fewest half-size pixels, 17 x 9 =
    // 153. This keeps the comparison of sums from passing on next to no samples.
    ASSERT_GT(want[5][3], 10u) << "every channel must have samples";
    EXPECT_EQ(Accumulate(scratch), want);
  }
}

// The flags go to the kernel as they are. Weights are refined only when estimate and steady are
// set and first_frame is not; smooth_for_distance changes the image the distance is measured
// against, not the fit samples.
struct DistCase {
  const char* name;
  int first_frame, steady, estimate, smooth_for_distance;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const DistCase& c, std::ostream* os) { *os << c.name; }
class CalcDistTest : public DolLiteKernelsTest, public ::testing::WithParamInterface<DistCase> {};

TEST_P(CalcDistTest, DistanceOfEachQuadAndWeightedFitSamples) {
  const DistCase& p = GetParam();
  const int pedestal = 2048, high = 3072, low = 256;
  const std::vector<uint16_t> long_dn = Random16(kW2 * kH2, 0, 4095, 21);
  std::vector<uint16_t> short_dn(kW2 * kH2), normed(kW2 * kH2);
  std::mt19937 rng(22);
  for (int i = 0; i < kW2 * kH2; ++i) {
    // Short values of about a quarter of the long ones over the pedestal, with a spread that
    // gives every refined weight from 8 down to 0.
    short_dn[i] = static_cast<uint16_t>(std::max<int>(0, pedestal + long_dn[i] / 4 +
                                                             static_cast<int>(rng() % 40) - 10));
    // Normalised values within half of the short one's either way.
    const int b = short_dn[i] - pedestal;
    // The draw of 0 to 100 becomes -50 to 50 percent of b: with b = 400 the value lies between
    // 2248 and 2648.
    normed[i] = static_cast<uint16_t>(pedestal + b + b * (static_cast<int>(rng() % 101) - 50) / 100);
  }
  const std::vector<uint16_t> smooth_dn = Random16(kW2 * kH2, 2000, 3000, 23);
  ze_image_handle_t n_img = Image16(kW2, kH2, &normed), l_img = Image16(kW2, kH2, &long_dn),
                    s_img = Image16(kW2, kH2, &short_dn), m_img = Image16(kW2, kH2, &smooth_dn),
                    dist = Image16(kDw, kDh), scratch = Image16(ScratchWidth(), ScratchHeight());
  ze_kernel_handle_t k = K("calc_dist");
  Args(k, n_img, l_img, s_img, m_img, dist, scratch, int32_t{high}, int32_t{low}, int32_t{kW2},
      int32_t{kH2}, int32_t{p.first_frame}, int32_t{p.steady}, int32_t{pedestal},
      int32_t{p.estimate}, static_cast<uint8_t>(p.smooth_for_distance));
  Launch(k, Groups(kW2, 16), Groups(kH2, 4));
  // Only the distance uses this choice; the fit samples below always come from short_dn.
  const std::vector<uint16_t>& ref = p.smooth_for_distance != 0 ? smooth_dn : short_dn;
  auto at = [&](const std::vector<uint16_t>& v, int x, int y) {
    return int{v[Edge(y, kH2) * kW2 + Edge(x, kW2)]};
  };
  const auto got = Download<uint16_t>(dist, kDw * kDh);
  for (int r = 0; r < kDh; ++r) {
    for (int c = 0; c < kDw; ++c) {
      int sum = 0;
      for (int q = 0; q < 4; ++q) {
        const int x = 2 * c + (q & 1), y = 2 * r + (q >> 1);
        // The distance is the sum, not the mean, of the absolute differences over a 2 x 2 quad,
        // one pixel per channel, cut at 4095.
        sum += std::abs(at(normed, x, y) - at(ref, x, y));
      }
      ASSERT_EQ(got[r * kDw + c], std::min(sum, 4095)) << c << "," << r;
    }
  }
  Sums want{};
  std::array<int, 9> weights{};
  // The fit runs over the whole 35 x 19 image, including the last column and row that have no
  // distance cell.
  for (int y = 0; y < kH2; ++y) {
    for (int x = 0; x < kW2; ++x) {
      const int l = at(long_dn, x, y);
      const int b = static_cast<int16_t>(at(short_dn, x, y) - pedestal);
      const int n = static_cast<int16_t>(at(normed, x, y) - pedestal);
      // Both level limits are exclusive: a long value of exactly 256 or 3072 gives no sample.
      int w = p.estimate != 0 && l < high && l > low && b > 0 ? 1 : 0;
      if (w != 0 && p.first_frame == 0 && p.steady != 0) {
        // The step is a power of two between an eighth and a quarter of b, so the weight follows
        // the relative error. For b = 400 (9 bits) it is 64: n = 300 is one step away and weighs
        // 4, while n = 250 has only 8 bits and weighs 0. A negative n has length 32 and is dropped
        // as well.
        const int k_bits = std::max(BitLength(b) - 3, 0);
        const int steps = std::min(std::abs(b - n), 65535) >> k_bits;
        w = BitLength(b) != BitLength(n) ? 0 : (steps >= 4 ? 0 : 8 >> steps);
      }
      ++weights[w];
      // Rejected pixels arrive here with w = 0 and add nothing, which also keeps a negative b out
      // of the unsigned sums.
      AddSample(want, Channel(y, x), w, l, b);
    }
  }
  if (p.estimate == 0) {
    EXPECT_EQ(want[5], (std::array<uint64_t, 4>{})) << "no sample weighs without estimation";
  } else if (p.first_frame == 0 && p.steady != 0) {
    // Makes sure the random input really produced each possible weight; without this a wrong
    // weight could go unnoticed.
    for (int w : {0, 1, 2, 4, 8}) EXPECT_GT(weights[w], 0) << "weight " << w;
  }
  EXPECT_EQ(Accumulate(scratch), want);
}
INSTANTIATE_TEST_SUITE_P(
    Frames, CalcDistTest,
    ::testing::Values(DistCase{"first_frame", 1, 1, 1, 0}, DistCase{"not_steady", 0, 0, 1, 0},
                      DistCase{"steady_refines", 0, 1, 1, 0}, DistCase{"no_estimate", 0, 1, 0, 0},
                      DistCase{"smooth_for_distance", 1, 0, 1, 1}));

TEST_F(DolLiteKernelsTest, DistExpBinsMarksScalesAndVotes) {
  std::vector<uint16_t> luma = Random16(kDw * kDh, 0, 4095, 31);
  // These four values sit on either side of the valid range, 4 to 4091 inclusive. They lie in the
  // first row, inside the voting area, so luma alone decides their marks, which are checked again
  // by hand at the end.
  luma[0] = 3;
  luma[1] = 4;
  luma[2] = 4091;
  luma[3] = 4092;
  const std::vector<uint16_t> distance = Random16(kDw * kDh, 0, 5000, 32);
  Int32x32 reciprocal, offsets, shifts;
  std::mt19937 rng(33);
  for (int i = 0; i < 32; ++i) {
    // The factors have 12 fractional bits, so they stay below 1.0 (4096). The shifts run from -2
    // to 7 and cover both directions.
    reciprocal.v[i] = static_cast<int32_t>(rng() % 4096);
    offsets.v[i] = static_cast<int32_t>(rng() % 1024);
    shifts.v[i] = static_cast<int32_t>(rng() % 10) - 2;
  }
  // A width and height below the map's, so that the last columns and rows never vote.
  const int width = kDw - 2, height = kDh - 1;
  ze_image_handle_t d_img = Image16(kDw, kDh, &distance), l_img = Image16(kDw, kDh, &luma),
                    bins = Image8(kDw, kDh), valid = Image8(kDw, kDh);
  auto* histogram = Buffer(std::vector<uint32_t>(512, 0));
  ze_kernel_handle_t k = K("dist_exp_apu");
  // d_img is read and then overwritten with the scaled distance, so the reference has to work from
  // the host's own copy.
  Args(k, d_img, l_img, bins, valid, reciprocal, offsets, shifts, histogram, int32_t{width},
      int32_t{height});
  Launch(k, Groups(kDw, 16), Groups(kDh, 4));
  const auto got_d = Download<uint16_t>(d_img, kDw * kDh);
  const auto got_b = Download<uint8_t>(bins, kDw * kDh);
  const auto got_v = Download<uint8_t>(valid, kDw * kDh);
  std::vector<uint32_t> want(512, 0);
  for (int y = 0; y < kDh; ++y) {
    for (int x = 0; x < kDw; ++x) {
      const int i = y * kDw + x;
      // A bin spans 128 luma values: 4095 >> 7 = 31, the last one.
      const int bin = std::min(luma[i] >> 7, 31);
      const bool ok = luma[i] >= 4 && luma[i] <= 4091 && x < width && y < height;
      ASSERT_EQ(got_b[i], bin);
      ASSERT_EQ(got_v[i], ok ? 1 : 0) << x << "," << y;
      // Scaling applies to pixels outside the voting area too. Factor 2048 halves: distance 1000
      // gives 500.
      ASSERT_EQ(got_d[i], std::min<int64_t>((int64_t{reciprocal.v[bin]} * distance[i] + 2048) >> 12, 4095));
      if (!ok) continue;
      // The vote uses the distance before scaling, limited to 4095. With offset 200 and shift 4,
      // distance 300 gives (100 + 8) >> 4 = 6, so the count goes to entry bin * 16 + 6. Results
      // outside 0 to 15 are counted in the end entries.
      int e = std::min<int>(distance[i], 4095) - offsets.v[bin];
      const int s = shifts.v[bin];
      e = s > 0 ? (e + (1 << (s - 1))) >> s : e * (1 << -s);
      ++want[bin * 16 + std::clamp(e, 0, 15)];
    }
  }
  EXPECT_EQ(got_v[0], 0);
  EXPECT_EQ(got_v[1], 1);
  EXPECT_EQ(got_v[2], 1);
  EXPECT_EQ(got_v[3], 0);
  EXPECT_EQ(std::vector<uint32_t>(histogram, histogram + 512), want);
}

TEST_F(DolLiteKernelsTest, DistNormDeghostSmoothsAndMapsToTheMask) {
  const std::vector<uint16_t> distance = Random16(kDw * kDh, 0, 4095, 41);
  // Bias -5 keeps the mask closed everywhere, as a smoothed distance is never negative. Bias 3000
  // lies above typical smoothed values, so the mask opens.
  for (const auto& [bias, coeff] : {std::pair{108, 28}, std::pair{3000, 5}, std::pair{-5, 28}}) {
    SCOPED_TRACE(bias);
    ze_image_handle_t d_img = Image16(kDw, kDh, &distance), normed = Image16(kDw, kDh),
                      ghost = Image8(kDw, kDh);
    ze_kernel_handle_t k = K("dist_norm_deghost");
    Args(k, d_img, normed, ghost, int32_t{bias}, int32_t{coeff});
    Launch(k, Groups(kDw, 16), Groups(kDh, 6));
    const auto got_n = Download<uint16_t>(normed, kDw * kDh);
    const auto got_g = Download<uint8_t>(ghost, kDw * kDh);
    int open = 0;
    for (int y = 0; y < kDh; ++y) {
      for (int x = 0; x < kDw; ++x) {
        int s = 0;
        for (int i = 0; i < 9; ++i) s += distance[Edge(y + i / 3 - 1, kDh) * kDw + Edge(x + i % 3 - 1, kDw)];
        // Nine neighbours are divided by 8, not 9, so a flat area of 800 becomes 900. The border
        // repeats its nearest pixel.
        const int n = std::min((s + 4) >> 3, 4095);
        ASSERT_EQ(got_n[y * kDw + x], n) << x << "," << y;
        // The mask falls as the distance grows. With bias 108 and factor 28 it is 128 up to a
        // distance of 71, 28 at 100 and 0 from 108 on.
        const int g = std::clamp(((bias - n) * coeff + 4) >> 3, 0, 128);
        ASSERT_EQ(got_g[y * kDw + x], g) << x << "," << y;
        open += g > 0;
      }
    }
    if (bias == 3000) {
      EXPECT_GT(open, 0);
    }
  }
}

struct BlendCase {
  const char* name;
  int coeff, bias, max_use_long, min_use_long, denoise;
};
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }
class GenBlendTest : public DolLiteKernelsTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(GenBlendTest, WeightsFollowSaturationAndDeghosting) {
  const BlendCase& p = GetParam();
  const std::vector<uint16_t> short_dn = Random16(kW2 * kH2, 1500, 20000, 51);
  const std::vector<uint16_t> long_dn = Random16(kW2 * kH2, 0, 4095, 52);
  std::vector<uint8_t> deghost(kDw * kDh);
  std::mt19937 rng(53);
  // Modulo 129 includes 128, the fully open mask value.
  for (uint8_t& d : deghost) d = static_cast<uint8_t>(rng() % 129);
  const Int4 sat_weight = {{102, 20, 255, 0}};
  const Int4 sat_level = {{16000, 9000, 2048, 16383}};
  ze_image_handle_t s_img = Image16(kW2, kH2, &short_dn), l_img = Image16(kW2, kH2, &long_dn),
                    g_img = Image8(kDw, kDh, &deghost), sw = Image8(kDw, kDh),
                    lw = Image8(kDw, kDh);
  ze_kernel_handle_t k = K("gen_blend");
  Args(k, s_img, l_img, g_img, sw, lw, sat_weight, sat_level, int32_t{p.coeff}, int32_t{p.bias},
      int32_t{p.max_use_long}, int32_t{p.min_use_long}, int32_t{p.denoise});
  Launch(k, Groups(kDw, 16), Groups(kDh, 4));
  const auto got_s = Download<uint8_t>(sw, kDw * kDh);
  const auto got_l = Download<uint8_t>(lw, kDw * kDh);
  auto at = [&](const std::vector<uint16_t>& v, int x, int y) {
    return int{v[Edge(y, kH2) * kW2 + Edge(x, kW2)]};
  };
  for (int y = 0; y < kDh; ++y) {
    for (int x = 0; x < kDw; ++x) {
      const int d = deghost[y * kDw + x];
      int l_max = 0, t = 0;
      for (int q = 0; q < 4; ++q) {
        const int xx = 2 * x + (q & 1), yy = 2 * y + (q >> 1);
        // The brightest of the four long pixels decides, so one clipped channel is enough to lower
        // the long weight of the whole cell.
        l_max = std::max(l_max, at(long_dn, xx, yy));
        const int c = Channel(yy, xx);
        // Terms may be negative here and are clamped only after averaging, so a channel far below
        // its level can cancel one above it. Channel 3 has weight 0 and adds nothing.
        t += (sat_weight.v[c] * (at(short_dn, xx, yy) - sat_level.v[c]) + 128) >> 8;
      }
      // With factor 64 and bias 2048 the saturation is 0 up to about 2048, 64 at 2304 and 128 from
      // 2560. At 2304 with an open mask (128) the long weight becomes 64.
      const int long_sat = std::clamp((p.coeff * (l_max - p.bias) + 128) >> 8, 0, 128);
      int l = ((128 - long_sat) * d + 64) >> 7;
      // The lower limit applies even where the mask is closed: with min_use_long 30 a cell with d
      // = 0 still gets 30.
      l = std::min(std::max(l, p.min_use_long), p.max_use_long);
      const int short_sat = std::clamp((t + 2) >> 2, 0, 128);
      const int m = std::min(d, short_sat);
      // The denoise setting moves q between 128 (setting 0) and m (setting 128); at 64, m = 0
      // gives 64. As q is at most 128, the two weights together never exceed 128.
      const int q = (((m - 128) * p.denoise + 64) >> 7) + 128;
      const int s = std::clamp(((128 - l) * q + 64) >> 7, 0, 128);
      ASSERT_EQ(got_l[y * kDw + x], l) << x << "," << y;
      ASSERT_EQ(got_s[y * kDw + x], s) << x << "," << y;
      if (p.denoise == 0) {
        ASSERT_EQ(s, 128 - l);
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Settings, GenBlendTest,
                         ::testing::Values(BlendCase{"defaults", 64, 2048, 128, 0, 128},
                                           BlendCase{"no_denoise", 64, 2048, 128, 0, 0},
                                           BlendCase{"bounded_long", 200, 1000, 90, 30, 64}));

struct FinalCase {
  const char* name;
  int width, height;
  bool smooth_valid;
};
void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.name; }
class FinalBlendTest : public DolLiteKernelsTest, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(FinalBlendTest, BlendsAroundTheSmoothedShortImage) {
  const FinalCase& p = GetParam();
  const int w = p.width, h = p.height, ww = w / 4, wh = h / 4;
  const std::vector<uint16_t> wb = Random16(w * h, 0, 32767, 61);
  const std::vector<uint16_t> smooth = Random16(w * h, 0, 32767, 62);
  const std::vector<uint16_t> normed = Random16(w * h, 0, 32767, 63);
  std::vector<uint8_t> sw(ww * wh), lw(ww * wh);
  std::mt19937 rng(64);
  for (int i = 0; i < ww * wh; ++i) {
    lw[i] = static_cast<uint8_t>(rng() % 129);
    // Keeps the sum of both weights at 128 or less, as gen_blend produces them.
    sw[i] = static_cast<uint8_t>(rng() % (129 - lw[i]));
  }
  const int stride = w + 6;
  // The marker value fills the frame, the 6 padding columns of each row and 64 elements after the
  // last row, so a stray write shows up unless it happens to write the same value.
  std::vector<uint16_t> out_init(stride * h + 64, 0xABCD);
  uint16_t* out = Buffer(out_init);
  ze_image_handle_t s_img = Image16(w, h, &wb), m_img = Image16(w, h, &smooth),
                    n_img = Image16(w, h, &normed), sw_img = Image8(ww, wh, &sw),
                    lw_img = Image8(ww, wh, &lw);
  // The rows in the last tile row plus 2: 38 rows give 6 + 2 = 8. A height that divides evenly
  // counts a full 8, so 48 rows give 10.
  const int last_rows = (h % 8 == 0 ? 8 : h % 8) + 2;
  ze_kernel_handle_t k = K("final_blend");
  // The same smooth_valid goes to the kernel and to the reference. The smooth image is bound in
  // either case.
  Args(k, s_img, m_img, n_img, sw_img, lw_img, out, int32_t{last_rows}, int32_t{0},
      static_cast<uint8_t>(p.smooth_valid), int32_t{w}, int32_t{stride});
  const uint32_t gx = Groups(w, 32), gy = Groups(h, 8);
  Launch(k, gx, gy);
  FinalBlendInputs inputs;
  inputs.width = w;
  inputs.height = h;
  inputs.short_wb = &wb;
  inputs.smooth = &smooth;
  inputs.normed_long = &normed;
  inputs.short_weight = &sw;
  inputs.long_weight = &lw;
  inputs.smooth_valid = p.smooth_valid;
  const std::vector<uint16_t> want = FinalBlendReference(inputs);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * stride + x], want[y * w + x]) << x << "," << y;
  }
  // Nothing lands in the padding of a row or below the frame.
  for (int y = 0; y < h; ++y) {
    // In the 24-column case a full 32-column write would pass the 6 padding columns and run into
    // the next row, so the frame comparison above guards this as well.
    for (int x = w; x < stride; ++x) ASSERT_EQ(out[y * stride + x], 0xABCD) << x << "," << y;
  }
  for (int i = stride * h; i < stride * h + 64; ++i) ASSERT_EQ(out[i], 0xABCD) << i;
}
INSTANTIATE_TEST_SUITE_P(
    Frames, FinalBlendTest,
    ::testing::Values(FinalCase{"smoothed_in_kernel", kW, kH, false},
                      FinalCase{"smooth_image", kW, kH, true},
                      FinalCase{"rows_of_whole_tiles", 64, 48, false},
                      // Narrower than one tile: the tile starts at column 0 and stays inside.
                      FinalCase{"narrower_than_a_tile", 24, 20, false}));

}  // namespace
}  // namespace varkon::testing
