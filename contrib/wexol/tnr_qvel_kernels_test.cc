// The noise-reduction kernels on the CPU Level Zero driver against per-pixel references of
// their integer formulas, on odd sizes whose last tiles stick out of the images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/testing/program_kernel_test.h"
#include "varkon_program_tnr_qvel_module.h"

namespace varkon::testing {
namespace {

// Rounds up so that a partly filled last tile still gets a group: 17 outputs in tiles of 4 take 5
// groups, which cover 20.
uint32_t Groups(int size, int tile) { return static_cast<uint32_t>((size + tile - 1) / tile); }
// Adds half the divisor before an arithmetic shift, so halves round toward positive infinity: with
// n = 1, 3 gives 2 and -3 gives -1. An n of 0 or less returns x unchanged. The 64-bit argument
// leaves room for products that would overflow an int.
int RoundShift(int64_t x, int n) {
  return static_cast<int>(n > 0 ? (x + (int64_t{1} << (n - 1))) >> n : x);
}
int Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int>(std::min(std::max(v, lo), hi));
}

// A reference image: integers, `channels` per pixel; reads outside take the nearest edge.
struct Plane {
  int w = 0, h = 0, channels = 1;
  std::vector<int> v;
  Plane() = default;
  // Samples start at 0, so a plane built from its size alone also serves as the blank content of
  // an output image.
  Plane(int width, int height, int c = 1)
      : w(width), h(height), channels(c), v(width * height * c) {}
  // Clamps both coordinates, which lets the reference loops run past the borders without checks of
  // their own. The channel is not clamped.
  int At(int x, int y, int c = 0) const {
    return v[(Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)) * channels + c];
  }
  // Unlike At, this does no clamping; x, y and c must lie inside the plane.
  int& operator()(int x, int y, int c = 0) { return v[(y * w + x) * channels + c]; }
};

// Both bounds are included. The fixed seed makes a run repeatable, but the standard leaves the
// distribution's algorithm to the library, so expected values are computed from the plane and not
// stored as constants.
Plane Random(int w, int h, int lo, int hi, uint32_t seed, int channels = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  Plane p(w, h, channels);
  for (int& x : p.v) x = dist(rng);
  return p;
}

enum class Kind { k8, k16, k32 };

// Each test uploads planes with Img or Nv12, binds them with Args, launches enough groups to cover
// the output, and compares what Read returns with a plane computed on the host by the same integer
// steps. Rounding and clamping must match at every intermediate step, since the comparison is
// exact.
class TnrKernelsTest : public ProgramKernelTest {
 protected:
  ze_kernel_handle_t K(const char* name) {
    return ProgramKernel(varkon_program_tnr_qvel_module, varkon_program_tnr_qvel_module_size, name);
  }

  // Packs the samples row after row without padding. Narrow kinds keep only the low bits, so a
  // negative value survives only as k32 and a k16 sample must stay within 0 to 65535.
  static std::vector<uint8_t> Bytes(const Plane& p, Kind kind) {
    const size_t size = kind == Kind::k8 ? 1 : kind == Kind::k16 ? 2 : 4;
    std::vector<uint8_t> bytes(p.v.size() * size);
    for (size_t i = 0; i < p.v.size(); ++i) {
      if (kind == Kind::k8) bytes[i] = static_cast<uint8_t>(p.v[i]);
      if (kind == Kind::k16) {
        const auto value = static_cast<uint16_t>(p.v[i]);
        memcpy(&bytes[i * 2], &value, 2);
      }
      if (kind == Kind::k32) memcpy(&bytes[i * 4], &p.v[i], 4);
    }
    return bytes;
  }

  // An image holding the plane; one of two channels is an interleaved 8-bit pair.
  ze_image_handle_t Img(const Plane& p, Kind kind) {
    ze_image_format_layout_t layout = ZE_IMAGE_FORMAT_LAYOUT_8;
    ze_image_format_type_t type = ZE_IMAGE_FORMAT_TYPE_UINT;
    // The two-channel layout is chosen first and the wider kinds overwrite it, so an interleaved
    // pair is possible with k8 only.
    if (p.channels == 2) layout = ZE_IMAGE_FORMAT_LAYOUT_8_8;
    if (kind == Kind::k16) layout = ZE_IMAGE_FORMAT_LAYOUT_16;
    if (kind == Kind::k32) {
      layout = ZE_IMAGE_FORMAT_LAYOUT_32;
      type = ZE_IMAGE_FORMAT_TYPE_SINT;
    }
    ze_image_handle_t image = Image(ImageDesc(layout, type, p.w, p.h));
    const std::vector<uint8_t> bytes = Bytes(p, kind);
    // A null region means the whole image, which fits the unpadded bytes. The source is a local
    // vector, so the copy has to be finished before this function returns.
    EXPECT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, bytes.data(),
                                                           nullptr, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    return image;
  }
  // The size, kind and channel count must be those of the image or plane view, because the buffer
  // is sized from them and not from the image.
  Plane Read(ze_image_handle_t image, int w, int h, Kind kind, int channels = 1) {
    const size_t size = kind == Kind::k8 ? 1 : kind == Kind::k16 ? 2 : 4;
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * channels * size);
    EXPECT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(ImmediateList(), bytes.data(), image,
                                                         nullptr, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    Plane p(w, h, channels);
    for (size_t i = 0; i < p.v.size(); ++i) {
      if (kind == Kind::k8) p.v[i] = bytes[i];
      if (kind == Kind::k16) {
        // Going through an unsigned type keeps samples above 32767 positive.
        uint16_t value;
        memcpy(&value, &bytes[i * 2], 2);
        p.v[i] = value;
      }
      if (kind == Kind::k32) memcpy(&p.v[i], &bytes[i * 4], 4);
    }
    return p;
  }
  // An NV12 image of the luma plane and the interleaved chroma plane.
  ze_image_handle_t Nv12(const Plane& y, const Plane& uv) {
    ze_image_handle_t image =
        Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, y.w, y.h));
    std::vector<uint8_t> bytes = Bytes(y, Kind::k8);
    const std::vector<uint8_t> chroma = Bytes(uv, Kind::k8);
    // NV12 keeps its chroma rows directly behind the luma rows. For an even width both have the
    // same row length: 70 luma bytes against 35 pairs of 2 bytes.
    bytes.insert(bytes.end(), chroma.begin(), chroma.end());
    EXPECT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, bytes.data(),
                                                           nullptr, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    return image;
  }
};

// Stops at the first differing sample, which keeps the output short for a wholly wrong image. A
// fatal assertion leaves only this helper, so the calling test goes on to its next check.
void ExpectEqual(const Plane& got, const Plane& want, const char* what) {
  ASSERT_EQ(got.v.size(), want.v.size()) << what;
  for (int y = 0; y < want.h; ++y) {
    for (int x = 0; x < want.w; ++x) {
      for (int c = 0; c < want.channels; ++c) {
        ASSERT_EQ(got.At(x, y, c), want.At(x, y, c))
            << what << " at " << x << "," << y << " c" << c;
      }
    }
  }
}

// ---- 4x downscale ----

constexpr int kW8[8] = {1, 3, 5, 7, 7, 5, 3, 1};

// Output (ox, oy) from the source sample `src(column, row)`: eight weighted columns from
// 4 ox - 2 and eight rows from 4 oy - 2, rows combined in pairs.
template <class Src>
int Downscaled(Src src, int ox, int oy) {
  // The eight weights add up to 32, and the first shift removes only 3 bits, so rows keep two
  // extra bits of precision. The largest row value is 255 * 32 / 8 = 1020, just under the cap.
  int h[8];
  for (int k = 0; k < 8; ++k) {
    int sum = 0;
    for (int c = 0; c < 8; ++c) sum += kW8[c] * src(4 * ox - 2 + c, 4 * oy - 2 + k);
    h[k] = std::min(RoundShift(sum, 3), 1023);
  }
  // For a flat 200 each row value is 800. The outer pairs give 4 * 800 / 4 = 800 and the inner
  // ones 12 * 800 / 4 = 2400, together 6400, and the last shift returns 200. Rounding per pair is
  // part of the result; one rounding at the end could differ by one.
  int sum = 0;
  for (int j = 0; j < 4; ++j)
    sum += RoundShift(kW8[2 * j] * h[2 * j] + kW8[2 * j + 1] * h[2 * j + 1], 2);
  return std::min(RoundShift(sum, 5), 255);
}

TEST_F(TnrKernelsTest, DownscaleLumaIsTheWeightedEightByEightMean) {
  const int W = 70, H = 46;  // quarter size 17 x 11: the last tiles stick out on both axes
  const Plane y = Random(W, H, 0, 255, 1);
  const Plane uv = Random(W / 2, H / 2, 0, 255, 2, 2);
  ze_image_handle_t frame = Nv12(y, uv);
  const Plane sentinel(W / 4, H / 4);
  ze_image_handle_t ds = Img(sentinel, Kind::k8);
  ze_kernel_handle_t k = K("downscale4x_NV12Y");
  Args(k, PlaneView(frame, W, H, 0), ds);
  Launch(k, Groups(W / 4, 4), Groups(H / 4, 4));
  Plane want(W / 4, H / 4);
  for (int oy = 0; oy < want.h; ++oy) {
    for (int ox = 0; ox < want.w; ++ox) {
      // Output 0 starts at source column and row -2, so the clamp in At supplies the left and top
      // borders too.
      want(ox, oy) = Downscaled([&](int c, int r) { return y.At(c, r); }, ox, oy);
    }
  }
  ExpectEqual(Read(ds, W / 4, H / 4, Kind::k8), want, "ds_y");
  // A flat frame stays flat: the weights sum to 32 on each axis.
  const Plane flat = [&] {
    Plane p(W, H);
    std::fill(p.v.begin(), p.v.end(), 200);
    return p;
  }();
  ze_image_handle_t flat_frame = Nv12(flat, uv);
  // The same output image is used again. It still holds the result of the random frame, so a
  // launch that wrote nothing would not pass as flat.
  Args(k, PlaneView(flat_frame, W, H, 0), ds);
  Launch(k, Groups(W / 4, 4), Groups(H / 4, 4));
  const Plane got = Read(ds, W / 4, H / 4, Kind::k8);
  EXPECT_TRUE(std::all_of(got.v.begin(), got.v.end(), [](int v) { return v == 200; }));
}

struct UvCase {
  const char* name;
  int row_bytes_less;  // argument 3 below the frame width by this many bytes
  int rows_less;       // argument 4 below the chroma rows by this many rows
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const UvCase& c, std::ostream* os) { *os << c.name; }

class DownscaleUvTest : public TnrKernelsTest, public ::testing::WithParamInterface<UvCase> {};

TEST_P(DownscaleUvTest, ChromaFollowsTheEdgeRuleOfTheLastGroups) {
  const UvCase& c = GetParam();
  // 200 x 76: chroma 100 x 38 pairs, ds_u 25 x 9, so the last group column and row reach
  // past the chroma plane.
  const int W = 200, H = 76;
  const Plane y = Random(W, H, 0, 255, 3);
  const Plane uv = Random(W / 2, H / 2, 0, 255, 4, 2);
  ze_image_handle_t frame = Nv12(y, uv);
  const int dw = (W / 4) / 2, dh = (H / 4) / 2;
  ze_image_handle_t du = Img(Plane(dw, dh), Kind::k8);
  ze_image_handle_t dv = Img(Plane(dw, dh), Kind::k8);
  // The row length counts bytes while the reference counts pairs of two bytes, hence the 2 * p in
  // the comparison below.
  const int row_bytes = W - c.row_bytes_less;
  const int rows = H / 2 - c.rows_less;
  ze_kernel_handle_t k = K("downscale4x_NV12UV");
  Args(k, PlaneView(frame, W, H, 1), du, dv, int32_t{row_bytes}, int32_t{rows});
  const uint32_t gx = Groups(dw, 4), gy = Groups(dh, 4);
  Launch(k, gx, gy);
  const int last_gx = static_cast<int>(gx) - 1, last_gy = static_cast<int>(gy) - 1;
  for (int channel = 0; channel < 2; ++channel) {
    Plane want(dw, dh);
    for (int oy = 0; oy < dh; ++oy) {
      for (int ox = 0; ox < dw; ++ox) {
        // A group makes four outputs per axis from a source block that starts two pairs before its
        // own 16: output 24 is in group 6, whose block starts at pair 94.
        const int block_x = 16 * (ox / 4) - 2;
        auto src = [&](int p, int r) {
          // Pairs of the second half of the last column's block at or past the row length
          // repeat the last pair; rows of the last row's block past the rows repeat the last.
          if (ox / 4 == last_gx && p - block_x >= 16 && 2 * p >= row_bytes) p = row_bytes / 2 - 1;
          // Output row 8 is the only one in the last group row and reads rows 30 to 37. With 38
          // rows nothing changes; with 35, rows 35 to 37 all repeat row 34, although the image
          // holds other data there.
          if (oy / 4 == last_gy && r >= rows) r = rows - 1;
          return uv.At(p, r, channel);
        };
        want(ox, oy) = Downscaled(src, ox, oy);
      }
    }
    ExpectEqual(Read(channel == 0 ? du : dv, dw, dh, Kind::k8), want, channel == 0 ? "U" : "V");
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, DownscaleUvTest,
                         ::testing::Values(UvCase{"AtThePlaneEdge", 0, 0},
                                           UvCase{"InsideThePlane", 8, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- difference, mean, variance, similarity ----

struct RadialCase {
  const char* name;
  // The vertical centre comes before the horizontal one, in the order the kernel takes its
  // arguments; the cases below are filled by position.
  int32_t start, coeff, center_y, center_x, r_coeff;
};

void PrintTo(const RadialCase& c, std::ostream* os) { *os << c.name; }

class ImageDiffTest : public TnrKernelsTest, public ::testing::WithParamInterface<RadialCase> {};

TEST_P(ImageDiffTest, ColourDistanceWithRadialWeight) {
  const RadialCase& c = GetParam();
  const int w = 37, h = 21;  // chroma 18 x 10: the last column reads the edge
  const Plane y = Random(w, h, 0, 255, 5), y_ref = Random(w, h, 0, 255, 6);
  const Plane u = Random(w / 2, h / 2, 0, 255, 7), u_ref = Random(w / 2, h / 2, 0, 255, 8);
  const Plane v = Random(w / 2, h / 2, 0, 255, 9), v_ref = Random(w / 2, h / 2, 0, 255, 10);
  ze_image_handle_t out = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t k = K("ims_imagediff");
  Args(k, Img(y, Kind::k8), Img(u, Kind::k8), Img(v, Kind::k8), Img(y_ref, Kind::k8),
       Img(u_ref, Kind::k8), Img(v_ref, Kind::k8), c.start, c.coeff, c.center_y, c.center_x,
       c.r_coeff, out);
  Launch(k, Groups(w, 16), Groups(h, 16));
  // The difference wraps to a signed byte instead of saturating: 200 against 50 gives 150, which
  // becomes -106. The reference has to wrap as well to match on random input.
  auto s8 = [](int ref, int cur) { return static_cast<int>(static_cast<int8_t>(ref - cur)); };
  Plane want(w, h);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const int dy = s8(y_ref.At(px, py), y.At(px, py));
      const int du = s8(u_ref.At(px / 2, py / 2), u.At(px / 2, py / 2));
      const int dv = s8(v_ref.At(px / 2, py / 2), v.At(px / 2, py / 2));
      const int r = std::abs(dy + RoundShift(22 * dv, 4));
      const int g = std::abs(dy + RoundShift(-6 * du - 11 * dv, 4));
      const int b = std::abs(dy + RoundShift(28 * du, 4));
      // The weights add up to 64 and one bit is dropped, so equal differences of 10 in r, g and b
      // give 320. Equal differences of 64 already give 2048 and hit the limit of 2047.
      const int d = Clamp(RoundShift(19 * r + 38 * g + 7 * b, 1), 0, 2047);
      const int ry = RoundShift(int64_t{c.r_coeff} * (py - c.center_y), 8);
      const int rx = RoundShift(int64_t{c.r_coeff} * (px - c.center_x), 8);
      // This is the squared distance, so no root is taken, and the limit of 1023 bounds the
      // falloff far from the centre.
      const int radius = Clamp(int64_t{rx} * rx + int64_t{ry} * ry, 0, 1023);
      // A weight of 128 leaves the distance unchanged. In the Falloff case the pixel (36, 10) has
      // rx = 28 and a radius of 784; 744 above the start times 300, shifted by 11, is 109, which
      // leaves a weight of 19. The max keeps a strong coefficient from turning the weight
      // negative.
      const int weight =
          std::max(128 - RoundShift(int64_t{c.coeff} * std::max(radius - c.start, 0), 11), 0);
      want(px, py) = Clamp(RoundShift(int64_t{d} * weight, 7), 0, 2047);
    }
  }
  ExpectEqual(Read(out, w, h, Kind::k16), want, "drgb");
}

// Off has a zero r_coeff and coeff, so every weight stays 128 and the bare colour distance is
// tested. FullCut drives the weight to 0 away from its centre, which tests the lower clamp.
INSTANTIATE_TEST_SUITE_P(Radial, ImageDiffTest,
                         ::testing::Values(RadialCase{"Off", 0, 0, 0, 0, 0},
                                           RadialCase{"Falloff", 40, 300, 10, 18, 400},
                                           RadialCase{"FullCut", 0, 4000, 0, 0, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TnrKernelsTest, BoxFilterAndPatchVariance) {
  const int w = 37, h = 21;
  Plane ds = Random(w, h, 0, 255, 11);
  // Edge clamping makes the nine reads at the corner fall on these four pixels, so the sum is 9 *
  // 255 = 2295, which rounds to 1148 after the shift.
  ds(0, 0) = 255;  // a corner of the largest values reaches the 1148 bound
  ds(1, 0) = ds(0, 1) = ds(1, 1) = 255;
  ze_image_handle_t ds_img = Img(ds, Kind::k8);
  ze_image_handle_t mean = Img(Plane(w, h), Kind::k16);
  ze_image_handle_t var = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t box = K("ims_boxfilter");
  Args(box, ds_img, mean, int32_t{w}, int32_t{h});
  Launch(box, Groups(w, 8), Groups(h, 8));
  // Takes the mean image as input, so it has to be launched after the box filter has filled it.
  ze_kernel_handle_t pv = K("ims_patchvariance");
  Args(pv, ds_img, mean, var, int32_t{w}, int32_t{h});
  Launch(pv, Groups(w, 8), Groups(h, 8));
  Plane want_mean(w, h), want_var(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += ds.At(x + dx, y + dy);
      want_mean(x, y) = std::min(RoundShift(sum, 1), 2047);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The stored mean is 4.5 times the pixel value; 57 / 32 brings it to about 8 times, the
      // scale of the samples below. The match is not exact: 1148 becomes 2045 against 8 * 255 =
      // 2040, so a flat bright patch yields 9 * 5 = 45 and not 0.
      const int m = RoundShift(want_mean(x, y) * 57, 5);
      int sum = 0;
      // The sum is of absolute deviations, not of squares, and is not divided by the nine samples.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += std::min(std::abs(8 * ds.At(x + dx, y + dy) - m), 65535);
      want_var(x, y) = sum;
    }
  }
  EXPECT_EQ(want_mean(0, 0), 1148);
  ExpectEqual(Read(mean, w, h, Kind::k16), want_mean, "curr_y");
  ExpectEqual(Read(var, w, h, Kind::k16), want_var, "curr_y_var");
}

// Wraps the array in a struct so that a whole table can be passed to the kernel by value as one
// argument.
struct Table16 {
  int32_t v[16];
};

TEST_F(TnrKernelsTest, LogLikelihoodWritesTheSimilarityAndVotes) {
  const int w = 45, h = 19;            // 16 x 8 tiles stick out on both axes
  const int vote_w = 40, vote_h = 17;  // votes only inside these bounds
  const Plane mean = Random(w, h, 0, 1148, 12);
  const Plane var = Random(w, h, 0, 3000, 13);
  Plane diff = Random(w, h, 0, 2047, 14);
  // A vote needs a difference between an eighth of the variance and the variance itself. Pulling
  // every third pixel down to about half of it gives the histogram enough votes to compare.
  for (size_t i = 0; i < diff.v.size(); i += 3) diff.v[i] = std::min(diff.v[i], var.v[i] / 2 + 1);
  std::mt19937 rng(15);
  Table16 ml, slopes, top, offsets, shifts;
  for (int i = 0; i < 16; ++i) {
    ml.v[i] = static_cast<int32_t>(rng() % 300);
    slopes.v[i] = static_cast<int32_t>(rng() % 4096);
    top.v[i] = static_cast<int32_t>(rng() % 600) - 100;
    shifts.v[i] = static_cast<int32_t>(i % 4);  // shift 0 takes the difference as the bin
    offsets.v[i] = static_cast<int32_t>(rng() % 64);
  }
  const int bin_bits = 5;
  // Shared memory lets the host preset the bins and read them after a launch without a copy.
  auto* hist = static_cast<int32_t*>(Shared(16 * 32 * sizeof(int32_t)));
  std::vector<int32_t> want_hist(16 * 32);
  for (int i = 0; i < 16 * 32; ++i) hist[i] = want_hist[i] = i % 3;  // votes add to what is there
  ze_image_handle_t ims = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t k = K("ims_loglikelihood");
  Args(k, Img(mean, Kind::k16), Img(var, Kind::k16), Img(diff, Kind::k16), ims, hist, ml, slopes,
       top, offsets, shifts, int32_t{94}, int32_t{6}, int32_t{vote_w}, int32_t{vote_h},
       int32_t{bin_bits}, int32_t{1});
  Launch(k, Groups(w, 16), Groups(h, 8));
  Plane want(w, h);
  int votes = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int cy = mean.At(x, y), d = diff.At(x, y), vr = var.At(x, y);
      // Luma levels are 64 apart, start at 94 and round to the nearest: a mean of 300 gives (206 +
      // 32) >> 6 = 3. The clamp gathers everything outside the table in its first and last entry.
      const int i = Clamp(RoundShift(static_cast<int16_t>(cy - 94), 6), 0, 15);
      const int a = RoundShift(int64_t{slopes.v[i]} * d, 1);
      const int b = RoundShift(int64_t{top.v[i]} * 256 - a, 5);
      // The line is evaluated negated and clamped, so a larger value means less similar. With a
      // slope of 2048, a top of 0 and a difference of 10, a is 10240, b is -320 and v is 320.
      const int v = Clamp(-b, 0, 4095);
      // The lowest bit gives up precision to carry a flag, set when the difference does not exceed
      // the level's threshold. The blend stage splits the two again.
      want(x, y) = (v & ~1) | (d <= ml.v[i] ? 1 : 0);
      if (cy >= 4 && cy <= 1144 && d > 0 && d < vr && d > (vr >> 3) && x < vote_w && y < vote_h) {
        const int s = shifts.v[i];
        // Differences below the window count in bin 0 and those above it in bin 31, so no vote is
        // lost and none leaves the level's 32 bins.
        const int bin = Clamp(s > 0 ? RoundShift(d - offsets.v[i], s) : d - offsets.v[i], 0, 31);
        ++want_hist[i * 32 + bin];
        ++votes;
      }
    }
  }
  ASSERT_GT(votes, 20) << "the fixture should vote";
  ExpectEqual(Read(ims, w, h, Kind::k16), want, "ims");
  EXPECT_EQ(std::vector<int32_t>(hist, hist + 16 * 32), want_hist);
  // Without the vote flag the map is the same and the histogram stays.
  SetArg(k, 15, int32_t{0});
  Launch(k, Groups(w, 16), Groups(h, 8));
  EXPECT_EQ(std::vector<int32_t>(hist, hist + 16 * 32), want_hist);
  ExpectEqual(Read(ims, w, h, Kind::k16), want, "ims without votes");
}

// ---- blend stage ----

int MultClamp(int v, int coeff) { return Clamp((int64_t{v} * coeff + 128) >> 8, 0, 256); }

TEST_F(TnrKernelsTest, NormalizeSplitsTheFlagAndScales) {
  const int w = 37, h = 21;
  const Plane ims = Random(w, h, 0, 4095, 16);
  ze_image_handle_t normd = Img(Plane(w, h), Kind::k16);
  ze_image_handle_t flags = Img(Plane(w, h), Kind::k16);
  ze_image_handle_t w5 = Img(Plane(w, h), Kind::k16);
  const int32_t sensitivity = 39, coeff = 700;
  ze_kernel_handle_t k = K("bc_imsNormalize_multclamp0");
  Args(k, Img(ims, Kind::k16), normd, flags, sensitivity, w5, coeff);
  Launch(k, Groups(w, 16), Groups(h, 8));
  Plane want_n(w, h), want_f(w, h), want_5(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int e = ims.At(x, y) & ~1;
      // Turns the distance into a weight where 256 is fully similar. At sensitivity 39 an e of
      // 1000 gives 256 - 76 = 180, and from 3356 on the result is 0. The flag must be stripped
      // first, or it would leak into the product.
      want_n(x, y) = Clamp(256 - ((sensitivity * e + 256) >> 9), 0, 256);
      want_f(x, y) = ims.At(x, y) & 1;
      want_5(x, y) = std::min((want_n(x, y) * coeff + 128) >> 8, 256);
    }
  }
  ExpectEqual(Read(normd, w, h, Kind::k16), want_n, "IMSnormd");
  ExpectEqual(Read(flags, w, h, Kind::k16), want_f, "W1");
  ExpectEqual(Read(w5, w, h, Kind::k16), want_5, "W5");
}

// Sums a square of side 2r + 1 with edge clamping, shifts with rounding and saturates at `bits`
// bits. The shift need not divide by the area: a flat 256 gives 288 for r = 1 with shift 3, and
// 324 for r = 4 with shift 6.
Plane BoxSum(const Plane& in, int r, int shift, int bits) {
  Plane out(in.w, in.h);
  for (int y = 0; y < in.h; ++y) {
    for (int x = 0; x < in.w; ++x) {
      int sum = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) sum += in.At(x + dx, y + dy);
      out(x, y) = std::min(RoundShift(sum, shift), (1 << bits) - 1);
    }
  }
  return out;
}

TEST_F(TnrKernelsTest, BoxFiltersCountFlagsAndScaleTheSmoothedSimilarity) {
  const int w = 37, h = 23;  // 8 x 6 and 8 x 8 tiles stick out
  const Plane flags = Random(w, h, 0, 1, 17);
  const Plane normd = Random(w, h, 0, 256, 18);
  ze_image_handle_t normd_img = Img(normd, Kind::k16);
  ze_image_handle_t count = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t k3 = K("bc_boxfilter3x3");
  // The kernel takes the bit width before the shift, the reverse of BoxSum's order. Three bits
  // hold at most 7, so eight or nine flagged neighbours both read as 7.
  Args(k3, Img(flags, Kind::k16), count, int32_t{3}, int32_t{0});
  Launch(k3, Groups(w, 8), Groups(h, 6));
  ExpectEqual(Read(count, w, h, Kind::k16), BoxSum(flags, 1, 0, 3), "W2");

  ze_image_handle_t w3 = Img(Plane(w, h), Kind::k16), w6 = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t m1 = K("bc_boxfilter3x3_multclamp1");
  Args(m1, normd_img, w3, int32_t{9}, int32_t{3}, w6, int32_t{300});
  Launch(m1, Groups(w, 8), Groups(h, 6));
  const Plane want3 = BoxSum(normd, 1, 3, 9);
  Plane want6(w, h);
  // The scaling starts from the smoothed value after its saturation, as the kernel writes both
  // outputs in one pass.
  for (size_t i = 0; i < want3.v.size(); ++i) want6.v[i] = MultClamp(want3.v[i], 300);
  ExpectEqual(Read(w3, w, h, Kind::k16), want3, "W3");
  ExpectEqual(Read(w6, w, h, Kind::k16), want6, "W6");

  ze_image_handle_t w4 = Img(Plane(w, h), Kind::k16), w7 = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t m2 = K("bc_boxfilter9x9_multclamp2");
  Args(m2, normd_img, w4, int32_t{9}, int32_t{6}, w7, int32_t{1000});
  Launch(m2, Groups(w, 8), Groups(h, 8));
  const Plane want4 = BoxSum(normd, 4, 6, 9);
  Plane want7(w, h);
  for (size_t i = 0; i < want4.v.size(); ++i) want7.v[i] = MultClamp(want4.v[i], 1000);
  ExpectEqual(Read(w4, w, h, Kind::k16), want4, "W4");
  ExpectEqual(Read(w7, w, h, Kind::k16), want7, "W7");
}

TEST_F(TnrKernelsTest, RemoveHolesFillsLowPixelsInConfidentNeighbourhoods) {
  const int w = 29, h = 15;
  Plane w5 = Random(w, h, 180, 256, 19);
  for (size_t i = 0; i < w5.v.size(); i += 2) w5.v[i] = 256;  // many neighbourhoods above 5888
  // Set after the loop, because index 90 is even and the loop would have put 256 there.
  w5(3, 3) = 10;                                              // a hole
  const Plane w6 = Random(w, h, 0, 256, 20), w7 = Random(w, h, 0, 256, 21);
  ze_image_handle_t w8 = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t k = K("bc_boxfilter5x5_removeHoles");
  Args(k, Img(w5, Kind::k16), Img(w6, Kind::k16), Img(w7, Kind::k16), w8, int32_t{14}, int32_t{0});
  Launch(k, Groups(w, 8), Groups(h, 4));
  const Plane sums = BoxSum(w5, 2, 0, 14);
  Plane want(w, h);
  int filled = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int p = w5.At(x, y);
      // The limit 5888 is 23 * 256, so the 25 pixels must be nearly all at full weight. A pixel
      // already at 256 is left alone.
      if (p < 256 && sums.At(x, y) > 5888) {
        // 164 / 4096 is close to 1 / 25, which replaces the hole by its neighbourhood's mean,
        // itself included. A 10 among 24 pixels of 256 sums to 6154 and becomes 246.
        p = (164 * sums.At(x, y) + 2048) >> 12;
        ++filled;
      }
      want(x, y) = Clamp((((p * w6.At(x, y) + 128) >> 8) * w7.At(x, y) + 128) >> 8, 0, 65535);
    }
  }
  ASSERT_GT(filled, 0);
  ExpectEqual(Read(w8, w, h, Kind::k16), want, "W8");
}

TEST_F(TnrKernelsTest, StatCollectCountsFlaggedPixelsAndPutsTheRestInTheLastBin) {
  const int w = 29, h = 19, map_w = 27, map_h = 18;  // tiles and bounds both cut pixels
  const Plane flags = Random(w, h, 0, 1, 22), count = Random(w, h, 0, 9, 23);
  const Plane normd = Random(w, h, 0, 300, 24), w3 = Random(w, h, 0, 300, 25),
              w4 = Random(w, h, 0, 300, 26);
  int32_t* hist[3];
  for (int32_t*& p : hist) {
    p = static_cast<int32_t*>(Shared(64 * sizeof(int32_t)));
    std::fill(p, p + 64, 0);
  }
  ze_kernel_handle_t k = K("bc_statcollect");
  Args(k, Img(flags, Kind::k16), Img(count, Kind::k16), Img(normd, Kind::k16), Img(w3, Kind::k16),
       Img(w4, Kind::k16), hist[0], hist[1], hist[2], int32_t{map_w}, int32_t{map_h}, int32_t{0});
  const uint32_t gx = Groups(w, 8), gy = Groups(h, 8);
  Launch(k, gx, gy);
  // The first launch has the enable argument at 0 and must leave all three histograms untouched,
  // even the last bin.
  for (int32_t* p : hist) EXPECT_EQ(std::count(p, p + 64, 0), 64) << "disabled, yet counted";
  SetArg(k, 10, int32_t{1});
  Launch(k, gx, gy);
  std::vector<int32_t> want[3] = {std::vector<int32_t>(64), std::vector<int32_t>(64),
                                  std::vector<int32_t>(64)};
  const Plane* values[3] = {&normd, &w3, &w4};
  // Runs over whole tiles, not the image: 4 x 3 groups visit 32 x 24 positions, and those beyond
  // the bounds count too. Each histogram therefore sums to 768.
  for (int y = 0; y < static_cast<int>(gy) * 8; ++y) {
    for (int x = 0; x < static_cast<int>(gx) * 8; ++x) {
      const int f = flags.At(x, y), n = count.At(x, y);
      // A flagged pixel needs at least 3 flags in its neighbourhood, while an unflagged one counts
      // only from 7 on. Isolated flags are thus left out and small gaps are included.
      const bool counts = (f == 1 || n >= 7) && n >= 3 && x < map_w && y < map_h;
      for (int c = 0; c < 3; ++c) {
        const int v = values[c]->At(x, y);
        // Bins are four wide above an offset of 32: 100 gives (68 + 2) >> 2 = 17. Bin 62 collects
        // everything from 278 up, which keeps bin 63 for the rejected positions alone.
        ++want[c][counts ? std::min((std::max(v - 32, 0) + 2) >> 2, 62) : 63];
      }
    }
  }
  for (int c = 0; c < 3; ++c) EXPECT_EQ(std::vector<int32_t>(hist[c], hist[c] + 64), want[c]) << c;
}

TEST_F(TnrKernelsTest, MinFilterAndRecursiveSimilarity) {
  const int w = 29, h = 15;
  const Plane w8 = Random(w, h, 0, 1500, 27);
  ze_image_handle_t w9 = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t mn = K("bc_minfilter7x7");
  Args(mn, Img(w8, Kind::k16), w9, int32_t{9});
  Launch(mn, Groups(w, 8), Groups(h, 2));
  Plane want9(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Starting at 511 rather than at a sample limits the result to the 9 bits passed to the
      // kernel; the inputs go up to 1500 to reach that limit.
      int m = 511;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) m = std::min(m, w8.At(x + dx, y + dy));
      want9(x, y) = m;
    }
  }
  ExpectEqual(Read(w9, w, h, Kind::k16), want9, "W9");

  const Plane prev = Random(w, h, 0, 255, 28);
  const int32_t gain = 200;
  // Runs the first-frame path and the recursive one on the same filtered image, with fresh outputs
  // each time so that the second pass cannot inherit the first one's result.
  for (int32_t first : {1, 0}) {
    SCOPED_TRACE(first);
    ze_image_handle_t aconf = Img(Plane(w, h), Kind::k16);
    ze_image_handle_t rs = Img(Plane(w, h), Kind::k8);
    ze_kernel_handle_t mx = K("bc_maxfilter3x3_recsim");
    Args(mx, w9, aconf, int32_t{9}, Img(prev, Kind::k8), gain, rs, first);
    Launch(mx, Groups(w, 8), Groups(h, 6));
    Plane want_a(w, h), want_rs(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int m = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) m = std::max(m, want9.At(x + dx, y + dy));
        want_a(x, y) = m;
        const int c = (m * gain + 128) >> 8;
        // On a first frame the previous map is ignored and 8 takes its place. With a maximum of
        // 511 and a gain of 200, c is 399, which gives 12 + 8 = 20; a previous value of 255 would
        // give 405 and saturate at 255.
        const int base = first != 0 ? 8 : prev.At(x, y);
        want_rs(x, y) = std::min(((c * base + 128) >> 8) + 8, 255);
      }
    }
    ExpectEqual(Read(aconf, w, h, Kind::k16), want_a, "AConf");
    ExpectEqual(Read(rs, w, h, Kind::k8), want_rs, "recursive similarity");
  }
}

TEST_F(TnrKernelsTest, ChannelAverageSumsTheConfidenceIntoThirtyTwoBits) {
  const int w = 483, h = 21;  // rows sum past 16 bits; 21 rows end inside an 8-row block
  const Plane aconf = Random(w, h, 300, 511, 29);
  ze_image_handle_t sums = Img(Plane(w, h), Kind::k32);
  auto* total = static_cast<int32_t*>(Shared(sizeof(int32_t)));
  *total = -5;
  ze_kernel_handle_t col = K("channel_average_col");
  ze_kernel_handle_t row = K("channel_average_row");
  ze_image_handle_t aconf_img = Img(aconf, Kind::k16);
  // The disabled pass comes first, while the total still holds its -5. The enabled pass must then
  // overwrite that value, since the final check expects the plain sum.
  for (int32_t enable : {0, 1}) {
    // The width is split into the part that fills blocks of 8 and the remainder: 480 and 3. The
    // row kernel gets the height the same way, as 16 and 5.
    Args(col, enable, aconf_img, sums, int32_t{w - w % 8}, int32_t{8}, int32_t{w % 8});
    Launch(col, 1, Groups(h, 8));
    // Adds up the line sums that the column kernel left in the image, so it has to follow that
    // launch.
    Args(row, enable, sums, total, int32_t{8}, int32_t{h - h % 8}, int32_t{h % 8});
    Launch(row, 1, 1);
    if (enable == 0) {
      EXPECT_EQ(*total, -5) << "disabled, yet summed";
    }
  }
  const Plane got = Read(sums, w, h, Kind::k32);
  int64_t all = 0;
  for (int y = 0; y < h; ++y) {
    int64_t line = 0;
    for (int x = 0; x < w; ++x) line += aconf.At(x, y);
    ASSERT_GT(line, 65535);
    // Only the first column is compared, as that is where each line's sum is written.
    EXPECT_EQ(got.At(0, y), line) << y;
    all += line;
  }
  EXPECT_EQ(*total, all);
}

TEST_F(TnrKernelsTest, UpscaleIsBilinearAtTwiceTheSize) {
  const int w = 19, h = 11;
  const Plane rs = Random(w, h, 0, 255, 30);
  ze_image_handle_t out = Img(Plane(2 * w, 2 * h), Kind::k16);
  ze_kernel_handle_t k = K("upscaleRS_2x");
  Args(k, Img(rs, Kind::k8), out);
  Launch(k, Groups(2 * w, 16), Groups(2 * h, 16));
  // One horizontal step with weights 3 and 1, the smaller one going to the left neighbour for even
  // X and to the right one for odd X. Halving instead of dividing by 4 keeps one extra bit for the
  // vertical step.
  auto row_pass = [&](int X, int r) {
    const int m = X / 2;
    return X % 2 == 0 ? (rs.At(m - 1, r) + 3 * rs.At(m, r) + 1) >> 1
                      : (3 * rs.At(m, r) + rs.At(m + 1, r) + 1) >> 1;
  };
  Plane want(2 * w, 2 * h);
  for (int Y = 0; Y < 2 * h; ++Y) {
    const int m = Y / 2;
    for (int X = 0; X < 2 * w; ++X) {
      // The vertical weights also add up to 4, and the shift by 3 removes the extra bit as well: a
      // flat 100 becomes 200 after the row pass and (800 + 4) >> 3 = 100 here.
      want(X, Y) = Y % 2 == 0 ? (row_pass(X, std::max(m - 1, 0)) + 3 * row_pass(X, m) + 4) >> 3
                              : (3 * row_pass(X, m) + row_pass(X, std::min(m + 1, h - 1)) + 4) >> 3;
    }
  }
  ExpectEqual(Read(out, 2 * w, 2 * h, Kind::k16), want, "W11");
}

struct WeightCase {
  const char* name;
  int32_t max_similarity;
  // Eight times the maximum similarity, held within the table's 0 to 255.
  int cap;  // the largest table index used
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class BlendWeightsTest : public TnrKernelsTest, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(BlendWeightsTest, TheTableIndexIsCappedWithoutWrapping) {
  const WeightCase& c = GetParam();
  const int w = 38, h = 22;
  const Plane rs = Random(w, h, 0, 255, 31);
  auto* table = static_cast<uint16_t*>(Shared(256 * sizeof(uint16_t)));
  // Every entry differs and none is 0, so an output pixel reveals which index was used and an
  // unwritten pixel stands out.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(1000 + i);
  ze_image_handle_t out = Img(Plane(w, h), Kind::k16);
  ze_kernel_handle_t k = K("calc_blend_weights");
  Args(k, Img(rs, Kind::k16), table, out, c.max_similarity);
  Launch(k, Groups(w, 16), Groups(h, 16));
  Plane want(w, h);
  for (size_t i = 0; i < rs.v.size(); ++i) want.v[i] = 1000 + std::min(rs.v[i], c.cap);
  ExpectEqual(Read(out, w, h, Kind::k16), want, "W12");
}

INSTANTIATE_TEST_SUITE_P(Caps, BlendWeightsTest,
                         ::testing::Values(WeightCase{"Ten", 10, 80},
                                           WeightCase{"ThirtyOne", 31, 248},
                                           // 8 x 32 = 256 no longer wraps to index 0
                                           WeightCase{"ThirtyTwo", 32, 255},
                                           WeightCase{"Forty", 40, 255},
                                           WeightCase{"Negative", -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TnrKernelsTest, BlendMixesFrameAndReferenceAndWritesBothOutputs) {
  const int W = 70, H = 46;  // 16 x 32 tiles stick out; weights at half size 35 x 23
  const Plane y = Random(W, H, 0, 255, 32), uv = Random(W / 2, H / 2, 0, 255, 33, 2);
  const Plane ry = Random(W, H, 0, 255, 34), ruv = Random(W / 2, H / 2, 0, 255, 35, 2);
  Plane weights = Random(W / 2, H / 2, 0, 1024, 36);
  // These two fixed weights pin the ends of the range. Each weight covers a 2 x 2 block of luma,
  // so the one at (1, 0) governs luma columns 2 and 3.
  weights(0, 0) = 0;
  weights(1, 0) = 1024;
  ze_image_handle_t in = Nv12(y, uv), ref = Nv12(ry, ruv);
  ze_image_handle_t out = Nv12(Plane(W, H), Plane(W / 2, H / 2, 2));
  ze_kernel_handle_t k = K("blend_yuv");
  Args(k, PlaneView(in, W, H, 0), PlaneView(in, W, H, 1), PlaneView(ref, W, H, 0),
       PlaneView(ref, W, H, 1), Img(weights, Kind::k16), PlaneView(out, W, H, 0),
       PlaneView(out, W, H, 1));
  // A group covers 16 x 32 luma pixels, or 16 rows of chroma, so the vertical group count comes
  // from half the height.
  Launch(k, Groups(W, 16), Groups(H / 2, 16));
  // Weights are in 1024ths, and the arithmetic shift also handles a reference darker than the
  // frame: at weight 512, 100 toward 201 and 201 toward 100 both give 151.
  auto mix = [](int a, int r, int wt) { return (((r - a) * wt + 512) >> 10) + a; };
  Plane want_y(W, H), want_uv(W / 2, H / 2, 2);
  for (int py = 0; py < H; ++py) {
    for (int px = 0; px < W; ++px) {
      want_y(px, py) = mix(y.At(px, py), ry.At(px, py), weights.At(px / 2, py / 2));
    }
  }
  for (int py = 0; py < H / 2; ++py) {
    for (int px = 0; px < W / 2; ++px) {
      for (int c = 0; c < 2; ++c) {
        want_uv(px, py, c) = mix(uv.At(px, py, c), ruv.At(px, py, c), weights.At(px, py));
      }
    }
  }
  EXPECT_EQ(want_y(0, 0), y.At(0, 0));   // weight 0 keeps the frame
  EXPECT_EQ(want_y(2, 0), ry.At(2, 0));  // weight 1024 takes the reference
  // The kernel writes the blend over the reference as well, so both images must hold the same
  // result. The expected planes come from the host copies ry and ruv, which the launch does not
  // change.
  for (ze_image_handle_t image : {out, ref}) {
    ExpectEqual(Read(PlaneView(image, W, H, 0), W, H, Kind::k8), want_y, "Y");
    ExpectEqual(Read(PlaneView(image, W, H, 1), W / 2, H / 2, Kind::k8, 2), want_uv, "UV");
  }
}

}  // namespace
}  // namespace varkon::testing
