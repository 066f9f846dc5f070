/*
 * Runs the framing engine on scripted boxes and compares its settings, target region, crop and
 * running move with expected numbers. Tests of movement go through a driver that repeats the
 * per-frame call order, initialises the engine on the first detection frame and records the crop
 * after each frame; tests of a single stage call the engine directly. Boxes are written as four
 * plain floats, become detections on the way in and are compared edge by edge on the way out. A
 * detection frame also takes a step, so a 60-step move planned on frame 2 ends on frame 61.
 */
#include "framing_engine/user_framing_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framing_engine/step_profiles.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;

// Tells Driver to leave SetPreset out. An ordinary number cannot do that: even preset 0 overwrites
// miss, vote_threshold and boundary_factor, which would undo the values a test put in its config.
constexpr int kNoPreset = INT_MIN;

struct Box {
  float x1, y1, x2, y2;
};

// Sets the corners alone; tag, label and score keep their defaults, so a test that checks them
// fills them in afterwards.
FramingDetection Det(const Box& b) {
  FramingDetection d;
  d.x1 = b.x1;
  d.y1 = b.y1;
  d.x2 = b.x2;
  d.y2 = b.y2;
  return d;
}

std::vector<FramingDetection> Dets(const std::vector<Box>& boxes) {
  std::vector<FramingDetection> out;
  for (const Box& b : boxes) out.push_back(Det(b));
  return out;
}

Box Of(const FramingBox& b) { return {b.x1, b.y1, b.x2, b.y2}; }

// Works on whatever has x1 to y2, so one matcher serves FramingBox, FramingDetection and Box. The
// bound is inclusive: a tolerance of 0 asks for exact equality, and a NaN edge fails whatever the
// tolerance.
MATCHER_P2(BoxNear, expected, tolerance, "") {
  const Box& e = expected;
  return std::fabs(arg.x1 - e.x1) <= tolerance && std::fabs(arg.y1 - e.y1) <= tolerance &&
         std::fabs(arg.x2 - e.x2) <= tolerance && std::fabs(arg.y2 - e.y2) <= tolerance;
}

// For failure messages; Box has no stream operator, so gtest would print its raw bytes.
std::string Str(const Box& b) {
  return "(" + std::to_string(b.x1) + ", " + std::to_string(b.y1) + ", " + std::to_string(b.x2) +
         ", " + std::to_string(b.y2) + ")";
}

// Settings under which boxes pass the margins unchanged and the history is the newest
// target alone, so a script controls the target region exactly.
UserFramingConfig PlainConfig() {
  UserFramingConfig c;
  c.margin_top = c.margin_bottom = c.margin_sides = 0.0f;
  c.aux_margin_top = c.aux_margin_bot = c.aux_margin_sides = 0.0f;
  // A history of one target gives a cell at most one vote, so a threshold above 1 could not be
  // reached with miss at 1.
  c.vote_threshold = 1;
  c.miss = 1;
  // The first crop is then the first target crop, which gives every scripted move a known start.
  c.start_full_frame = false;
  return c;
}

// Drives an engine frame by frame in the order the framing calculator does.
class Driver {
 public:
  Driver(const UserFramingConfig& config, float width, float height, int preset = kNoPreset,
         bool aux_mode = false)
      : engine(config), width_(width), height_(height), preset_(preset), aux_mode_(aux_mode) {}

  // One detection frame. Begin has to come first because AddDetections clips to the frame size it
  // sets. The first call passes the same boxes to Initialize and then to Update, so the engine
  // sees them twice on that frame.
  void Detect(const std::vector<Box>& primary, const std::vector<Box>& aux = {}) {
    Begin();
    std::vector<FramingDetection> p, a;
    engine.AddDetections(Dets(primary), &p, 0);
    engine.AddDetections(Dets(aux), &a, 1);
    if (!initialised_) {
      engine.Initialize(p, a);
      initialised_ = true;
    }
    engine.Update(p, a);
    End();
  }
  // Frames without detection still set the preset and frame size, as the owner does on every
  // frame; only the detection calls are left out.
  void Idle(int frames) {
    for (int i = 0; i < frames; ++i) {
      Begin();
      End();
    }
  }
  Box crop() const { return Of(engine.GetCrop()); }

  UserFramingEngine engine;
  // The crop after every frame.
  std::vector<Box> crops;

 private:
  // The preset goes first because SetFrameSize copies the settings to the active set; in the other
  // order a preset would become active one frame late.
  void Begin() {
    if (preset_ != kNoPreset) engine.SetPreset(preset_, aux_mode_);
    engine.SetFrameSize(width_, height_);
  }
  // Records after the step, so crops[0] is the crop at the end of frame 1 and crops[i] - crops[i -
  // 1] is the movement of frame i + 1.
  void End() {
    engine.Step();
    crops.push_back(crop());
  }

  float width_, height_;
  int preset_;
  bool aux_mode_;
  bool initialised_ = false;
};

// The minimum sizes are fractions of the frame: 384 of 1280 is 0.3. For 640 x 360 the fraction
// goes from 0.3 (192) to 0.5 (320) on the second call. The motion threshold follows the height,
// 720 / 72 = 10.
struct FrameSizeCase {
  float width, height;
  int small_motion_th;
  float min_width, min_height;  // this frame, and after a second SetFrameSize
  float next_min_width, next_min_height;
  int speed;
  bool adaptive;
  int grid_cell;  // shown by the right edge a box of one cell reaches
};

TEST(UserFramingEngineTest, FrameSizeSetsMotionThresholdMinimumCropAndSmallFrameOverrides) {
  const FrameSizeCase cases[] = {
      {1280, 720, 10, 384, 216, 384, 216, 60, true, 40},
      {1920, 1080, 15, 576, 324, 576, 324, 60, true, 60},
      {3840, 2160, 30, 1152, 648, 1152, 648, 60, true, 120},
      // The minimum size of a small frame changes one frame later.
      {640, 360, 5, 192, 108, 320, 180, 30, false, 20},
  };
  for (const FrameSizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    UserFramingConfig config;
    UserFramingEngine engine(config);
    // One call is enough for speed and adaptive_speed, which are read from the settings the
    // small-frame overrides write to. The minimum crop comes from the active copy, taken before
    // those overrides.
    engine.SetFrameSize(c.width, c.height);
    EXPECT_EQ(engine.settings().small_motion_th, c.small_motion_th);
    EXPECT_EQ(engine.min_crop_width(), c.min_width);
    EXPECT_EQ(engine.min_crop_height(), c.min_height);
    EXPECT_EQ(engine.settings().speed, c.speed);
    EXPECT_EQ(engine.settings().adaptive_speed, c.adaptive);
    EXPECT_FLOAT_EQ(engine.active_settings().aspect, c.width / c.height);
    // The same size again: this copy now carries the overrides of the first call.
    engine.SetFrameSize(c.width, c.height);
    EXPECT_EQ(engine.min_crop_width(), c.next_min_width);
    EXPECT_EQ(engine.min_crop_height(), c.next_min_height);

    // Two history boxes vote for the cells they cover; the region may reach one cell past
    // the last voted column, so a box ending there is taken and one a pixel further is not.
    const float cell = static_cast<float>(c.grid_cell);
    for (const float beyond : {0.0f, 1.0f}) {
      UserFramingConfig plain = PlainConfig();
      // Boxes a, a and b fill the history of three, so cells that b alone covers have one vote and
      // miss the threshold of 2.
      plain.vote_threshold = 2;
      plain.miss = 3;
      Driver d(plain, c.width, c.height);
      const Box a{cell, cell, 3 * cell, 3 * cell};
      const Box b{cell, cell, 4 * cell + beyond, 3 * cell};
      d.Detect({a});
      d.Detect({a});
      d.Detect({b});
      // With a cell of 40, a ends at 120 and b at 160 or 161. The edge at 160 is still within
      // reach and becomes the region's; 161 is not, and the region falls back to the 120 of a.
      EXPECT_EQ(d.engine.target_region().x2, beyond == 0.0f ? 4 * cell : 3 * cell)
          << "beyond " << beyond;
    }
  }
}

struct PresetCase {
  int preset;
  bool aux;
  float top, bottom, sides;
  bool square;
  float alpha;
  int miss, vote;
  float boundary;
  float aux_top;
  bool aux_square;
};

TEST(UserFramingEngineTest, PresetsOverwriteMarginsAndSquaring) {
  // Values that differ from what the presets write, so a kept field can be told from an
  // overwritten one.
  UserFramingConfig base;
  base.margin_top = 0.2f;
  base.margin_bottom = 0.3f;
  base.margin_sides = 0.4f;
  base.square = true;
  base.square_alpha = 0.9f;
  base.boundary_factor = 0.6f;
  base.vote_threshold = 1;
  base.miss = 7;
  const PresetCase cases[] = {
      {1, false, 0.1f, 0.08f, 0.1f, false, 0.0f, 3, 2, 0.8f, 0.12f, false},
      {2, false, 0.1f, 0.08f, 0.1f, true, 0.0f, 3, 2, 0.8f, 0.12f, false},
      {3, false, 0.15f, 0.03f, 0.01f, true, 0.4f, 3, 2, 0.8f, 0.12f, false},
      {3, true, 0.45f, 0.5f, 0.7f, false, 0.0f, 2, 6, 0.25f, 0.05f, true},
      // Another preset keeps the margins and squaring, not the rest.
      {0, false, 0.2f, 0.3f, 0.4f, true, 0.9f, 3, 2, 0.8f, 0.12f, false},
      {4, true, 0.2f, 0.3f, 0.4f, true, 0.9f, 3, 2, 0.8f, 0.12f, false},
      {1, true, 0.1f, 0.08f, 0.1f, false, 0.0f, 3, 2, 0.8f, 0.12f, false},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE("preset " + std::to_string(c.preset) + (c.aux ? " aux" : ""));
    UserFramingEngine engine(base);
    engine.SetPreset(c.preset, c.aux);
    const UserFramingConfig& s = engine.settings();
    EXPECT_EQ(s.margin_top, c.top);
    EXPECT_EQ(s.margin_bottom, c.bottom);
    EXPECT_EQ(s.margin_sides, c.sides);
    EXPECT_EQ(s.square, c.square);
    EXPECT_EQ(s.square_alpha, c.alpha);
    EXPECT_EQ(s.miss, c.miss);
    EXPECT_EQ(s.vote_threshold, c.vote);
    EXPECT_EQ(s.boundary_factor, c.boundary);
    EXPECT_EQ(s.aux_margin_top, c.aux_top);
    EXPECT_EQ(s.aux_square, c.aux_square);
    // In this mode the auxiliary kind gets the bottom margin, side margin and alpha that preset 3
    // without aux gives the primary kind.
    if (c.aux && c.preset == 3) {
      EXPECT_EQ(s.aux_margin_bot, 0.03f);
      EXPECT_EQ(s.aux_margin_sides, 0.01f);
      EXPECT_EQ(s.aux_square_alpha, 0.4f);
    }
    // The history length is fixed when the engine is built.
    EXPECT_EQ(engine.miss_limit(), 7);
  }
}

struct PrepareCase {
  const char* what;
  int kind;
  bool square;
  float alpha;
  Box in;
  Box out;
};

TEST(UserFramingEngineTest, DetectionsAreClippedSquaredAndShrunk) {
  // Squaring uses the shorter side: 100 x 300 becomes 100 x 100 from the top, and 300 x 100 keeps
  // its middle, 200 to 300. Alpha then trims half its share of the side from left, right and
  // bottom: 0.4 of 100 gives 20 each, hence {120, 100, 180, 180}. Without squaring alpha has no
  // effect.
  const PrepareCase cases[] = {
      {"tall box keeps its top", 0, true, 0.0f, {100, 100, 200, 400}, {100, 100, 200, 200}},
      {"tall box with alpha", 0, true, 0.4f, {100, 100, 200, 400}, {120, 100, 180, 180}},
      {"wide box is centred", 0, true, 0.0f, {100, 100, 400, 200}, {200, 100, 300, 200}},
      {"no squaring, no shrink", 0, false, 0.4f, {100, 100, 200, 400}, {100, 100, 200, 400}},
      {"clipped to the frame", 0, false, 0.0f, {-50, -20, 1400, 800}, {0, 0, 1280, 720}},
      {"auxiliary settings", 1, true, 0.4f, {100, 100, 200, 400}, {120, 100, 180, 180}},
  };
  for (const PrepareCase& c : cases) {
    UserFramingConfig config;
    (c.kind == 0 ? config.square : config.aux_square) = c.square;
    (c.kind == 0 ? config.square_alpha : config.aux_square_alpha) = c.alpha;
    UserFramingEngine engine(config);
    engine.SetFrameSize(1280, 720);
    FramingDetection in = Det(c.in);
    in.tag = 7;
    in.label = "person";
    in.score = 0.75f;
    std::vector<FramingDetection> out;
    engine.AddDetections({in}, &out, c.kind);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_THAT(out[0], BoxNear(c.out, 1e-4f)) << c.what << ": " << Str(Of(out[0]));
    EXPECT_EQ(out[0].tag, 7) << c.what;
    // The label is dropped, while tag and score pass through.
    EXPECT_EQ(out[0].label, "") << c.what;
    EXPECT_EQ(out[0].score, 0.75f) << c.what;
    // The other kind's settings do not apply.
    engine.AddDetections({in}, &out, 1 - c.kind);
    const Box clipped{std::max(c.in.x1, 0.0f), std::max(c.in.y1, 0.0f), std::min(c.in.x2, 1280.0f),
                      std::min(c.in.y2, 720.0f)};
    EXPECT_THAT(out[0], BoxNear(clipped, 0.0f)) << c.what;
  }
}

struct TargetCase {
  const char* what;
  float width, height;
  std::vector<Box> primary, aux;
  Box crop;
};

// With start_full_frame off the first crop is the target crop: the target region widened
// to the minimum size and the frame's aspect, inside the frame.
TEST(UserFramingEngineTest, TargetCropHasMinimumSizeAndFrameAspect) {
  // The box {600, 300, 650, 400} has its centre at (625, 350); the minimum 384 x 216 around it
  // gives {433, 242, 817, 458}. At a corner the grown box is shifted inside, not cut. A height of
  // 400 needs a width of 400 * 16 / 9 = 711.1, and a width of 1000 a height of 562.5. The last two
  // rows pass faces as primary and people as auxiliary.
  const TargetCase cases[] = {
      {"small box grows evenly", 1280, 720, {{600, 300, 650, 400}}, {}, {433, 242, 817, 458}},
      {"at the top left corner", 1280, 720, {{0, 0, 50, 100}}, {}, {0, 0, 384, 216}},
      {"at the bottom right", 1280, 720, {{1250, 650, 1280, 720}}, {}, {896, 504, 1280, 720}},
      {"tall box widens",
       1280,
       720,
       {{500, 100, 600, 500}},
       {},
       {194.44444f, 100, 905.55556f, 500}},
      {"wide box heightens", 1280, 720, {{100, 300, 1100, 400}}, {}, {100, 68.75f, 1100, 631.25f}},
      {"two boxes unite",
       1280,
       720,
       {{100, 300, 200, 400}, {1000, 300, 1100, 400}},
       {},
       {100, 68.75f, 1100, 631.25f}},
      {"4K minimum", 3840, 2160, {{1900, 1000, 1940, 1160}}, {}, {1344, 756, 2496, 1404}},
      // A person holding half a face adds nothing; a person beside it does.
      {"face inside a person",
       1280,
       720,
       {{600, 300, 650, 400}},
       {{550, 280, 700, 420}},
       {433, 242, 817, 458}},
      {"person beside a face",
       1280,
       720,
       {{600, 300, 650, 400}},
       {{100, 300, 200, 400}},
       {100, 195.3125f, 650, 504.6875f}},
  };
  for (const TargetCase& c : cases) {
    UserFramingEngine engine(PlainConfig());
    engine.SetFrameSize(c.width, c.height);
    // Initialize without Update or Step, so the crop read next is the starting one, before any
    // move.
    engine.Initialize(Dets(c.primary), Dets(c.aux));
    const Box crop = Of(engine.GetCrop());
    EXPECT_THAT(engine.GetCrop(), BoxNear(c.crop, 0.01f)) << c.what << ": " << Str(crop);
    EXPECT_NEAR((crop.x2 - crop.x1) / (crop.y2 - crop.y1), c.width / c.height, 1e-4) << c.what;
  }
}

TEST(UserFramingEngineTest, FirstCropIsTheWholeFrameByDefault) {
  UserFramingConfig config = PlainConfig();
  config.start_full_frame = true;
  UserFramingEngine engine(config);
  // Until Initialize runs the crop is an empty box at the origin.
  EXPECT_THAT(engine.GetCrop(), BoxNear(Box{0, 0, 0, 0}, 0.0f));
  engine.SetFrameSize(1920, 1080);
  engine.Initialize(Dets({{600, 300, 650, 400}}), {});
  EXPECT_THAT(engine.GetCrop(), BoxNear(Box{0, 0, 1920, 1080}, 0.0f));
}

TEST(UserFramingEngineTest, StepProfiles) {
  // The shares add up to 1, so a full bell-shaped move covers exactly the planned change; its
  // largest share is at index 20.
  const std::vector<float> gauss = GaussianSteps(60, 10.0, 1.0);
  ASSERT_EQ(gauss.size(), 60u);
  float sum = 0;
  for (float g : gauss) sum += g;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  EXPECT_EQ(std::max_element(gauss.begin(), gauss.end()) - gauss.begin(), 20);
  // The first argument sets the share and the second the count, so the sum is count / rate and
  // need not be 1: here 2 / 30.
  EXPECT_THAT(UniformSteps(30, 2), ElementsAre(1.0f / 30, 1.0f / 30));
  EXPECT_TRUE(UniformSteps(30, 0).empty());

  // A count of zero or less gives an empty profile and logs once per call, hence two messages for
  // the two values.
  testing::LogCapture capture;
  for (int n : {0, -5}) {
    EXPECT_TRUE(GaussianSteps(n, 10.0, 1.0).empty()) << n;
  }
  EXPECT_EQ(capture.Matching("Division by float zero: sum of adaptive steps is 0.0f").size(), 2u);
}

// It already has the minimum size and the frame's aspect, so as a target it becomes the crop
// unchanged and a shifted target shifts the crop equally. Shifts up to 463 stay inside the frame.
const Box kStart{433, 242, 817, 458};  // a minimum-size crop at 1280 x 720

Box Shifted(const Box& b, float dx) { return {b.x1 + dx, b.y1, b.x2 + dx, b.y2}; }

struct MoveCase {
  const char* what;
  bool adaptive;
  // Detection frames after the first: (frame number, shift of the target from kStart).
  std::vector<std::pair<int, float>> targets;
  int frames;
  // Compared only when `remaining` is 0; in rows that end during a move it has no effect.
  float final_shift;
  int remaining;  // after the last frame
};

// Frame 1 detects kStart; later detection frames shift the target; every other frame only
// steps the move.
TEST(UserFramingEngineTest, MovesAndReplans) {
  // At 720 lines a change up to 10 is small and moves by thirtieths: 6 / 30 over 60 steps gives
  // 12. By frame 12 ten steps are done, before the peak at 20, so the new target is met in the 50
  // left, still on frame 61. By frame 32 thirty are done: a change of 30 is ignored, while 100
  // starts 60 new steps on frames 32 to 91, leaving 30 after frame 61.
  const MoveCase cases[] = {
      {"a large change takes 60 frames", true, {{2, 100}}, 61, 100, 0},
      {"and is not done after 59", true, {{2, 100}}, 60, 99.99f, 1},
      {"linear profile", false, {{2, 100}}, 61, 100, 0},
      // Each of 60 steps moves a small change by a thirtieth of it.
      {"a small change is carried out twice", true, {{2, 6}}, 61, 12, 0},
      {"a change before the peak compresses the rest of the move",
       true,
       {{2, 100}, {12, 130}},
       61,
       130,
       0},
      {"a change of 10 pixels or less goes on", true, {{2, 100}, {12, 108}}, 61, 100, 0},
      {"after the peak a change under 50 goes on", true, {{2, 100}, {32, 130}}, 61, 100, 0},
      {"after the peak a change over 50 restarts", true, {{2, 100}, {32, 200}}, 91, 200, 0},
      {"restarted move is still running", true, {{2, 100}, {32, 200}}, 61, 0, 30},
      {"no change, no move", true, {{2, 0}}, 10, 0, 0},
  };
  for (const MoveCase& c : cases) {
    UserFramingConfig config = PlainConfig();
    config.adaptive_speed = c.adaptive;
    Driver d(config, 1280, 720);
    d.Detect({kStart});
    size_t next = 0;
    for (int frame = 2; frame <= c.frames; ++frame) {
      // `targets` must be in frame order: `next` advances only on a match, so an entry out of
      // order would block those after it.
      if (next < c.targets.size() && c.targets[next].first == frame) {
        d.Detect({Shifted(kStart, c.targets[next++].second)});
      } else {
        d.Idle(1);
      }
    }
    EXPECT_EQ(d.engine.remaining_steps(), c.remaining) << c.what;
    if (c.remaining == 0) {
      EXPECT_THAT(d.engine.GetCrop(), BoxNear(Shifted(kStart, c.final_shift), 0.02f))
          << c.what << ": " << Str(d.crop());
    }
  }
}

TEST(UserFramingEngineTest, BellShapedMoveIsFastestAtStepTwentyAndLinearIsEven) {
  for (const bool adaptive : {true, false}) {
    UserFramingConfig config = PlainConfig();
    config.adaptive_speed = adaptive;
    Driver d(config, 1280, 720);
    d.Detect({kStart});
    d.Detect({Shifted(kStart, 300)});
    // The detection frame took the first of the 60 steps; these are the other 59.
    d.Idle(59);
    std::vector<float> steps;
    for (size_t i = 1; i < d.crops.size(); ++i) steps.push_back(d.crops[i].x1 - d.crops[i - 1].x1);
    ASSERT_EQ(steps.size(), 60u);
    if (adaptive) {
      EXPECT_EQ(std::max_element(steps.begin(), steps.end()) - steps.begin(), 20);
    } else {
      // 300 pixels over 60 equal steps.
      for (float s : steps) EXPECT_NEAR(s, 5.0f, 1e-3f);
    }
  }
}

struct MissingCase {
  const char* what;
  bool keep_last;
  int empty_frames;
  Box region;
};

TEST(UserFramingEngineTest, MissingTargetKeepsTheLastOrRecentres) {
  const Box person{100, 100, 300, 500};
  // The middle half of the frame in each direction: 1280 / 4 = 320 to 960, and 720 / 4 = 180 to
  // 540.
  const Box centre{320, 180, 960, 540};
  const MissingCase cases[] = {
      {"last: keeps the person", true, 5, person},
      {"center: one miss keeps the person", false, 1, person},
      {"center: the second miss recentres", false, 2, centre},
      {"center: later misses stay centred", false, 4, centre},
  };
  for (const MissingCase& c : cases) {
    UserFramingConfig config = PlainConfig();
    config.vote_threshold = 2;
    config.miss = 2;
    config.missing_keep_last = c.keep_last;
    Driver d(config, 1280, 720);
    d.Detect({person});
    for (int i = 0; i < c.empty_frames; ++i) d.Detect({});
    EXPECT_THAT(d.engine.target_region(), BoxNear(c.region, 0.0f))
        << c.what << ": " << Str(Of(d.engine.target_region()));
    // Empty frames do not shorten the history; it stays at miss_limit entries.
    ASSERT_EQ(d.engine.history().size(), 2u) << c.what;
  }
  // The crop then moves toward the centre.
  UserFramingConfig config = PlainConfig();
  config.miss = 2;
  config.missing_keep_last = false;
  Driver d(config, 1280, 720);
  d.Detect({person});
  d.Detect({});
  d.Detect({});
  // The second empty frame plans the move and takes its first step, so 59 of 60 are left and one
  // frame is spare. The centre box, 640 x 360, has the frame's aspect and exceeds the minimum, so
  // the crop ends on it unchanged.
  d.Idle(60);
  EXPECT_THAT(d.engine.GetCrop(), BoxNear(centre, 0.05f)) << Str(d.crop());
}

TEST(UserFramingEngineTest, EmptyFirstFrameTargetsTheCentre) {
  Driver d(PlainConfig(), 1280, 720);
  // There is no earlier target to keep here, so the centre box is used from the start.
  d.Detect({});
  EXPECT_THAT(d.engine.target_region(), BoxNear(Box{320, 180, 960, 540}, 0.0f));
}

struct RecenterCase {
  const char* what;
  float recenter;
  int idle_frames;
  Box target;
  bool moves;
};

// kStart is the crop; the new target lies inside it, so only recentring can move it.
TEST(UserFramingEngineTest, RecentringNeedsStillnessAndAnOffCentreTarget) {
  // Its centre (465, 275) is far from the crop's (625, 350), while `centred` matches it exactly.
  // Both are smaller than the crop, but kStart is at the minimum size and cannot zoom in.
  const Box off_centre{440, 250, 490, 300};
  const Box centred{600, 330, 650, 370};
  const RecenterCase cases[] = {
      {"still long enough, off centre", 1.0f, 30, off_centre, true},
      {"not still long enough", 1.0f, 28, off_centre, false},
      {"still long enough, centred", 1.0f, 30, centred, false},
      {"recentring off", 1e10f, 300, off_centre, false},
  };
  for (const RecenterCase& c : cases) {
    UserFramingConfig config = PlainConfig();
    config.recenter = c.recenter;
    Driver d(config, 1280, 720);
    d.Detect({kStart});
    // The first detection frame counts as idle too, since nothing moves: the count is 31 or 29
    // when the new target arrives, and for a recenter of 1.0 only 31 is enough.
    d.Idle(c.idle_frames);
    d.Detect({c.target});
    // Detect has already taken one step, but a new move of 60 would still have 59 left.
    EXPECT_EQ(d.engine.remaining_steps() > 0, c.moves) << c.what;
  }
}

struct SmallFrameCase {
  const char* what;
  int speed;  // of the engine's construction
  float shift;
};

// A small frame moves linearly over 30 frames whatever speed the engine was built with;
// a path shorter than that still arrives.
TEST(UserFramingEngineTest, SmallFrameMovesLinearlyInThirtyFrames) {
  // A shift of 4 is below this height's threshold of 5 and moves by thirtieths; over 30 steps that
  // is the whole change once, not twice as with 60 steps.
  const SmallFrameCase cases[] = {
      {"built with 60", 60, 100},
      {"built with 10", 10, 100},
      {"built with 20", 20, 100},
      {"small change, built with 60", 60, 4},
  };
  // Frame 1 still uses the minimum of 192 x 108 and later frames 320 x 180. This box satisfies
  // both, so the late override does not resize the crop.
  const Box start{100, 100, 420, 280};  // the 0.5 minimum crop of 640 x 360
  for (const SmallFrameCase& c : cases) {
    UserFramingConfig config = PlainConfig();
    config.speed = c.speed;
    Driver d(config, 640, 360);
    d.Detect({start});
    d.Detect({Shifted(start, c.shift)});
    EXPECT_EQ(d.engine.remaining_steps(), 29) << c.what;
    d.Idle(29);
    EXPECT_EQ(d.engine.remaining_steps(), 0) << c.what;
    EXPECT_THAT(d.engine.GetCrop(), BoxNear(Shifted(start, c.shift), 0.01f))
        << c.what << ": " << Str(d.crop());
    // Starts at the second step. The first is covered by the final position: 29 steps of shift /
    // 30 leave just one more to arrive.
    for (size_t i = 2; i < d.crops.size(); ++i) {
      EXPECT_NEAR(d.crops[i].x1 - d.crops[i - 1].x1, c.shift / 30, 1e-3) << c.what << " " << i;
    }
  }
}

struct OddFrameCase {
  const char* what;
  float width, height;
  Box person;
  Box region;
};

// Frames whose grid does not fit 18 x 32 cells, or whose cell would be under a pixel.
TEST(UserFramingEngineTest, BoxesOutsideTheGridVoteForItsLastCells) {
  // 190 lines make 18 rows of 10 and leave 10 lines over, which the box ending at 190 reaches. At
  // 1680 x 720 a cell of 40 puts the end of 32 columns at 1280, inside the box from 1200 to 1300.
  const OddFrameCase cases[] = {
      {"ten lines", 1280, 10, {2, 2, 20, 8}, {2, 2, 20, 8}},
      {"190 lines: remainder row", 320, 190, {100, 150, 200, 190}, {100, 150, 200, 190}},
      {"323 lines", 640, 323, {100, 250, 200, 323}, {100, 250, 200, 323}},
      {"wider than 32 cells", 1680, 720, {1200, 100, 1300, 300}, {1200, 100, 1300, 300}},
      // The region is bounded by one cell past the last column, 33 cells.
      {"entirely past the grid", 1680, 720, {1400, 100, 1600, 300}, {1400, 100, 0, 300}},
  };
  for (const OddFrameCase& c : cases) {
    UserFramingConfig config = PlainConfig();
    config.vote_threshold = 2;
    config.miss = 3;
    Driver d(config, c.width, c.height);
    // Two equal detections, so the box's cells reach the threshold of 2.
    d.Detect({c.person});
    d.Detect({c.person});
    // Longer than a full move of 60 steps, so the check below sees every crop on the way and the
    // resting one.
    d.Idle(70);
    EXPECT_THAT(d.engine.target_region(), BoxNear(c.region, 0.0f))
        << c.what << ": " << Str(Of(d.engine.target_region()));
    for (const Box& crop : d.crops) {
      EXPECT_TRUE(crop.x1 >= 0 && crop.y1 >= 0 && crop.x2 <= c.width && crop.y2 <= c.height)
          << c.what << ": " << Str(crop);
    }
  }
}

}  // namespace
}  // namespace varkon
