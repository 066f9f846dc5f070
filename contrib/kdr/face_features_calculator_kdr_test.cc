// The face-features calculator with the neutral model compiled into the library: its
// eye outputs are the eye module's own (checked against the library on the same frame),
// its blink and smile outputs 0 and its skin-tone odds even once a prediction ran.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "contrib/kdr/face_module_plan.h"
#include "contrib/kdr/face_orientation.h"
#include "contrib/kdr/kdr_result_to_status.h"
#include "face_attributes/kdr_eye_detection.h"
#include "face_attributes/kdr_log.h"
#include "framework/fatal_exception.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The two session graphs below spell the same name in their type entries, so a rename has to reach
// those strings as well.
constexpr char kName[] = "varkon::FaceFeaturesCalculatorKDR";

// Fills a frame object as a square NV12 frame of a fixed pattern shifted by `phase`.
void FillFrame(const std::shared_ptr<MemoryObject>& object, uint64_t height, uint64_t width,
               MemoryFormat format, int phase = 0) {
  // ASSERT macros return from this helper alone, so it has to stay void, and a caller carries on
  // after a failure in here.
  ASSERT_TRUE(object->SetFormat(format).ok());
  ASSERT_TRUE(object->SetShape(Shape{height, width}).ok());
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_NE(view, nullptr);
  // The fill passes true because it writes the bytes; the calculator and LibraryEyes pass false
  // and only read.
  StatusOr<Memory> locked = view->Lock(true);
  ASSERT_TRUE(locked.ok());
  auto* bytes = static_cast<uint8_t*>(locked.value().data);
  // The loop covers the whole locked block, not height times width. For a 400 x 400 NV12 frame the
  // calculator needs 240000 bytes, so y runs on past 399 and the chroma rows get the pattern too.
  for (uint64_t i = 0; i < locked.value().size; ++i) {
    const uint64_t x = i % width, y = i / width;
    // The cast keeps the low eight bits. Column 10 of row 2 with phase 1 gives 30 + 10 + 1 = 41,
    // and 41 ^ 1 = 40.
    bytes[i] = static_cast<uint8_t>((x * 3 + y * 5 + phase) ^ (x / 7));
  }
  ASSERT_TRUE(view->Unlock(locked.value()).ok());
}

// The eye module's result for the frame, as the calculator would report it.
std::vector<double> LibraryEyes(const std::shared_ptr<MemoryObject>& object, kdr_rect rect,
                                int32_t angle, int32_t flag) {
  // Only the width is read and it stands for the height as well, so this helper fits square frames
  // only.
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  const Memory memory = view->Lock(false).value();
  const int32_t w = static_cast<int32_t>(object->shape[1]);
  // w * w * 3 / 2 is the byte count the calculator derives as h * w * 12 / 8: 240000 for a width
  // of 400. The initialiser is positional, so it depends on the field order of kdr_image.
  kdr_image image{static_cast<uint8_t*>(memory.data), w * w * 3 / 2, w, w, 0, w, 0};
  kdr_eye_detection_internal_t* eye = nullptr;
  // A new module for each call keeps earlier frames out of the reference. It gets a null config
  // while the calculator passes the library's default one, so the comparisons rest on both giving
  // the same eyes.
  kdr_eye_detection_create(nullptr, &eye);
  kdr_eye_detection_result r{};
  // This has to be an EXPECT: ASSERT does not compile in a function that returns a value, and
  // going on lets the destroy and the unlock below still happen.
  EXPECT_EQ(kdr_eye_detection_run(eye, &image, &rect, angle, &r), 0);
  kdr_eye_detection_destroy(eye);
  view->Unlock(memory);
  // The module answers in the frame's orientation, so the points are turned back as Process does
  // it. The mapping is the calculator's own; FaceOrientationTest checks it against literal
  // numbers.
  const kdr_point l = PointInBoxes(flag, w, r.left), rr = PointInBoxes(flag, w, r.right);
  // The division must be done in float and widened afterwards, as in Process. The tests compare
  // exactly, and 145 / 400 rounded to float is a different double from 145 / 400.0.
  const float f = static_cast<float>(w);
  return {l.x / f, l.y / f, rr.x / f, rr.y / f};
}

// Runs one calculator node without a graph. SetUp opens it with a 400 x 400 NV12 frame and all
// four modules switched on; a test then writes input ports with List and Set, calls Process and
// reads results with Out. Port values, face records and the visit counter carry over between
// Process calls within a test, so a loop over cases must set again whatever an earlier case
// changed. Each test gets a fresh fixture.
class FaceFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogWarn);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on a
    // node that did not open.
    ASSERT_TRUE(node_.CreateAndOpen(kName).ok());
    Frame(400);
    Set("toggle_bits", 15);
  }
  void TearDown() override {
    // EXPECT rather than ASSERT, so that the log level is put back even when Close fails.
    EXPECT_TRUE(node_.calculator->Close(&node_.interface).ok());
    SetLogLevel(kLogInfo);
  }
  // The size is the width; a height of 0 means a square frame. Frame(640, format, 480) gives 640
  // wide and 480 high.
  void Frame(uint64_t size, MemoryFormat format = MemoryFormat::kNv12, uint64_t height = 0) {
    FillFrame(Object(), height ? height : size, size, format);
  }
  std::shared_ptr<MemoryObject> Object() { return node_.Port("frame").GetObject(); }
  void List(const char* tag, std::vector<double> values) {
    *node_.Port(tag).list_value = std::move(values);
  }
  void Set(const char* tag, double value) { *node_.Port(tag).number_value = value; }
  // Returns a copy, which lets a test keep one run's output and compare it after the next Process
  // has rewritten the port's list.
  std::vector<double> Out(const char* tag) { return *node_.Port(tag).list_value; }

  testing::CalculatorHarness node_;
  // Messages pile up over a test, so a case that expects exactly one match for a repeated text
  // calls Clear first.
  testing::LogCapture capture_;
};

TEST_F(FaceFeaturesTest, NeutralModelOutputsForOneFace) {
  List("face_bboxs", {0.25, 0.25, 0.65, 0.65});
  ASSERT_TRUE(node_.Process().ok());
  // 0.25 and 0.65 of 400 pixels are 100 and 260. With no shape, angle or rotation set, the y scale
  // is 1 and the angle 0.
  EXPECT_THAT(Out("eyes"), ElementsAreArray(LibraryEyes(Object(), {100, 100, 260, 260}, 0, 0)));
  // (145, 153) and (215, 153) of 400: the eye module's range centres (see its tests).
  EXPECT_THAT(Out("eyes"), ElementsAre(145 / 400.0f, 153 / 400.0f, 215 / 400.0f, 153 / 400.0f));
  EXPECT_THAT(Out("class_stc"), ElementsAre(0));
  // Even odds are the sign that skin tone ran, which it does here because visit 0 is a multiple of
  // every nonzero rate. A record no prediction has filled reads 0, 0, whereas the zeros of the
  // other modules look the same whether they ran or not.
  EXPECT_THAT(Out("score_stc"), ElementsAre(0.5, 0.5));
  EXPECT_THAT(Out("class_bd_l"), ElementsAre(0));
  EXPECT_THAT(Out("class_bd_r"), ElementsAre(0));
  EXPECT_THAT(Out("score_bd_l"), ElementsAre(0));
  EXPECT_THAT(Out("score_bd_r"), ElementsAre(0));
  EXPECT_THAT(Out("class_sd"), ElementsAre(0));
  EXPECT_THAT(Out("score_sd"), ElementsAre(0));
}

// The rectangle given to the eye module is not an output, so it is checked through the eyes: the
// library, run on the expected rectangle, must place them at the same points.
TEST_F(FaceFeaturesTest, RectanglesFollowShapeAndRotation) {
  struct Case {
    std::vector<double> box, shape;
    int32_t flag;
    uint64_t size;
    kdr_rect rect;
  };
  // On 400 pixels the box 0.1, 0.2, 0.3, 0.4 is (40, 80)-(120, 160). One clockwise quarter turn
  // maps (x, y) to (400 - y, x), which gives (240, 40)-(320, 120). The centred box maps onto
  // itself. With shape 9, 16 the top edge is 640 * 0.2 * 9 / 16 = 72. A one-element shape is
  // treated as unset.
  const Case cases[] = {
      {{0.25, 0.25, 0.75, 0.75}, {1, 1}, 0, 400, {100, 100, 300, 300}},
      {{0.25, 0.25, 0.75, 0.75}, {1, 1}, 1, 400, {100, 100, 300, 300}},
      {{0.1, 0.2, 0.3, 0.4}, {1, 1}, 1, 400, {240, 40, 320, 120}},
      {{0.1, 0.2, 0.3, 0.4}, {1, 1}, 2, 400, {280, 240, 360, 320}},
      {{0.1, 0.2, 0.3, 0.4}, {1, 1}, 3, 400, {80, 280, 160, 360}},
      {{0.1, 0.2, 0.3, 0.4}, {9, 16}, 0, 640, {64, 72, 192, 144}},  // y scales by 360
      {{0.1, 0.2, 0.3, 0.4}, {}, 0, 400, {40, 80, 120, 160}},       // no shape: 1
      {{0.1, 0.2, 0.3, 0.4}, {2}, 0, 400, {40, 80, 120, 160}},
  };
  for (const Case& c : cases) {
    Frame(c.size);
    List("face_bboxs", c.box);
    List("shape", c.shape);
    Set("rotated_flag", c.flag);
    ASSERT_TRUE(node_.Process().ok());
    EXPECT_THAT(Out("eyes"), ElementsAreArray(LibraryEyes(Object(), c.rect, 0, c.flag)))
        << "flag " << c.flag << " rect " << c.rect.left << "," << c.rect.top;
  }
}

// The layout is chosen by length alone: exactly two numbers per complete box means degrees, any
// other length is read as radians with three per face.
TEST_F(FaceFeaturesTest, InPlaneAnglesInDegreesOrRadians) {
  struct Case {
    std::vector<double> boxes, rip;
    int32_t angle;  // for the first face
  };
  // Angles are cut toward zero, so -28.65 becomes -28 and not -29. In the fourth case two numbers
  // for two faces are read as radians: 0.3 * 180 / π = 17.19 gives 17, and the second face would
  // start at index 3, past the end, so it gets 0.
  const Case cases[] = {
      {{0.25, 0.25, 0.65, 0.65}, {10, 5}, 10},
      {{0.25, 0.25, 0.65, 0.65}, {-0.5, 0.1, 0.2}, -28},  // -0.5 · 180 / π = -28.65
      {{0.25, 0.25, 0.65, 0.65, 0.1, 0.1, 0.2, 0.2}, {20, 0, 1, 1}, 20},
      // Too short for either layout: missing angles count as 0.
      {{0.25, 0.25, 0.65, 0.65, 0.1, 0.1, 0.2, 0.2}, {0.3, 0.1}, 17},
      {{0.25, 0.25, 0.65, 0.65}, {}, 0},
  };
  for (const Case& c : cases) {
    List("face_bboxs", c.boxes);
    List("rip_angle", c.rip);
    ASSERT_TRUE(node_.Process().ok());
    const std::vector<double> eyes = Out("eyes");
    // Each face has four box values and four eye values, so the two lists must be equally long.
    // Only the first face, whose box is the same in every case, is compared below.
    ASSERT_EQ(eyes.size(), c.boxes.size());
    EXPECT_THAT(std::vector<double>(eyes.begin(), eyes.begin() + 4),
                ElementsAreArray(LibraryEyes(Object(), {100, 100, 260, 260}, c.angle, 0)))
        << c.angle;
  }
}

TEST_F(FaceFeaturesTest, FaceCount) {
  struct Case {
    size_t values;
    double max_faces;
    size_t faces;
  };
  // Eleven values make two complete boxes and the last three are dropped. A maximum of -1 becomes
  // 4294967295 when cast to unsigned, so it sets no limit and all three boxes count, while 0
  // allows none. Having no faces is a success with empty lists.
  const Case cases[] = {{12, 2, 2}, {11, 10, 2}, {12, -1, 3}, {3, 10, 0}, {0, 10, 0}, {8, 0, 0}};
  for (const Case& c : cases) {
    std::vector<double> boxes;
    // Every complete box comes out as 0.2, 0.2, 0.6, 0.6.
    for (size_t i = 0; i < c.values; ++i) boxes.push_back(i % 4 < 2 ? 0.2 : 0.6);
    List("face_bboxs", boxes);
    Set("max_faces", c.max_faces);
    ASSERT_TRUE(node_.Process().ok());
    EXPECT_EQ(Out("class_sd").size(), c.faces) << c.values << " / " << c.max_faces;
    EXPECT_EQ(Out("eyes").size(), 4 * c.faces);
    EXPECT_EQ(Out("score_stc").size(), 2 * c.faces);
  }
}

TEST_F(FaceFeaturesTest, ToggleZeroLeavesTheOutputsAndBadFramesFailBeforeEmptyingThem) {
  List("face_bboxs", {0.25, 0.25, 0.65, 0.65});
  ASSERT_TRUE(node_.Process().ok());
  const std::vector<double> eyes = Out("eyes");
  Set("toggle_bits", 0);
  // Without boxes a normal run would empty the lists. Unchanged eyes therefore prove that Process
  // returned before clearing them, both for toggle 0 and for the bad frames that follow.
  List("face_bboxs", {});
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_EQ(Out("eyes"), eyes);
  Set("toggle_bits", 15);
  struct Case {
    uint64_t width, height;
    MemoryFormat format;
    int32_t code;
    const char* message;
  };
  // The square check comes before the format check, so the first case must be non-square and the
  // second square for each to reach its own message.
  const Case cases[] = {
      {640, 480, MemoryFormat::kNv12, -9, "Only square frame is supported!"},
      {400, 400, MemoryFormat::kRgba, -21, "must be nv12"},
  };
  for (const Case& c : cases) {
    Frame(c.width, c.format, c.height);
    capture_.Clear();
    EXPECT_EQ(node_.Process().code(), c.code);
    EXPECT_THAT(capture_.Matching(c.message), ::testing::SizeIs(1));
    EXPECT_EQ(Out("eyes"), eyes);
  }
  // The last case left the frame as RGBA. The size check further down lies behind the format check
  // and would not be reached with that format.
  ASSERT_TRUE(Object()->SetFormat(MemoryFormat::kNv12).ok());
  // One dimension too few, zero sides, and sides one above the limit of 65535 each fail the same
  // condition.
  for (const Shape& shape : {Shape{400}, Shape{0, 0}, Shape{65536, 65536}}) {
    ASSERT_TRUE(Object()->SetShape(shape).ok());
    capture_.Clear();
    EXPECT_EQ(node_.Process().code(), -9);
    EXPECT_THAT(capture_.Matching("the dimension of frame shape is invalid"), ::testing::SizeIs(1));
    EXPECT_EQ(Out("eyes"), eyes);
  }
  // Each side is within 65535, but 40000 * 40000 * 12 / 8 is 2400000000 bytes, more than the
  // 2147483647 that the image's int32 size can hold. Process returns before it asks for a view of
  // the memory.
  ASSERT_TRUE(Object()->SetShape(Shape{40000, 40000}).ok());
  EXPECT_EQ(node_.Process().code(), -9);
  EXPECT_THAT(capture_.Matching("a 40000 x 40000 frame is too large"), ::testing::SizeIs(1));
}

// 1 / 0 is infinite and 0 / 0 is NaN in floating point; the finite check refuses both before a y
// coordinate is computed from them.
TEST_F(FaceFeaturesTest, ShapeWithoutAFiniteRatioIsRefused) {
  List("face_bboxs", {0.25, 0.25, 0.65, 0.65});
  List("shape", {1, 0});
  EXPECT_EQ(node_.Process().code(), -3);
  List("shape", {0, 0});
  EXPECT_EQ(node_.Process().code(), -3);
}

TEST_F(FaceFeaturesTest, RecordsFollowTheTrackIdWhenFacesAreReordered) {
  List("face_bboxs", {0.1, 0.1, 0.4, 0.4, 0.5, 0.5, 0.9, 0.9});
  List("tracking_id", {5, 9});
  ASSERT_TRUE(node_.Process().ok());
  const std::vector<double> eyes = Out("eyes");
  // Eyes off: each face repeats its own record, now in the other position.
  Set("toggle_bits", 2);
  // The boxes are swapped along with the ids, but with the eye module off they do not affect the
  // eyes. Only the id lookup decides which record is repeated.
  List("face_bboxs", {0.5, 0.5, 0.9, 0.9, 0.1, 0.1, 0.4, 0.4});
  List("tracking_id", {9, 5});
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_THAT(Out("eyes"),
              ElementsAre(eyes[4], eyes[5], eyes[6], eyes[7], eyes[0], eyes[1], eyes[2], eyes[3]));
  // A new track starts from a zero record; faces without ids are keyed by position.
  List("tracking_id", {9, 6});
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_THAT(Out("eyes"), ElementsAre(eyes[4], eyes[5], eyes[6], eyes[7], 0, 0, 0, 0));
  List("tracking_id", {});
  ASSERT_TRUE(node_.Process().ok());
  // A key is a pair of a has-id flag and a number, so a face keyed by position never finds a
  // record stored under a track id. Both faces start again from zero.
  EXPECT_THAT(Out("eyes"), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
}

// The record keeps the eyes in the frame's orientation and only the output is turned back. If the
// turned points were stored instead, each repeat would turn them by another quarter, and the
// off-centre box makes that visible at the first repeat.
TEST_F(FaceFeaturesTest, EyesStayPutInFramesWithoutTheEyeModule) {
  List("face_bboxs", {0.1, 0.2, 0.3, 0.4});
  Set("rotated_flag", 1);
  ASSERT_TRUE(node_.Process().ok());
  const std::vector<double> eyes = Out("eyes");
  Set("toggle_bits", 2);
  for (int frame = 0; frame < 4; ++frame) {
    ASSERT_TRUE(node_.Process().ok());
    EXPECT_EQ(Out("eyes"), eyes) << frame;
  }
}

TEST_F(FaceFeaturesTest, SkinToneCadence) {
  // Two faces: face 0 gets the visits 0, 2, 4, ..., face 1 the odd ones.
  List("face_bboxs", {0.1, 0.1, 0.4, 0.4, 0.5, 0.5, 0.9, 0.9});
  List("tracking_id", {1, 2});
  // The counter runs from 0 to 29 and wraps. With two faces per frame, face 0 meets counter 0 in
  // frames 0, 15 and 30, so 31 frames take in two wraps; face 1 sees odd values only, none of them
  // a multiple of 30. In the frames between, face 0 repeats its stored odds.
  for (int frame = 0; frame < 31; ++frame) {
    ASSERT_TRUE(node_.Process().ok());
    EXPECT_THAT(Out("score_stc"), ElementsAre(0.5, 0.5, 0, 0)) << frame;
  }
  // Rate 0 never predicts (instead of dividing by zero).
  Set("skintone_rate", 0);
  // New ids start from zero records. With the old ids the stored 0.5 would be repeated and hide
  // whether a prediction ran.
  List("tracking_id", {3, 4});
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_THAT(Out("score_stc"), ElementsAre(0, 0, 0, 0));
}

TEST_F(FaceFeaturesTest, ShortTrackListsAndASecondOpen) {
  List("face_bboxs", {0.1, 0.1, 0.4, 0.4, 0.5, 0.5, 0.9, 0.9});
  // Face 0 is keyed by track id 1 and face 1 by position 1. The flag in the key keeps the two
  // apart although the numbers are equal.
  List("tracking_id", {1});
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_EQ(Out("class_stc").size(), 2u);
  // Open again creates the modules afresh; the first set is released (LeakSanitizer).
  ASSERT_TRUE(node_.calculator->Open(&node_.interface).ok());
  ASSERT_TRUE(node_.Process().ok());
  EXPECT_EQ(Out("class_stc").size(), 2u);
}

TEST_F(FaceFeaturesTest, AFrameThatCannotBeLockedWholeRaises) {
  // Memory injected with a slice pitch below the nv12 frame's size is not one block.
  auto object = Object();
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_NE(view, nullptr);
  // This is the luma plane alone, 160000 bytes, where a 400 x 400 NV12 frame needs 240000.
  std::vector<uint8_t> luma(400 * 400, 7);
  InjectInfo info;
  Memory memory;
  memory.data = luma.data();
  memory.size = luma.size();
  memory.strides = Shape{400, 400 * 400};
  memory.inject = &info;
  ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());
  ASSERT_TRUE(view->MarkAsNew().ok());
  List("face_bboxs", {0.25, 0.25, 0.65, 0.65});
  // The lock result is unwrapped with value(), so this failure leaves Process as an exception and
  // not as a returned status; a caller that checks only the status will not catch it.
  EXPECT_THROW(node_.Process(), VarkonFatalException);
}

TEST(FaceOrientationTest, QuarterTurnsOfA400PixelFrame) {
  struct Case {
    int32_t flag;
    kdr_rect rect;   // of the box (40, 80)-(120, 160)
    kdr_point left;  // of the frame point (100, 120)
  };
  // The point goes the opposite way to the rectangle, from frame to boxes: for flag 1, (x, y)
  // becomes (y, 400 - x), so (100, 120) gives (120, 300). Coordinates are subtracted from the full
  // width, 400 and not 399. Flag 7 is left unturned, not reduced to 3.
  const Case cases[] = {
      {0, {40, 80, 120, 160}, {100, 120}},   {1, {240, 40, 320, 120}, {120, 300}},
      {2, {280, 240, 360, 320}, {300, 280}}, {3, {80, 280, 160, 360}, {280, 100}},
      {7, {40, 80, 120, 160}, {100, 120}},
  };
  for (const Case& c : cases) {
    // Turning moves corners around, so the function must pick them anew to keep left below right
    // and top below bottom. With flag 1 the new left edge comes from the old bottom: 400 - 160 =
    // 240.
    const kdr_rect r = RectInFrame(c.flag, 400, 40, 80, 120, 160);
    EXPECT_EQ(r.left, c.rect.left) << c.flag;
    EXPECT_EQ(r.top, c.rect.top) << c.flag;
    EXPECT_EQ(r.right, c.rect.right) << c.flag;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.flag;
    const kdr_point p = PointInBoxes(c.flag, 400, {100, 120});
    EXPECT_EQ(p.x, c.left.x) << c.flag;
    EXPECT_EQ(p.y, c.left.y) << c.flag;
  }
  // The frame's eye record (100, 120), (200, 120) with flag 2 reads (300, 280), (200, 280).
  const kdr_point right = PointInBoxes(2, 400, {200, 120});
  // The half turn puts the left eye at x 300 and the right one at 200. The points are turned but
  // the two eyes do not trade names.
  EXPECT_EQ(right.x, 200);
  EXPECT_EQ(right.y, 280);
}

TEST(FaceModulePlanTest, Table) {
  struct Case {
    uint32_t toggle;
    int32_t confidence;
    uint32_t counter, rate;
    bool eyes, blink, smile, skin;
  };
  // Only a confidence of exactly -1 vetoes the later modules; -9 does not. Skin tone needs bit 8
  // and a counter that divides evenly by the rate: 8 % 4 is 0 and runs, 6 % 4 is 2 and does not.
  // Toggle 6 is blink plus smile, so rate 1 alone does not start skin tone.
  const Case cases[] = {
      {15, 0, 0, 30, true, true, true, true},   {15, -1, 0, 30, true, false, false, false},
      {15, -9, 0, 30, true, true, true, true},  {15, 0, 1, 30, true, true, true, false},
      {8, 0, 8, 4, false, false, false, true},  {8, 0, 6, 4, false, false, false, false},
      {8, 0, 0, 0, false, false, false, false}, {6, 0, 0, 1, false, true, true, false},
  };
  for (const Case& c : cases) {
    const FaceModulePlan p = PlanFaceModules(c.toggle, c.confidence, c.counter, c.rate);
    // Process tests bit 1 itself before it asks for the plan, since the plan needs the confidence
    // that the eye run produces.
    EXPECT_EQ(p.eyes, c.eyes);
    EXPECT_EQ(p.blink, c.blink) << c.toggle << " " << c.confidence;
    EXPECT_EQ(p.smile, c.smile);
    EXPECT_EQ(p.skin, c.skin) << c.counter << " % " << c.rate;
  }
}

TEST(KdrResultToStatusTest, Table) {
  testing::LogCapture capture;
  // First the library's code, then the expected status. A positive code is an error as well: 4
  // ends up with -10 in the unknown group, -1.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},   {-2, -6}, {-1, -3},  {-3, -3},
                                               {-7, -3}, {-9, -3}, {-10, -1}, {4, -1}};
  for (const auto& [library, status] : cases) {
    EXPECT_EQ(KdrResultToStatus(library).code(), status) << library;
  }
  // Each of these codes stands once in the table, and the single match depends on that; a second
  // row with the same code would break the count.
  EXPECT_THAT(capture.Matching("KDR unsupport -2"), ::testing::SizeIs(1));
  EXPECT_THAT(capture.Matching("KDR internal error -7"), ::testing::SizeIs(1));
  EXPECT_THAT(capture.Matching("UNKNOWN: Unknown error: 4"), ::testing::SizeIs(1));
}

// A graph as a face-tracking feature has it, with the detector side fed as values: the
// frame enters at a frame source, the boxes, angles and ids are graph inputs, and the
// attributes leave through list results.
constexpr const char* kGraph = R"({"tag": "face_features", "version": 2,
  "calculators": [
    {"tag": "in", "type": "varkon::MediaSourceCalculator"},
    {"tag": "features", "type": "varkon::FaceFeaturesCalculatorKDR"},
    {"tag": "eyes", "type": "varkon::ListResultCalculator"},
    {"tag": "stc", "type": "varkon::ListResultCalculator"},
    {"tag": "blink_l", "type": "varkon::ListResultCalculator"},
    {"tag": "smile", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "in", "to": "features", "src": ["source"], "dst": ["frame"]},
    {"from": "features", "to": "eyes", "src": ["eyes"], "dst": ["result"]},
    {"from": "features", "to": "stc", "src": ["score_stc"], "dst": ["result"]},
    {"from": "features", "to": "blink_l", "src": ["score_bd_l"], "dst": ["result"]},
    {"from": "features", "to": "smile", "src": ["class_sd"], "dst": ["result"]}
  ],
  "inputs": {"features:toggle_bits": 15}})";

TEST(FaceFeaturesSessionTest, SquareNv12SequenceReportsPerFaceOutputs) {
  SetLogLevel(kLogWarn);
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(kGraph).ok());
  // The packets are fetched once and refilled in place before each run, so the graph sees new
  // values without the inputs being set again.
  const std::shared_ptr<DataPacket> frame = harness.session.GetInput("in:source");
  ASSERT_NE(frame, nullptr);
  const std::shared_ptr<DataPacket> boxes = harness.session.GetInput("features:face_bboxs");
  const std::shared_ptr<DataPacket> ids = harness.session.GetInput("features:tracking_id");
  ASSERT_NE(boxes, nullptr);
  ASSERT_NE(ids, nullptr);
  // Five runs of two faces make ten visits, and of these only visit 0 is a multiple of the default
  // rate 30. Later runs still show 0.5 for face 0 because its record is found again under id 3.
  for (int f = 0; f < 5; ++f) {
    FillFrame(frame->GetObject(), 320, 320, MemoryFormat::kNv12, f);
    const double shift = 0.02 * f;  // the face drifts right and down
    *boxes->list_value = {0.2 + shift, 0.2 + shift, 0.6 + shift, 0.6 + shift, 0.6, 0.1, 0.9, 0.4};
    *ids->list_value = {3, 4};
    ASSERT_TRUE(harness.Run().ok()) << f;
    const std::vector<double> eyes = harness.session.GetOutput("eyes:result")->AsList();
    ASSERT_EQ(eyes.size(), 8u);
    // The same product and the same cut toward zero as in the calculator, so both land on the same
    // pixel: for f = 1, 320 * 0.22 = 70.4 gives 70 and 320 * 0.62 = 198.4 gives 198.
    const int32_t x0 = static_cast<int32_t>(320 * (0.2 + shift));
    const int32_t x1 = static_cast<int32_t>(320 * (0.6 + shift));
    EXPECT_THAT(std::vector<double>(eyes.begin(), eyes.begin() + 4),
                ElementsAreArray(LibraryEyes(frame->GetObject(), {x0, x0, x1, x1}, 0, 0)))
        << f;
    // The second face stands still: 0.6, 0.1, 0.9 and 0.4 of 320 are 192, 32, 288 and 128.
    EXPECT_THAT(std::vector<double>(eyes.begin() + 4, eyes.end()),
                ElementsAreArray(LibraryEyes(frame->GetObject(), {192, 32, 288, 128}, 0, 0)))
        << f;
    // Face 0 predicts at visits 0, 2, ...; face 1 never with the default rate.
    EXPECT_THAT(harness.session.GetOutput("stc:result")->AsList(), ElementsAre(0.5, 0.5, 0, 0));
    EXPECT_THAT(harness.session.GetOutput("blink_l:result")->AsList(), ElementsAre(0, 0));
    EXPECT_THAT(harness.session.GetOutput("smile:result")->AsList(), ElementsAre(0, 0));
  }
  EXPECT_TRUE(harness.Close().ok());
  SetLogLevel(kLogInfo);
}

// The in-plane angle of the rotation calculator reaches the eye module with the roll the
// eyes themselves show: on a face rolled either way the eyes come out along the face's own
// eye line (the neutral model places them by the turned canvas alone), not mirrored.
constexpr const char* kRolledGraph = R"({
  "tag": "rolled_face_test",
  "version": 2,
  "calculators": [
    {"tag": "in", "type": "varkon::MediaSourceCalculator"},
    {"tag": "rotation", "type": "varkon::RIPROPCalculator"},
    {"tag": "features", "type": "varkon::FaceFeaturesCalculatorKDR"},
    {"tag": "eyes", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "in", "to": "features", "src": ["source"], "dst": ["frame"]},
    {"from": "rotation", "to": "features", "src": ["rip_rop_out"], "dst": ["rip_angle"]},
    {"from": "features", "to": "eyes", "src": ["eyes"], "dst": ["result"]}
  ],
  "inputs": {"features:toggle_bits": 1}
})";

TEST(FaceFeaturesSessionTest, ARolledFaceKeepsItsRollSignAtTheEyeModule) {
  SetLogLevel(kLogWarn);
  // Both signs are tried so that a dropped or flipped sign cannot pass. A new session for each
  // roll keeps one angle's state out of the next.
  for (const double roll_degrees : {25.0, -25.0, 40.0}) {
    SCOPED_TRACE(::testing::Message() << "roll " << roll_degrees);
    testing::SessionHarness harness;
    ASSERT_TRUE(harness.Start(kRolledGraph).ok());
    FillFrame(harness.session.GetInput("in:source")->GetObject(), 400, 400, MemoryFormat::kNv12);
    // Six keypoints of a face centred at (0.45, 0.45), turned by the roll in the image's
    // own axes (y down): eye, eye, nose, mouth, ear, ear.
    const double roll = roll_degrees * M_PI / 180;
    const double c = std::cos(roll), s = std::sin(roll);
    std::vector<double> keypoints;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {-0.09, -0.05}, {0.09, -0.05}, {0, 0.02}, {0, 0.09}, {-0.18, -0.02}, {0.18, -0.02}}) {
      // With y pointing down, a positive roll lowers the second eye. At 25 degrees the eyes land
      // near (0.390, 0.367) and (0.553, 0.443), and the line between them slopes by 25 degrees.
      keypoints.push_back(0.45 + c * x - s * y);
      keypoints.push_back(0.45 + s * x + c * y);
    }
    ASSERT_TRUE(harness.SetList("rotation:keypoints_in", keypoints));
    ASSERT_TRUE(harness.SetList("rotation:tracked_id", {1}));
    // The box is centred on (0.45, 0.45), the same centre the keypoints are turned about.
    ASSERT_TRUE(harness.SetList("features:face_bboxs", {0.25, 0.25, 0.65, 0.65}));
    ASSERT_TRUE(harness.SetList("features:tracking_id", {1}));
    ASSERT_TRUE(harness.Run().ok());
    const std::vector<double> eyes = harness.List("eyes:result");
    ASSERT_EQ(eyes.size(), 4u);
    // Both coordinates were divided by the same side length, so the angle between the normalised
    // points is the angle in pixels.
    const double measured = std::atan2(eyes[3] - eyes[1], eyes[2] - eyes[0]) * 180 / M_PI;
    // Whole degrees and whole pixels cost some accuracy, hence the tolerance of 4. A mirrored
    // result would miss by twice the roll, 50 degrees for the smallest case.
    EXPECT_NEAR(measured, roll_degrees, 4);
    EXPECT_TRUE(harness.Close().ok());
  }
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
