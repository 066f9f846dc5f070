/*
 * Converts a byte pack to a kdr_model and back, and checks that a model's values keep the int32
 * arithmetic behind it in range. Reading fills the model with defaults, then walks the sections:
 * each gets its own bounded Reader, its length is matched exactly, and its constants and tables
 * are decoded in place. Validation comes last because some limits combine table values with
 * constants. Writing makes one capacity check and then emits the same fields in the same order. A
 * section index ties together the tags, names, counts, sizes and switch statements, so these must
 * stay in step.
 */
#include "face_attributes/kdr_model_pack.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "face_attributes/kdr_types.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'D', 'R', 'P'};
constexpr uint16_t kMajor = 1;
constexpr uint16_t kMinor = 0;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kSectionHeaderBytes = 8;

// Puts the first letter in the lowest byte, so the value equals what Reader::u32 returns for the
// same letters in a pack: "EYES" gives 0x53455945. The array-of-5 parameter turns a name of
// another length into a compile error.
constexpr uint32_t Tag(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24;
}

// Indexes the arrays below; kSections is also the count stored in the header. The helpers handle
// kSkin in their default branches, so a new section needs a case of its own there.
enum Section { kEye, kBlink, kSmile, kSkin, kSections };
constexpr uint32_t kTags[kSections] = {Tag("EYES"), Tag("BLNK"), Tag("SMLE"), Tag("SKIN")};
constexpr const char* kNames[kSections] = {"EYES", "BLNK", "SMLE", "SKIN"};
// Also the highest valid id, since ids run from 1 without gaps. An id must stay below 32 because
// the reader records it as a bit of a uint32_t.
constexpr uint32_t kConstantCounts[kSections] = {3, 2, 3, 6};

// Sizes are added up field by field as stored, not taken with sizeof, so struct padding never
// enters the format. An eye learner is 259 bytes plus a 4-byte weight; an MB-LBP learner is 516.
constexpr size_t kEyeLearnerBytes = 2 + 1 + 256;
constexpr size_t kMbLbpLearnerBytes = 4 + 2 * 256;
constexpr size_t kTableBytes[kSections] = {
    kdr_eye_learners * (kEyeLearnerBytes + 4),
    kdr_blink_learners* kMbLbpLearnerBytes,
    kdr_smile_learners* kMbLbpLearnerBytes,
    kdr_skin_features + kdr_skin_weight_bytes,
};

// Largest |per-patch classifier sum| for which ((total / 5) x 1000) stays within int32.
constexpr int64_t kMaxClassifierSum = INT32_MAX / 1000;
// Largest eye stage weight sum for which (sum of weight x score) x 1024 stays within int32.
constexpr int64_t kMaxStageWeight = INT32_MAX / (128 * 1024);

// Writes the reason if there is a buffer and returns the error code either way, so a caller can
// refuse in one return. vsnprintf cuts a long reason to why_size and still terminates it. The
// attribute makes the compiler check the arguments against the format.
int32_t Refuse(char* why, size_t why_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t Refuse(char* why, size_t why_size, const char* format, ...) {
  if (why != nullptr && why_size > 0) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, why_size, format, args);
    va_end(args);
  }
  return kdr_err_invalid_argument;
}

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// The section's constant of id `id` (1-based) as its 32 bits; floats by their bits.
uint32_t GetConstant(const kdr_model* m, int section, uint32_t id) {
  // The id is not checked here: 0 would wrap to a huge index, so callers keep it within
  // 1..kConstantCounts[section].
  switch (section) {
    case kEye:
      return static_cast<uint32_t>(m->eye.thresholds[id - 1]);
    case kBlink:
      return static_cast<uint32_t>(id == 1 ? m->blink.normaliser : m->blink.offset);
    case kSmile:
      return static_cast<uint32_t>(id == 1   ? m->smile.normaliser
                                   : id == 2 ? m->smile.offset
                                             : m->smile.span);
    default:
      return FloatBits(id <= 3 ? m->skin.scale[id - 1] : m->skin.offset[id - 4]);
  }
}

// Must map ids to the same fields as GetConstant, or a written pack would load into the wrong
// constants. Integers keep their bit pattern, so 0xFFFFFED4 stores -300; skin id 5 goes to
// offset[1].
void SetConstant(kdr_model* m, int section, uint32_t id, uint32_t bits) {
  const int32_t value = static_cast<int32_t>(bits);
  switch (section) {
    case kEye:
      m->eye.thresholds[id - 1] = value;
      break;
    case kBlink:
      (id == 1 ? m->blink.normaliser : m->blink.offset) = value;
      break;
    case kSmile:
      (id == 1 ? m->smile.normaliser : id == 2 ? m->smile.offset : m->smile.span) = value;
      break;
    default:
      (id <= 3 ? m->skin.scale[id - 1] : m->skin.offset[id - 4]) = BitsFloat(bits);
  }
}

// Cursor that assembles little-endian values from single bytes, so host byte order and alignment
// do not matter. The read methods check no bounds: the caller must first compare left() with what
// it will consume.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t u8() { return *p_++; }
  uint16_t u16() {
    const uint16_t v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    p_ += 2;
    return v;
  }
  uint32_t u32() {
    // Each byte is widened before the shift, because a byte of 128 or more shifted by 24 would not
    // fit the int it promotes to.
    const uint32_t v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
                       static_cast<uint32_t>(p_[2]) << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    return v;
  }
  // Splits off the next n bytes as a separate Reader and steps over them, so reads inside a
  // section cannot move the outer cursor. n must not exceed left().
  Reader take(size_t n) {
    Reader r(p_, n);
    p_ += n;
    return r;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Counterpart of Reader. It holds no end pointer, so the buffer size must be settled before the
// first write.
class Writer {
 public:
  explicit Writer(uint8_t* out) : p_(out) {}
  uint8_t* here() const { return p_; }
  void u8(uint8_t v) { *p_++ = v; }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }

 private:
  uint8_t* p_;
};

// Takes row before column and height before width, the order WriteMbLbp uses. The casts restore
// signs: byte 0xFF becomes -1, and the score bytes FE FF become -2.
void ReadMbLbp(Reader& r, kdr_mblbp_learner* learners, int count) {
  for (int i = 0; i < count; ++i) {
    kdr_mblbp_learner& l = learners[i];
    l.y = static_cast<int8_t>(r.u8());
    l.x = static_cast<int8_t>(r.u8());
    l.h = static_cast<int8_t>(r.u8());
    l.w = static_cast<int8_t>(r.u8());
    for (int16_t& s : l.scores) s = static_cast<int16_t>(r.u16());
  }
}

void WriteMbLbp(Writer& w, const kdr_mblbp_learner* learners, int count) {
  for (int i = 0; i < count; ++i) {
    const kdr_mblbp_learner& l = learners[i];
    for (int8_t v : {l.y, l.x, l.h, l.w}) w.u8(static_cast<uint8_t>(v));
    for (int16_t s : l.scores) w.u16(static_cast<uint16_t>(s));
  }
}

// Consumes kTableBytes[section] bytes, which the caller has already found present. Changing a
// field or array here means changing that size and WriteTables too.
void ReadTables(Reader& r, int section, kdr_model* m) {
  switch (section) {
    case kEye:
      for (kdr_eye_learner& l : m->eye.learners) {
        l.window_position = r.u16();
        l.channel = r.u8();
        for (int8_t& s : l.scores) s = static_cast<int8_t>(r.u8());
      }
      // The weights follow as one block after the last learner, not beside each learner.
      for (uint32_t& w : m->eye.weights) w = r.u32();
      break;
    case kBlink:
      ReadMbLbp(r, m->blink.learners, kdr_blink_learners);
      break;
    case kSmile:
      ReadMbLbp(r, m->smile.learners, kdr_smile_learners);
      break;
    default:
      for (int8_t& v : m->skin.means) v = static_cast<int8_t>(r.u8());
      for (uint8_t& v : m->skin.weights) v = r.u8();
  }
}

void WriteTables(Writer& w, int section, const kdr_model* m) {
  switch (section) {
    case kEye:
      for (const kdr_eye_learner& l : m->eye.learners) {
        w.u16(l.window_position);
        w.u8(l.channel);
        for (int8_t s : l.scores) w.u8(static_cast<uint8_t>(s));
      }
      for (uint32_t v : m->eye.weights) w.u32(v);
      break;
    case kBlink:
      WriteMbLbp(w, m->blink.learners, kdr_blink_learners);
      break;
    case kSmile:
      WriteMbLbp(w, m->smile.learners, kdr_smile_learners);
      break;
    default:
      for (int8_t v : m->skin.means) w.u8(static_cast<uint8_t>(v));
      for (uint8_t v : m->skin.weights) w.u8(v);
  }
}

// Size with no constant omitted: for BLNK 4 + 8 x 2 + 518064 = 518084. The reader cannot use it,
// since a pack may leave constants out.
size_t PayloadBytes(int section) { return 4 + 8 * kConstantCounts[section] + kTableBytes[section]; }

// The cells of a learner reach integral rows y .. y + 3h and columns x .. x + 3w.
int32_t ValidateMbLbp(const char* name, const kdr_mblbp_learner* learners, int count, int rows,
                      int cols, int64_t* max_sum, char* why, size_t why_size) {
  // Bounds for a sum that takes one score per learner: high adds each learner's largest score, low
  // its smallest, so no image needs to be tried.
  int64_t high = 0, low = 0;
  for (int i = 0; i < count; ++i) {
    const kdr_mblbp_learner& l = learners[i];
    // Negative h or w runs the cells back from the corner: y 24 with h -8 ends at row 0. An end
    // equal to rows or cols is accepted, as an integral image has one row and column more than its
    // patch.
    const int y_end = l.y + 3 * l.h, x_end = l.x + 3 * l.w;
    if (l.y < 0 || l.y > rows || y_end < 0 || y_end > rows || l.x < 0 || l.x > cols || x_end < 0 ||
        x_end > cols) {
      return Refuse(why, why_size,
                    "%s learner %d: cells at (%d, %d) of %d x %d (h x w) leave the %d x %d patch",
                    name, i, l.x, l.y, l.h, l.w, rows, cols);
    }
    int16_t most = l.scores[0], least = l.scores[0];
    for (int16_t s : l.scores) {
      if (s > most) most = s;
      if (s < least) least = s;
    }
    high += most;
    low += least;
  }
  // The limit is 2147483 on either side, so 1004 blink learners may average a top score of about
  // 2138. *max_sum is set only when this passes.
  if (high > kMaxClassifierSum || -low > kMaxClassifierSum) {
    return Refuse(why, why_size,
                  "%s: a patch can score from %lld to %lld, beyond +-%lld, where the int32 "
                  "rescaling overflows",
                  name, static_cast<long long>(low), static_cast<long long>(high),
                  static_cast<long long>(kMaxClassifierSum));
  }
  *max_sum = high > -low ? high : -low;
  return kdr_success;
}

}  // namespace

void kdr_model_set_neutral(kdr_model* model) {
  // Zeros alone would fail validation, which needs positive stage weight sums, normalisers and
  // smile span; the lines below supply them.
  std::memset(model, 0, sizeof *model);
  for (uint32_t& w : model->eye.weights) w = 1;
  for (int s = 0; s < kdr_eye_stages; ++s) model->eye.thresholds[s] = kdr_default_eye_thresholds[s];
  model->blink.normaliser = kdr_default_blink_normaliser;
  model->blink.offset = kdr_default_blink_offset;
  model->smile.normaliser = kdr_default_smile_normaliser;
  model->smile.offset = kdr_default_smile_offset;
  model->smile.span = kdr_default_smile_span;
  for (int l = 0; l < 3; ++l) {
    model->skin.scale[l] = kdr_default_skin_scale[l];
    model->skin.offset[l] = kdr_default_skin_offset[l];
  }
}

int32_t kdr_model_validate(const kdr_model* m, char* why, size_t why_size) {
  if (m == nullptr) return Refuse(why, why_size, "no model");
  // The stages share one flat learner array; first is the index at which stage s begins.
  int first = 0;
  for (int s = 0; s < kdr_eye_stages; ++s) {
    // Held in 64 bits so that large uint32 weights cannot wrap around to a sum that looks
    // acceptable.
    uint64_t weight = 0;
    for (int i = first; i < first + kdr_eye_stage_learners[s]; ++i) {
      const kdr_eye_learner& l = m->eye.learners[i];
      if (l.window_position >= kdr_eye_window_width * kdr_eye_window_height) {
        return Refuse(why, why_size,
                      "EYES learner %d: window position %u is outside the 32 x 24 window", i,
                      l.window_position);
      }
      if (l.channel >= kdr_eye_channels) {
        return Refuse(why, why_size, "EYES learner %d: channel %u is not 0..3", i, l.channel);
      }
      weight += m->eye.weights[i];
    }
    // The upper limit is 16383: a sum of 16384 x 128 x 1024 would be 2^31, one more than int32
    // holds.
    if (weight == 0 || weight > static_cast<uint64_t>(kMaxStageWeight)) {
      return Refuse(why, why_size,
                    "EYES stage %d: weight sum %llu is not 1..%lld (the score divides by it and "
                    "multiplies its products by 1024 in int32)",
                    s, static_cast<unsigned long long>(weight),
                    static_cast<long long>(kMaxStageWeight));
    }
    // The limits are +-2622080; one step further, 2622081 x 819 = 2147484339 no longer fits.
    const int32_t t = m->eye.thresholds[s];
    if (t > INT32_MAX / 819 || t < INT32_MIN / 819) {
      return Refuse(why, why_size, "EYES stage %d: threshold %d overflows its decay (t x 819)", s,
                    t);
    }
    first += kdr_eye_stage_learners[s];
  }
  int64_t blink_sum = 0, smile_sum = 0;
  if (const int32_t code = ValidateMbLbp("BLNK", m->blink.learners, kdr_blink_learners, 24, 24,
                                         &blink_sum, why, why_size);
      code != kdr_success) {
    return code;
  }
  if (const int32_t code = ValidateMbLbp("SMLE", m->smile.learners, kdr_smile_learners, 18, 20,
                                         &smile_sum, why, why_size);
      code != kdr_success) {
    return code;
  }
  // Must come before the divisions below: zero cannot divide, and a negative normaliser would make
  // the reach look small.
  if (m->blink.normaliser < 1 || m->smile.normaliser < 1) {
    return Refuse(why, why_size, "BLNK/SMLE: normaliser %d / %d is not positive",
                  m->blink.normaliser, m->smile.normaliser);
  }
  if (m->smile.span < 1)
    return Refuse(why, why_size, "SMLE: span %d is not positive", m->smile.span);
  // Widens before negating, since -INT32_MIN does not fit int32; it yields 2147483648 here.
  const auto magnitude = [](int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; };
  // Worst case of the raw value less the offset; magnitudes are added because the signs may
  // differ. A sum of 2147483 with normaliser 202456 and offset 460 reaches 10607 + 460 = 11067.
  const int64_t blink_reach = blink_sum * 1000 / m->blink.normaliser + magnitude(m->blink.offset);
  if (blink_reach > INT32_MAX) {
    return Refuse(why, why_size, "BLNK: raw value less offset %d overflows int32", m->blink.offset);
  }
  const int64_t smile_reach = smile_sum * 1000 / m->smile.normaliser + magnitude(m->smile.offset);
  // The further factor of 100 lowers the largest accepted reach to 21474836.
  if (smile_reach * 100 > INT32_MAX) {
    return Refuse(why, why_size, "SMLE: (raw value less offset %d) x 100 overflows int32",
                  m->smile.offset);
  }
  for (int l = 0; l < 3; ++l) {
    if (!std::isfinite(m->skin.scale[l]) || !std::isfinite(m->skin.offset[l])) {
      return Refuse(why, why_size, "SKIN layer %d: scale or offset is not finite", l + 1);
    }
  }
  return kdr_success;
}

int32_t kdr_model_pack_read(const uint8_t* data, size_t size, kdr_model* model, char* why,
                            size_t why_size) {
  if (data == nullptr || model == nullptr) return Refuse(why, why_size, "no pack or no model");
  if (size < kHeaderBytes)
    return Refuse(why, why_size, "%zu bytes are too few for a pack header", size);
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
    return Refuse(why, why_size, "not a model pack (magic)");
  Reader r(data + 4, size - 4);
  const uint16_t major = r.u16(), minor = r.u16();
  if (major != kMajor || minor != kMinor) {
    return Refuse(why, why_size, "pack version %u.%u is not %u.%u", major, minor, kMajor, kMinor);
  }
  const uint32_t count = r.u32();
  // Since unknown and repeated tags are refused below, a count of four means each section occurs
  // exactly once, in whatever order.
  if (count != kSections) {
    return Refuse(why, why_size, "%u sections, a pack has one per model (%d)", count, kSections);
  }
  // Must precede the sections, so that omitted constants keep these defaults. A refusal after this
  // point leaves the model partly filled.
  kdr_model_set_neutral(model);
  bool seen[kSections] = {};
  for (uint32_t n = 0; n < count; ++n) {
    if (r.left() < kSectionHeaderBytes)
      return Refuse(why, why_size, "section %u: header cut short", n);
    const uint32_t tag = r.u32(), bytes = r.u32();
    int section = 0;
    while (section < kSections && kTags[section] != tag) ++section;
    if (section == kSections)
      return Refuse(why, why_size, "section %u: unknown tag 0x%08x", n, tag);
    const char* name = kNames[section];
    if (seen[section]) return Refuse(why, why_size, "%s: second section of the model", name);
    seen[section] = true;
    // Has to come before take(), which does not check its argument.
    if (bytes > r.left()) {
      return Refuse(why, why_size, "%s: %u payload bytes, %zu left in the pack", name, bytes,
                    r.left());
    }
    Reader p = r.take(bytes);
    if (p.left() < 4) return Refuse(why, why_size, "%s: payload cut short", name);
    const uint32_t constants = p.u32();
    // Capping the count first also keeps 8 x constants from overflowing in the size check.
    if (constants > kConstantCounts[section]) {
      return Refuse(why, why_size, "%s: %u constants, the model has %u", name, constants,
                    kConstantCounts[section]);
    }
    // An exact match, so the pair and table reads that follow need no checks of their own. SMLE
    // with one constant needs 8 + 347268 = 347276 bytes.
    if (p.left() != 8 * static_cast<size_t>(constants) + kTableBytes[section]) {
      return Refuse(why, why_size,
                    "%s: payload holds %zu bytes after its constant count, needs %zu", name,
                    p.left(), 8 * static_cast<size_t>(constants) + kTableBytes[section]);
    }
    // Bit `id` marks a constant as seen. The range check comes first and so keeps the shift within
    // 32 bits.
    uint32_t given = 0;
    for (uint32_t c = 0; c < constants; ++c) {
      const uint32_t id = p.u32(), value = p.u32();
      if (id < 1 || id > kConstantCounts[section]) {
        return Refuse(why, why_size, "%s: unknown constant %u", name, id);
      }
      if (given & (1u << id)) return Refuse(why, why_size, "%s: constant %u given twice", name, id);
      given |= 1u << id;
      SetConstant(model, section, id, value);
    }
    ReadTables(p, section, model);
  }
  if (r.left() != 0) return Refuse(why, why_size, "%zu bytes after the last section", r.left());
  return kdr_model_validate(model, why, why_size);
}

size_t kdr_model_pack_size() {
  size_t bytes = kHeaderBytes;
  for (int s = 0; s < kSections; ++s) bytes += kSectionHeaderBytes + PayloadBytes(s);
  return bytes;
}

int32_t kdr_model_pack_write(const kdr_model* model, uint8_t* out, size_t capacity) {
  // The sole capacity check for the Writer, made before any byte goes out, so a refused call
  // leaves `out` untouched. The model's values are not validated here; that happens when the pack
  // is read.
  if (model == nullptr || out == nullptr || capacity < kdr_model_pack_size()) {
    return kdr_err_invalid_argument;
  }
  Writer w(out);
  for (uint8_t b : kMagic) w.u8(b);
  w.u16(kMajor);
  w.u16(kMinor);
  w.u32(kSections);
  for (int s = 0; s < kSections; ++s) {
    w.u32(kTags[s]);
    // The length goes out ahead of its payload and is not patched later, so PayloadBytes must
    // equal what the lines below emit.
    w.u32(static_cast<uint32_t>(PayloadBytes(s)));
    w.u32(kConstantCounts[s]);
    for (uint32_t id = 1; id <= kConstantCounts[s]; ++id) {
      w.u32(id);
      w.u32(GetConstant(model, s, id));
    }
    WriteTables(w, s, model);
  }
  return kdr_success;
}
