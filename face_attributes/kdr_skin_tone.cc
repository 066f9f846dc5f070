/*
 * Turns a luma plane and two eye centres into a two-class probability, smoothed per track on
 * request. A run warps the face upright into a 48 x 48 image, builds its integral image, derives
 * 784 signed bytes of gradient statistics and feeds them through three fully connected layers. The
 * stages pass data on through buffers owned by the handle, so their order is fixed and one handle
 * cannot serve two runs at once. With a track id, the network's result enters a table of 32
 * histories and a trimmed mean takes its place.
 */
#include "face_attributes/kdr_skin_tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face_attributes/kdr_alloc.h"
#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_log.h"
#include "face_attributes/kdr_wrap.h"

namespace {

constexpr char kCreate[] = "kdr_skin_tone_predict_create";
constexpr int32_t NORM_W = kdr_skin_norm_size;
constexpr int32_t NORM_H = kdr_skin_norm_size;
constexpr int32_t FEAT_SIZE = kdr_skin_features;
// Marks a free history entry. Creation writes it into the whole table, because an entry left at
// zero would pass for track 0.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr int32_t kHistoryLength = 5;
constexpr int32_t kUnit = 529;  // 23 x 23: the eyes lie 23 pixels apart in the output

// Inputs and both hidden layers have one extra slot for the bias: 785 + 201 + 201 + 2 + 1 = 1190.
// kdr_skin_tone_classify cuts its work array in the same order, so a change of layout concerns
// both.
constexpr int get_feat_buflen() {
  return (FEAT_SIZE + 1) + (kdr_skin_hidden + 1) + (kdr_skin_hidden + 1) + kdr_skin_classes + 1;
}
static_assert(get_feat_buflen() == 1190);

// Descriptor weights by (row, column) distance from a quadrant's centre.
constexpr float kT[8][8] = {
    {0.9930245f, 0.9617507f, 0.903933f, 0.8228347f, 0.726149f, 0.6212635f, 0.514788f, 0.4139542f},
    {0.9617507f, 0.9323938f, 0.876341f, 0.7977181f, 0.7039837f, 0.6022997f, 0.4990745f, 0.4009174f},
    {0.903933f, 0.876341f, 0.8228347f, 0.7490122f, 0.661001f, 0.5655254f, 0.4690715f, 0.3768153f},
    {0.8228347f, 0.7977181f, 0.7490122f, 0.6824951f, 0.6022997f, 0.514788f, 0.4269877f, 0.3430085f},
    {0.726149f, 0.7039837f, 0.661001f, 0.6022997f, 0.5315277f, 0.4542989f, 0.3768153f, 0.3027039f},
    {0.6212635f, 0.6022997f, 0.5655254f, 0.514788f, 0.4542989f, 0.3886796f, 0.3223878f, 0.2589811f},
    {0.514788f, 0.4990745f, 0.4690715f, 0.4269877f, 0.3768153f, 0.3223878f, 0.2671353f, 0.2145956f},
    {0.4139542f, 0.4009174f, 0.3768153f, 0.3430085f, 0.3027039f, 0.2589811f, 0.2145956f,
     0.1725618f},
};

// The resampling filter of faces whose eyes lie further apart than the output's.
constexpr int32_t kW[5][5] = {{3, 14, 22, 14, 3},
                              {14, 61, 101, 61, 14},
                              {22, 101, 166, 101, 22},
                              {14, 61, 101, 61, 14},
                              {3, 14, 22, 14, 3}};

// A borrowed view of one byte per pixel. at() does not check its coordinates, so callers test
// inside() or clamp first.
struct Plane {
  const uint8_t* data;
  int64_t stride;
  int32_t width, height;
  int32_t at(int64_t x, int64_t y) const { return data[y * stride + x]; }
  bool inside(int64_t x, int64_t y) const { return x >= 0 && x < width && y >= 0 && y < height; }
};

// Puts the eye midpoint at column 24, row 12 and makes the eye line level. Source positions are
// counted in 1/529 pixel, which makes a step of (eye distance / 23) pixels a whole number. Eyes at
// (100, 100) and (100, 146) give a = 0 and b = -1058: one output column moves 2 pixels down the
// source, one output row 2 pixels left.
void Normalise(const Plane& p, kdr_point l, kdr_point r, uint8_t* out) {
  const int32_t a = kdr_wmul(kdr_wsub(r.x, l.x), 23);
  const int32_t b = kdr_wmul(kdr_wsub(l.y, r.y), 23);
  // Adding 1 before the shift rounds halves up: eyes at x = 60 and 107 give 168 >> 1 = 84.
  const int32_t mx = kdr_wadd(kdr_wadd(l.x, r.x), 1) >> 1;
  const int32_t my = kdr_wadd(kdr_wadd(l.y, r.y), 1) >> 1;
  const float squares =
      static_cast<float>(b) * static_cast<float>(b) + static_cast<float>(a) * static_cast<float>(a);
  // The root is 23 times the eye distance d, so n is close to d / 23 rounded up: d = 23 gives
  // trunc(1.999) = 1, d = 24 gives trunc(2.04) = 2.
  const double n = std::trunc((std::sqrt(static_cast<double>(squares)) + 264.0) / 529.0 + 0.5);
  for (int32_t row = 0; row < NORM_H; ++row) {
    for (int32_t col = 0; col < NORM_W; ++col) {
      const int32_t X =
          kdr_wadd(kdr_wadd(kdr_wmul(mx, kUnit), kdr_wmul(col - 24, a)), kdr_wmul(row - 12, b));
      const int32_t Y =
          kdr_wadd(kdr_wsub(kdr_wmul(my, kUnit), kdr_wmul(col - 24, b)), kdr_wmul(row - 12, a));
      // Stays 0 for an output pixel whose source position lies outside the image.
      int32_t value = 0;
      // Here a step covers at most about one source pixel, so interpolation is enough. Wider steps
      // would skip pixels and alias, hence the filter in the other branch.
      if (n <= 1) {
        const int32_t x = X / kUnit, y = Y / kUnit;
        const int32_t fx = X - kUnit * x, fy = Y - kUnit * y;
        if (p.inside(x, y)) {
          // As in the warp: the last column and row interpolate from the one before.
          const int64_t x0 = x == p.width - 1 && x > 0 ? x - 1 : x;
          const int64_t y0 = y == p.height - 1 && y > 0 ? y - 1 : y;
          const int64_t x1 = std::min<int64_t>(x0 + 1, p.width - 1);
          const int64_t y1 = std::min<int64_t>(y0 + 1, p.height - 1);
          const int32_t p00 = p.at(x0, y0), p10 = p.at(x1, y0), p01 = p.at(x0, y1),
                        p11 = p.at(x1, y1);
          // The two divisions truncate separately, and merging them would change results. With p00
          // = 10, p10 = 20, p01 = 30, p11 = 60 and fx = fy = 264 this gives 10 + 14 + 4 = 28, a
          // single division 29.
          value = p00 + ((p01 - p00) * fy + (p10 - p00) * fx) / kUnit +
                  kdr_wmul(kdr_wmul(p11 - p01 - p10 + p00, fx), fy) / (kUnit * kUnit);
        }
      } else {
        // The spacing of the filter taps grows with the reduction: n = 2 to 5 gives g = 1, n = 6
        // to 9 gives g = 2, a reach of 4 pixels to either side.
        const int32_t g = ((static_cast<int32_t>(n) >> 1) + 1) >> 1;
        const int32_t x = kdr_wadd(X, 264) / kUnit, y = kdr_wadd(Y, 264) / kUnit;
        if (p.inside(x, y)) {
          int32_t sum = 0, weight = 0;
          for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
              const int64_t tx = x + static_cast<int64_t>(j - 2) * g;
              const int64_t ty = y + static_cast<int64_t>(i - 2) * g;
              // Taps off the image are left out of both sums, so faces at the border are not
              // darkened. The centre tap is inside, so weight is at least 166 and the division
              // below never meets zero.
              if (!p.inside(tx, ty)) continue;
              sum += kW[i][j] * p.at(tx, ty);
              weight += kW[i][j];
            }
          }
          value = sum / weight;
        }
      }
      out[row * NORM_W + col] = static_cast<uint8_t>(value);
    }
  }
}

// Each entry includes its own row and column, which lets BoxSum add up a box of whatever size with
// four lookups. The largest possible sum, 48 x 48 x 255 = 587520, fits easily.
void Integral(const uint8_t* face, int32_t* ii) {
  for (int32_t r = 0; r < NORM_H; ++r) {
    int32_t row_sum = 0;
    for (int32_t c = 0; c < NORM_W; ++c) {
      row_sum += face[r * NORM_W + c];
      ii[r * NORM_W + c] = (r > 0 ? ii[(r - 1) * NORM_W + c] : 0) + row_sum;
    }
  }
}

// Sum of columns c0..c1 and rows r0..r1, clipped to the face.
int32_t BoxSum(const int32_t* ii, int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
  // Before the first row or column the sum is empty, hence 0. The descriptor does ask for that:
  // its windows start at 6 - 7 = -1.
  auto at = [ii](int32_t r, int32_t c) {
    if (r < 0 || c < 0) return 0;
    return ii[std::min(r, NORM_H - 1) * NORM_W + std::min(c, NORM_W - 1)];
  };
  const int32_t s = at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1);
  return std::max(s, 0);
}

// Mirrors one table into four quadrants so that the weight grows towards the cell centre. With i
// and j in 0..4, quadrant 0 reads kT[7][7] to kT[3][3] and quadrant 3 kT[0][0] to kT[4][4].
float TableWeight(int quadrant, int i, int j) {
  switch (quadrant) {
    case 0:
      return kT[7 - i][7 - j];
    case 1:
      return kT[7 - i][j];
    case 2:
      return kT[i][7 - j];
    default:
      return kT[i][j];
  }
}

float Leaky(float s) { return std::max(s, 0.0f) + 0.1f * std::min(s, 0.0f); }

// One fully connected layer over `inputs` values and a bias input of 1.
void Layer(const uint8_t* rows, int32_t units, int32_t inputs, float scale, float offset,
           const float* in, float* out, bool activate) {
  for (int32_t u = 0; u < units; ++u) {
    const uint8_t* row = rows + static_cast<int64_t>(u) * (inputs + 1);
    float s = 0.0f;
    // Runs up to k == inputs: the last byte of a row is the bias weight, and the caller must have
    // stored 1 in in[inputs]. Weights are dequantised as they are read: byte 3 with scale 0.5 and
    // offset -1 counts as 0.5.
    for (int32_t k = 0; k <= inputs; ++k)
      s += (static_cast<float>(row[k]) * scale + offset) * in[k];
    out[u] = activate ? Leaky(s) : s;
  }
}

}  // namespace

// Only the first `count` results are valid. `sequence` is the stamp of the last update, so the
// smallest one marks the track unused for longest.
struct kdr_skin_tone_predict_history {
  uint32_t track_id;
  uint32_t sequence;
  int32_t count;
  kdr_skin_tone_result results[kHistoryLength];  // newest first
};

struct kdr_skin_tone_classifier_internal_t {
  struct {
    uint32_t max_faces;
  } public_info;
  // Must not exceed kHistoryLength, the size of the results array and of the sorted copy in
  // Smooth.
  int32_t history_length;
  // How many values are dropped at either end of the sorted history. Smooth lowers it while the
  // history is short.
  int32_t trim;
  uint32_t update_sequence;
  kdr_skin_tone_predict_history* history;
  struct {
    uint8_t* normface;
    int32_t* normface_ii;
    int8_t* gf_int8;
    float* gf_float;
  } buffers;
  const kdr_skin_model* model;
};

namespace {

// impl goes last because it holds the other pointers. Creation also calls this with a partly
// filled handle.
void ReleasePredictor(kdr_skin_tone_classifier_internal_t* impl) {
  kdr_free(impl->buffers.gf_float);
  kdr_free(impl->buffers.gf_int8);
  kdr_free(impl->buffers.normface_ii);
  kdr_free(impl->buffers.normface);
  kdr_free(impl->history);
  kdr_free(impl);
}

// Stores the network's own result under its track, then overwrites *result with the trimmed mean.
// Since the history keeps unsmoothed values, earlier averages do not feed into later ones.
void Smooth(kdr_skin_tone_classifier_internal_t* impl, uint32_t track,
            kdr_skin_tone_result* result) {
  kdr_skin_tone_predict_history* h = impl->history;
  const uint32_t n = impl->public_info.max_faces;
  kdr_skin_tone_predict_history* entry = nullptr;
  for (uint32_t i = 0; i < n && entry == nullptr; ++i) {
    if (h[i].track_id == track) entry = &h[i];
  }
  if (entry == nullptr) {
    // Free entries are considered only after the whole table had no match. Otherwise a known track
    // could get a second entry and lose its history.
    for (uint32_t i = n; i-- > 0 && entry == nullptr;) {
      if (h[i].track_id == kEmpty) entry = &h[i];
    }
    if (entry == nullptr) {
      entry = &h[0];
      for (uint32_t i = 1; i < n; ++i) {
        if (h[i].sequence < entry->sequence) entry = &h[i];
      }
    }
    entry->track_id = track;
    entry->count = 0;
  }
  // Lowering a full count from 5 to 4 makes the move carry only the four newest results, so the
  // oldest drops out and nothing is written past the array.
  if (entry->count == impl->history_length) entry->count = impl->history_length - 1;
  std::memmove(entry->results + 1, entry->results, sizeof(kdr_skin_tone_result) * entry->count);
  entry->results[0] = *result;
  ++entry->count;
  entry->sequence = ++impl->update_sequence;
  const int32_t count = entry->count;
  if (count < 2) return;
  float sorted[kHistoryLength];
  for (int32_t i = 0; i < count; ++i) sorted[i] = entry->results[i].probability0;
  std::sort(sorted, sorted + count);
  // Two results give m = 0, a plain mean; three to five give m = 1, so 0.2, 0.6, 0.9 yields 0.6.
  // At least one value remains, which keeps the divisor below above zero.
  const int32_t m = 2 * impl->trim > count - 1 ? (count - 1) / 2 : impl->trim;
  float sum = 0.0f;
  for (int32_t i = m; i <= count - 1 - m; ++i) sum += sorted[i];
  const float p0 = sum / static_cast<float>(count - 2 * m);
  const float p1 = 1.0f - p0;
  result->probability0 = p0;
  result->probability1 = p1;
  result->skin_class = p1 > p0 ? 1 : 0;
}

}  // namespace

// Describes 7 x 7 cells by four quadrants of four sums over 25 windows of 4 x 4 pixels. dx is the
// right half minus the left, dy the lower minus the upper. Opposite edges cancel in the signed
// sums but not in the absolute ones, so the two together tell a slope from texture.
void kdr_skin_tone_describe(const int32_t* ii, int8_t* descriptor) {
  constexpr int32_t kOffsets[4][2] = {{-7, -7}, {-2, -7}, {-7, -2}, {-2, -2}};
  int32_t cell = 0;
  for (int32_t y = 6; y <= 42; y += 6) {
    for (int32_t x = 6; x <= 42; x += 6, ++cell) {
      float v[16];
      for (int q = 0; q < 4; ++q) {
        float sdx = 0.0f, sdy = 0.0f, sadx = 0.0f, sady = 0.0f;
        for (int i = 0; i < 5; ++i) {
          for (int j = 0; j < 5; ++j) {
            const int32_t X = x + kOffsets[q][0] + j, Y = y + kOffsets[q][1] + i;
            const int32_t dx = BoxSum(ii, X + 2, X + 3, Y, Y + 3) - BoxSum(ii, X, X + 1, Y, Y + 3);
            const int32_t dy = BoxSum(ii, X, X + 3, Y + 2, Y + 3) - BoxSum(ii, X, X + 3, Y, Y + 1);
            const float w = TableWeight(q, i, j);
            sdx += w * static_cast<float>(dx);
            sdy += w * static_cast<float>(dy);
            sadx += w * static_cast<float>(std::abs(dx));
            sady += w * static_cast<float>(std::abs(dy));
          }
        }
        v[4 * q] = sdx;
        v[4 * q + 1] = sdy;
        v[4 * q + 2] = sadx;
        v[4 * q + 3] = sady;
      }
      float squares = 0.0f;
      for (float& value : v) {
        // A difference of two boxes of eight pixels is at most 8 x 255 = 2040, and this factor,
        // about 1/2040, brings it to at most 1.
        value *= 0.0004901961f;
        squares += value * value;
      }
      // Scaling to unit length takes out the contrast of the cell. The small addend makes a flat
      // cell come out as zeros instead of dividing by zero.
      const double inverse = 1.0 / (static_cast<double>(std::sqrt(squares)) + 0.000001);
      for (int k = 0; k < 16; ++k) {
        const float scaled = static_cast<float>(v[k] * inverse) * 179.0f;
        // A unit vector's component can reach 179 here, beyond int8_t, so it is clamped before the
        // cast: 0.8 becomes 143.2, then 143, then 127.
        const float clamped = std::min(std::max(std::trunc(scaled), -128.0f), 127.0f);
        descriptor[cell * 16 + k] = static_cast<int8_t>(clamped);
      }
    }
  }
}

void kdr_skin_tone_classify(const kdr_skin_model* model, const int8_t* descriptor, float* work,
                            kdr_skin_tone_result* result) {
  float* x = work;
  float* h1 = x + FEAT_SIZE + 1;
  float* h2 = h1 + kdr_skin_hidden + 1;
  float* z = h2 + kdr_skin_hidden + 1;
  for (int32_t k = 0; k < FEAT_SIZE; ++k) {
    x[k] = static_cast<float>(descriptor[k] - model->means[k]) * 0.01f;
  }
  // The bias input. Each layer's input needs this slot set before the layer runs, as Layer reads
  // it like the other values.
  x[FEAT_SIZE] = 1.0f;
  const uint8_t* w = model->weights;
  Layer(w, kdr_skin_hidden, FEAT_SIZE, model->scale[0], model->offset[0], x, h1, true);
  h1[kdr_skin_hidden] = 1.0f;
  // The layers' weights lie back to back: 200 x 785 bytes, 200 x 201, then 2 x 201.
  w += kdr_skin_hidden * (FEAT_SIZE + 1);
  Layer(w, kdr_skin_hidden, kdr_skin_hidden, model->scale[1], model->offset[1], h1, h2, true);
  h2[kdr_skin_hidden] = 1.0f;
  w += kdr_skin_hidden * (kdr_skin_hidden + 1);
  Layer(w, kdr_skin_classes, kdr_skin_hidden, model->scale[2], model->offset[2], h2, z, false);
  // Shifted by the larger output: the same ratio, but exp() can neither overflow to
  // infinity nor underflow both terms to 0, either of which would give NaN probabilities.
  const float top = std::max(z[0], z[1]);
  const float e0 = std::exp(z[0] - top), e1 = std::exp(z[1] - top);
  result->probability0 = e0 / (e0 + e1);
  result->probability1 = e1 / (e0 + e1);
  result->skin_class = result->probability1 > result->probability0 ? 1 : 0;
}

// *handle is written only after the last allocation has succeeded, so on failure the caller's
// pointer keeps its old value. The model is borrowed and not freed with the handle.
int32_t kdr_skin_tone_predict_create_with_model(const kdr_skin_model* model,
                                                kdr_skin_tone_classifier_internal_t** handle) {
  if (handle == nullptr || model == nullptr) return kdr_err_invalid_argument;
  auto* impl = static_cast<kdr_skin_tone_classifier_internal_t*>(
      kdr_calloc(1, sizeof(kdr_skin_tone_classifier_internal_t)));
  if (impl == nullptr) {
    return kdr_log_exception(kCreate, 724, kdr_err_nomem,
                             "from impl = (kdr_skin_tone_classifier_internal_t*)kdr_calloc(1, "
                             "sizeof(kdr_skin_tone_classifier_internal_t))");
  }
  impl->public_info.max_faces = 32;
  impl->history_length = kHistoryLength;
  impl->trim = 1;
  impl->update_sequence = 0;
  impl->model = model;
  struct Step {
    void** slot;
    size_t bytes;
    int line;
    const char* detail;
  };
  const Step steps[] = {
      {reinterpret_cast<void**>(&impl->history),
       impl->public_info.max_faces * sizeof(kdr_skin_tone_predict_history), 730,
       "from impl->history = (kdr_skin_tone_predict_history*)kdr_calloc(1, "
       "impl->public_info.max_faces * sizeof(kdr_skin_tone_predict_history))"},
      {reinterpret_cast<void**>(&impl->buffers.normface), NORM_W * NORM_H, 732,
       "from impl->buffers.normface = (uint8_t*)kdr_calloc(1, NORM_W * NORM_H)"},
      {reinterpret_cast<void**>(&impl->buffers.normface_ii), sizeof(int32_t) * NORM_W * NORM_H, 733,
       "from impl->buffers.normface_ii = (int*)kdr_calloc(1, sizeof(int) * NORM_W * NORM_H)"},
      {reinterpret_cast<void**>(&impl->buffers.gf_int8), FEAT_SIZE, 734,
       "from impl->buffers.gf_int8 = (char*)kdr_calloc(1, FEAT_SIZE)"},
      {reinterpret_cast<void**>(&impl->buffers.gf_float), sizeof(float) * get_feat_buflen(), 735,
       "from impl->buffers.gf_float = (float*)kdr_calloc(1, sizeof(float) * get_feat_buflen())"},
  };
  for (const Step& step : steps) {
    *step.slot = kdr_calloc(1, step.bytes);
    if (*step.slot == nullptr) {
      ReleasePredictor(impl);
      return kdr_log_exception(kCreate, step.line, kdr_err_nomem, step.detail);
    }
  }
  for (uint32_t i = 0; i < impl->public_info.max_faces; ++i) impl->history[i].track_id = kEmpty;
  *handle = impl;
  return kdr_success;
}

int32_t kdr_skin_tone_predict_create(const kdr_config*,
                                     kdr_skin_tone_classifier_internal_t** handle) {
  return kdr_skin_tone_predict_create_with_model(&kdr_builtin_model()->skin, handle);
}

void kdr_skin_tone_predict_destroy(kdr_skin_tone_classifier_internal_t* handle) {
  if (handle != nullptr) ReleasePredictor(handle);
}

// Points into the handle: the next run overwrites the pixels and destroying the handle ends their
// life. The handle must not be null.
const uint8_t* kdr_skin_tone_normalised_face(const kdr_skin_tone_classifier_internal_t* handle) {
  return handle->buffers.normface;
}

const int8_t* kdr_skin_tone_descriptor(const kdr_skin_tone_classifier_internal_t* handle) {
  return handle->buffers.gf_int8;
}

int32_t kdr_skin_tone_predict_run(kdr_skin_tone_classifier_internal_t* impl, const kdr_image* image,
                                  const kdr_point* left_eye, const kdr_point* right_eye,
                                  const uint32_t* track_id, kdr_skin_tone_result* result) {
  if (impl == nullptr) return kdr_err_invalid_status;
  if (result == nullptr || image == nullptr || image->data == nullptr || left_eye == nullptr ||
      right_eye == nullptr) {
    return kdr_err_invalid_argument;
  }
  // Only the luma plane at the start of the data is read; chroma plays no part.
  if (image->format != kdr_format_yuv420) return kdr_err_not_supported;
  if (image->width < 1 || image->height < 1 ||
      !kdr_image_holds_rows(image, image->width, image->height)) {
    return kdr_err_invalid_argument;
  }
  // A stride of 0 or less stands for rows packed without padding.
  const Plane plane{image->data, image->stride > 0 ? image->stride : image->width, image->width,
                    image->height};
  Normalise(plane, *left_eye, *right_eye, impl->buffers.normface);
  Integral(impl->buffers.normface, impl->buffers.normface_ii);
  kdr_skin_tone_describe(impl->buffers.normface_ii, impl->buffers.gf_int8);
  // Results are built here and copied out at the end, so a failed run leaves *result as it was.
  kdr_skin_tone_result own;
  kdr_skin_tone_classify(impl->model, impl->buffers.gf_int8, impl->buffers.gf_float, &own);
  if (track_id != nullptr) Smooth(impl, *track_id, &own);
  *result = own;
  return kdr_success;
}
