// Model packs: the byte layout, defaults of omitted constants, and every refusal.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_attributes/kdr_model_pack.h"

namespace {

// Writes a pack byte by byte, independently of the library's writer.
class PackBytes {
 public:
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  // Writes four letters and leaves out the terminating null, as tags have a fixed width.
  void tag(const char* t) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(t[i]));
  }
  std::vector<uint8_t> bytes;
};

// Spelled out as numbers instead of using the library's counts, so a changed learner count or
// record size makes these packs fail to load. EYES comes to 420 x 263 = 110460 bytes.
constexpr size_t kTables[4] = {420 * (259 + 4), 1004 * 516, 673 * 516, 784 + 197602};
const char* const kTags[4] = {"EYES", "BLNK", "SMLE", "SKIN"};

// A pack of neutral tables (eye weights 1) with the given constants per section.
std::vector<uint8_t> Pack(const std::vector<std::pair<uint32_t, uint32_t>> constants[4],
                          const std::function<void(int, std::vector<uint8_t>&)>& tables = {}) {
  PackBytes p;
  p.tag("KDRP");
  p.u16(1);
  p.u16(0);
  p.u32(4);
  for (int s = 0; s < 4; ++s) {
    // Zero bytes are acceptable tables except for the eye weights, whose stage sums may not be 0.
    // Setting the lowest byte of each little-endian u32 turns it into 1.
    std::vector<uint8_t> table(kTables[s], 0);
    if (s == 0) {
      for (int i = 0; i < 420; ++i) table[420 * 259 + 4 * i] = 1;
    }
    // Runs after the weights are filled in, so a test can overwrite them, and before the payload
    // length is taken from the table's size.
    if (tables) tables(s, table);
    p.tag(kTags[s]);
    p.u32(static_cast<uint32_t>(4 + 8 * constants[s].size() + table.size()));
    p.u32(static_cast<uint32_t>(constants[s].size()));
    for (const auto& [id, value] : constants[s]) {
      p.u32(id);
      p.u32(value);
    }
    p.bytes.insert(p.bytes.end(), table.begin(), table.end());
  }
  return p.bytes;
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Returns the refusal reason. It stays empty on success because the reader writes to `why` only
// when it refuses, so comparing with "" also reports the reason if a good pack fails.
std::string Read(const std::vector<uint8_t>& pack, kdr_model* model, int32_t* code) {
  char why[256] = "";
  *code = kdr_model_pack_read(pack.data(), pack.size(), model, why, sizeof why);
  return why;
}

TEST(KdrModelPack, OmittedConstantsTakeTheDefaults) {
  const std::vector<std::pair<uint32_t, uint32_t>> none[4];
  auto model = std::make_unique<kdr_model>();
  int32_t code;
  EXPECT_EQ(Read(Pack(none), model.get(), &code), "");
  ASSERT_EQ(code, 0);
  // The expected defaults are literals, so changing one in the library has to be repeated here on
  // purpose.
  EXPECT_EQ(model->eye.thresholds[0], 406);
  EXPECT_EQ(model->eye.thresholds[1], 424);
  EXPECT_EQ(model->eye.thresholds[2], 440);
  EXPECT_EQ(model->blink.normaliser, 202456);
  EXPECT_EQ(model->blink.offset, 460);
  EXPECT_EQ(model->smile.normaliser, 241593);
  EXPECT_EQ(model->smile.offset, 440);
  EXPECT_EQ(model->smile.span, 120);
  EXPECT_EQ(model->skin.scale[0], 0.001423f);
  EXPECT_EQ(model->skin.offset[2], -0.366524f);
  EXPECT_EQ(model->eye.weights[419], 1u);
}

TEST(KdrModelPack, ConstantsAndTablesAreReadLittleEndian) {
  std::vector<std::pair<uint32_t, uint32_t>> c[4];
  c[0] = {{2, static_cast<uint32_t>(-300)}};
  // The ids come in reverse order to show that a constant is placed by its id and not by its
  // position.
  c[1] = {{2, 7}, {1, 1000}};
  c[2] = {{3, 50}};
  c[3] = {{5, Bits(0.25f)}};
  const auto tables = [](int s, std::vector<uint8_t>& t) {
    if (s == 0) {  // learner 1: window position 0x0123, channel 3, score[255] = -1
      t[259 + 0] = 0x23;
      t[259 + 1] = 0x01;
      t[259 + 2] = 3;
      t[259 + 3 + 255] = 0xFF;
      // Only the second byte is set; the lowest one keeps the 1 from Pack, which gives 0x0201.
      t[420 * 259 + 4 * 5 + 1] = 0x02;  // weight 5 = 0x0201
    }
    if (s == 1) {  // learner 2: y 1, x 2, h 3, w -1, score[1] = -2 (0xFFFE)
      // Each blink record is 516 bytes: four cell bytes, then two bytes per score, so score[1]
      // starts at offset 4 + 2.
      uint8_t* l = t.data() + 2 * 516;
      l[0] = 1;
      l[1] = 2;
      l[2] = 3;
      l[3] = 0xFF;
      l[4 + 2] = 0xFE;
      l[4 + 3] = 0xFF;
    }
    if (s == 3) {
      t[783] = 0x80;      // mean -128
      t[784 + 10] = 200;  // weight byte
    }
  };
  auto model = std::make_unique<kdr_model>();
  int32_t code;
  // Learner 2's cells reach row 1 + 9 and column 2 - 3 < 0: move it inside first.
  auto fixed = [&](int s, std::vector<uint8_t>& t) {
    tables(s, t);
    // With x 5 and w -1 the cells span columns 2 to 5, inside the patch, while w still tests a
    // negative byte.
    if (s == 1) t[2 * 516 + 1] = 5;
  };
  EXPECT_EQ(Read(Pack(c, fixed), model.get(), &code), "");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(model->eye.thresholds[1], -300);
  // Threshold 1 was left out of the pack, so it must keep its default although threshold 2 of the
  // same section was given.
  EXPECT_EQ(model->eye.thresholds[0], 406);
  EXPECT_EQ(model->eye.learners[1].window_position, 0x0123);
  EXPECT_EQ(model->eye.learners[1].channel, 3);
  EXPECT_EQ(model->eye.learners[1].scores[255], -1);
  EXPECT_EQ(model->eye.weights[5], 0x0201u);
  EXPECT_EQ(model->blink.normaliser, 1000);
  EXPECT_EQ(model->blink.offset, 7);
  EXPECT_EQ(model->blink.learners[2].y, 1);
  EXPECT_EQ(model->blink.learners[2].x, 5);
  EXPECT_EQ(model->blink.learners[2].h, 3);
  EXPECT_EQ(model->blink.learners[2].w, -1);
  EXPECT_EQ(model->blink.learners[2].scores[1], -2);
  EXPECT_EQ(model->smile.span, 50);
  EXPECT_EQ(model->skin.means[783], -128);
  EXPECT_EQ(model->skin.weights[10], 200);
  EXPECT_EQ(model->skin.offset[1], 0.25f);
}

TEST(KdrModelPack, WriterAndReaderAgree) {
  auto model = std::make_unique<kdr_model>();
  kdr_model_set_neutral(model.get());
  // The values sit at the ends of arrays or carry a sign, where a wrong size, order or cast would
  // show. They must also pass validation, since reading back includes it: 3 x 8 = 24 and 3 x 6 =
  // 18 just fit the patches.
  model->eye.learners[7].window_position = 767;
  model->eye.learners[7].scores[3] = -5;
  model->eye.thresholds[2] = -1;
  model->blink.learners[1003] = {0, 0, 8, 8, {}};
  model->blink.learners[1003].scores[28] = 1234;
  model->smile.learners[0] = {0, 0, 6, 6, {}};
  model->smile.offset = -3;
  model->skin.means[0] = 12;
  model->skin.weights[197601] = 9;
  model->skin.scale[2] = 1.5f;
  std::vector<uint8_t> pack(kdr_model_pack_size());
  ASSERT_EQ(kdr_model_pack_write(model.get(), pack.data(), pack.size()), 0);
  // One byte short is refused before anything is written, so the buffer still holds the pack from
  // the call above for the read below.
  EXPECT_EQ(kdr_model_pack_write(model.get(), pack.data(), pack.size() - 1), -3);
  auto back = std::make_unique<kdr_model>();
  int32_t code;
  EXPECT_EQ(Read(pack, back.get(), &code), "");
  ASSERT_EQ(code, 0);
  // Compares whole objects, padding included; this works because both models start from
  // kdr_model_set_neutral, which clears them with memset.
  EXPECT_EQ(std::memcmp(model.get(), back.get(), sizeof(kdr_model)), 0);
}

// One way to break a good pack: `spoil` edits a copy of it, and `reason` is a piece of the message
// expected back, which shows which check refused it.
struct Refusal {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
  const char* reason;
};

// Offsets into a pack of no constants: header 12, each section header 8 and count 4.
constexpr size_t kEyeTables = 12 + 8 + 4;
// The weights start after 420 records of 259 bytes: 24 + 108780 = 108804.
constexpr size_t kEyeWeights = kEyeTables + 420 * 259;
// Steps over the eye tables, then the 8-byte header and 4-byte count of BLNK: 24 + 110460 + 12 =
// 110496. Subtracting 12 again gives that section's tag.
constexpr size_t kBlinkTables = kEyeTables + kTables[0] + 8 + 4;
constexpr size_t kSmileTables = kBlinkTables + kTables[1] + 8 + 4;

// Stores the lowest byte first, as the pack does, over four bytes that must already exist.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(KdrModelPack, RefusesMalformedPacksAndUnsafeLearners) {
  const std::vector<std::pair<uint32_t, uint32_t>> none[4];
  const std::vector<uint8_t> good = Pack(none);
  // Fixed offsets used here: 4 is the major version, 8 the section count, 12 the first tag, 16 its
  // payload length and 20 its constant count. The checks run in file order, so an edit must not
  // trip an earlier one than the reason names.
  const Refusal cases[] = {
      {"magic", [](auto& b) { b[0] = 'X'; }, "magic"},
      {"version", [](auto& b) { b[4] = 2; }, "version 2.0"},
      {"section count", [](auto& b) { b[8] = 3; }, "3 sections"},
      {"unknown tag", [](auto& b) { b[12] = 'Q'; }, "unknown tag"},
      {"payload past the end", [](auto& b) { Put32(b, 16, 0x7FFFFFFF); }, "payload bytes"},
      {"trailing byte", [](auto& b) { b.push_back(0); }, "after the last section"},
      {"short payload", [](auto& b) { Put32(b, 16, 4 + static_cast<uint32_t>(kTables[0]) - 1); },
       "needs"},
      {"too many constants", [](auto& b) { Put32(b, 20, 4); }, "4 constants"},
      {"second eye section", [](auto& b) { std::memcpy(b.data() + kBlinkTables - 12, "EYES", 4); },
       "second section"},
      {"window position",
       [](auto& b) {
         // Bytes 00 03 make 0x0300 = 768, the first position beyond 32 x 24.
         b[kEyeTables] = 0x00;
         b[kEyeTables + 1] = 0x03;
       },
       "window position 768"},
      {"channel", [](auto& b) { b[kEyeTables + 259 * 30 + 2] = 4; }, "channel 4"},
      {"zero stage weight",
       [](auto& b) {
         // Learners 22 to 119 make up stage 1, so its sum becomes 0 while the other stages keep
         // theirs.
         for (int i = 22; i < 120; ++i) Put32(b, kEyeWeights + 4 * i, 0);
       },
       "EYES stage 1: weight sum 0"},
      {"overflowing stage weight", [](auto& b) { Put32(b, kEyeWeights, 16383 - 21 + 1); },
       "weight sum 16384"},
      {"blink cells past the right edge",
       [](auto& b) {
         // x 1 and w 8 end at column 1 + 24 = 25, one past the limit of 24. The later cell cases
         // work alike: h -1 ends at row -3, and a smile h or w of 7 ends at 21, beyond 18 rows or
         // 20 columns.
         b[kBlinkTables + 516 * 9 + 1] = 1;
         b[kBlinkTables + 516 * 9 + 3] = 8;
       },
       "BLNK learner 9"},
      {"blink cells above the top", [](auto& b) { b[kBlinkTables + 2] = 0xFF; }, "BLNK learner 0"},
      {"smile cells below the patch", [](auto& b) { b[kSmileTables + 516 * 672 + 2] = 7; },
       "SMLE learner 672"},
      {"smile cells past the right edge", [](auto& b) { b[kSmileTables + 3] = 7; },
       "SMLE learner 0"},
      {"blink sum overflows",
       [](auto& b) {
         // Gives each learner one score of 32767. The highest possible sum is then 1004 x 32767 =
         // 32898068, far above 2147483.
         for (int i = 0; i < 1004; ++i) {
           b[kBlinkTables + 516 * i + 4 + 2 * 5] = 0xFF;
           b[kBlinkTables + 516 * i + 4 + 2 * 5 + 1] = 0x7F;
         }
       },
       "overflows"},
  };
  for (const Refusal& r : cases) {
    std::vector<uint8_t> bad = good;
    r.spoil(bad);
    // A fresh model for each case, since a refused read can leave one partly filled.
    auto model = std::make_unique<kdr_model>();
    int32_t code;
    const std::string why = Read(bad, model.get(), &code);
    EXPECT_EQ(code, -3) << r.name;
    EXPECT_NE(why.find(r.reason), std::string::npos) << r.name << ": " << why;
  }
}

TEST(KdrModelPack, LearnerEdgesThatStayInsideAreAccepted) {
  auto model = std::make_unique<kdr_model>();
  kdr_model_set_neutral(model.get());
  model->blink.learners[0] = {0, 0, 8, 8, {}};      // up to row and column 24
  model->blink.learners[1] = {24, 24, -8, -8, {}};  // the same cells from the far corner
  model->smile.learners[0] = {0, 2, 6, 6, {}};      // rows to 18, columns to 20
  // The other 21 learners of the stage keep weight 1, so this is the largest first weight
  // accepted; the refusal test uses one more.
  model->eye.weights[0] = 16383 - 21;               // stage 0 sums to 16383
  model->eye.learners[419].window_position = 767;
  model->eye.learners[419].channel = 3;
  char why[256] = "";
  EXPECT_EQ(kdr_model_validate(model.get(), why, sizeof why), 0) << why;
}

TEST(KdrModelPack, RefusesConstantsThatBreakTheArithmetic) {
  struct Case {
    int section;
    uint32_t id, value;
    const char* reason;
  };
  // Pack's tables have zero scores, so the offsets alone decide the reach checks. 0x80000000 is
  // INT32_MIN, whose magnitude is one more than INT32_MAX; the smile offset is also multiplied by
  // 100. Float cases pass NaN and infinity as bits.
  const Case cases[] = {
      {0, 1, 2622081, "threshold 2622081"},  // 2622081 x 819 > 2^31 - 1
      {1, 1, 0, "normaliser"},
      {2, 3, 0, "span 0"},
      {2, 2, 0x7FFFFFFF, "SMLE"},
      {1, 2, 0x80000000u, "BLNK"},
      {3, 2, Bits(std::nanf("")), "SKIN layer 2"},
      {3, 4, Bits(INFINITY), "SKIN layer 1"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint32_t, uint32_t>> constants[4];
    constants[c.section] = {{c.id, c.value}};
    auto model = std::make_unique<kdr_model>();
    int32_t code;
    const std::string why = Read(Pack(constants), model.get(), &code);
    EXPECT_EQ(code, -3) << c.reason << " " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  std::vector<std::pair<uint32_t, uint32_t>> unknown[4];
  // A single pair passes the count check, as SMLE allows three, so the refusal has to come from
  // the id range.
  unknown[2] = {{4, 1}};
  auto model = std::make_unique<kdr_model>();
  int32_t code;
  EXPECT_NE(Read(Pack(unknown), model.get(), &code).find("SMLE: unknown constant 4"),
            std::string::npos);
  std::vector<std::pair<uint32_t, uint32_t>> twice[4];
  // Two pairs are within BLNK's count of two, so only the record of seen ids can catch the repeat.
  twice[1] = {{1, 5}, {1, 6}};
  EXPECT_NE(Read(Pack(twice), model.get(), &code).find("given twice"), std::string::npos);
}

TEST(KdrModelPack, EveryTruncationIsRefused) {
  const std::vector<std::pair<uint32_t, uint32_t>> none[4];
  const std::vector<uint8_t> good = Pack(none);
  auto model = std::make_unique<kdr_model>();
  // Steps of 997 bytes cut the pack at about 1180 places, including inside headers and tables,
  // without trying each of its 1174238 lengths. The null `why` also exercises refusal without a
  // message buffer.
  for (size_t size = 0; size < good.size(); size += 997) {
    EXPECT_EQ(kdr_model_pack_read(good.data(), size, model.get(), nullptr, 0), -3) << size;
  }
  // The stride does not land on the last byte, so a pack short by one is tried separately; the
  // SKIN payload then claims more than is left.
  EXPECT_EQ(kdr_model_pack_read(good.data(), good.size() - 1, model.get(), nullptr, 0), -3);
}

}  // namespace
