/*
 * Exercises MemoryObject's description without any device view: construction, the setters with
 * their refusals, the modified flag, the byte figures and the planar shape. Tests on the flag
 * clear it by hand first, because a new object starts out modified. Refusals are checked three
 * ways, by status code, by the exact warning line and by the fields staying as they were. Many
 * tests run a table against a fresh object per row, while the immutable test shares one object,
 * which no row may change.
 */
#include "memory/memory_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "memory/memory_format_to_string.h"
#include "testing/log_capture.h"
#include "testing/memory_desc.h"

namespace varkon {
namespace {

using testing::Desc;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The capture lives as long as the fixture, so it also collects lines logged by constructors
// inside a test body. A constructor returns no status, which makes those lines the way to observe
// its refusal.
class MemoryObjectTest : public ::testing::Test {
 protected:
  // Setting the level before each test keeps the expected warning lines independent of a level
  // left by an earlier test.
  void SetUp() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
};

TEST_F(MemoryObjectTest, ConstructionTakesTheDescription) {
  // The mask 5 is a partial one, and the flags differ from the defaults, so a field that was not
  // copied would show up.
  MemoryDesc desc = Desc({720, 1280}, MemoryFormat::kNv12, MemoryLayout::kHw, 5);
  desc.usm = true;
  desc.pinned_memory = true;
  desc.accessable = false;
  const MemoryObject memory(desc);
  EXPECT_EQ(memory.shape, Shape({720, 1280}));
  EXPECT_EQ(memory.format, MemoryFormat::kNv12);
  EXPECT_EQ(memory.layout, MemoryLayout::kHw);
  // The constructor opens every mask bit while it sets the shape, so this also checks that the
  // description's mask is put back afterwards.
  EXPECT_EQ(memory.mutable_mask, 5u);
  EXPECT_TRUE(memory.usm);
  EXPECT_TRUE(memory.pinned_memory);
  EXPECT_FALSE(memory.accessable);
  EXPECT_TRUE(memory.modified);
  EXPECT_EQ(memory.last_writer, DeviceType::kNumberOfViewDefined);
  EXPECT_TRUE(memory.views.empty());
  EXPECT_TRUE(memory.newest.empty());
  EXPECT_TRUE(memory.transient_sources.empty());
  for (bool skip : memory.skip_allocate) EXPECT_FALSE(skip);
  // With no writer recorded the lookup ends before it reaches the views map.
  EXPECT_EQ(memory.GetNewestView(), nullptr);
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

// The constructor stores format and layout without checking them against each other; the clash
// surfaces when the shape goes through SetShape, which refuses it.
TEST_F(MemoryObjectTest, ColourFormatWithTensorLayoutLeavesShapeEmpty) {
  const MemoryObject memory(Desc({1, 3, 4}, MemoryFormat::kRgb, MemoryLayout::kNchw, 0));
  EXPECT_TRUE(memory.shape.empty());
  // The mask is assigned after the shape attempt, whether or not that attempt succeeded.
  EXPECT_EQ(memory.mutable_mask, 0u);
  EXPECT_THAT(
      capture_.lines(),
      ElementsAre("[varkon][warning] INVALID_MEMORY_LAYOUT: Format rgb can't match layout nchw"));
}

// Equality is tested before the mask, so repeating the current value succeeds even with a mask of
// 0. Callers can therefore apply a full description again without first comparing it.
TEST_F(MemoryObjectTest, ImmutableObjectRefusesEveryChangeButAcceptsEqualValues) {
  MemoryObject memory(Desc({720, 1280}, MemoryFormat::kNv12, MemoryLayout::kHw, 0));
  memory.modified = false;
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets each row carry
    // its own call.
    Status (*set)(MemoryObject&);
    int32_t code;
  };
  const Case cases[] = {
      {"same shape",
       [](MemoryObject& m) {
         return m.SetShape(Shape{720, 1280});
       },
       0},
      {"same shape 2d", [](MemoryObject& m) { return m.SetShape2D(1280, 720); }, 0},
      {"same format", [](MemoryObject& m) { return m.SetFormat(MemoryFormat::kNv12); }, 0},
      {"same format name", [](MemoryObject& m) { return m.SetFormatByName("nv12"); }, 0},
      {"same layout", [](MemoryObject& m) { return m.SetLayout(MemoryLayout::kHw); }, 0},
      {"same layout name", [](MemoryObject& m) { return m.SetLayoutByName("hw"); }, 0},
      {"shape",
       [](MemoryObject& m) {
         return m.SetShape(Shape{720, 1281});
       },
       -11},
      {"shape rank",
       [](MemoryObject& m) {
         // The element count and rows are the same as before, but the extra leading 1 makes it a
         // different shape and so a change.
         return m.SetShape(Shape{1, 720, 1280});
       },
       -11},
      {"shape 2d", [](MemoryObject& m) { return m.SetShape2D(720, 1280); }, -11},
      {"format", [](MemoryObject& m) { return m.SetFormat(MemoryFormat::kL); }, -11},
      {"format name", [](MemoryObject& m) { return m.SetFormatByName("y"); }, -11},
      {"layout", [](MemoryObject& m) { return m.SetLayout(MemoryLayout::kUnknown); }, -11},
      // The mask is consulted before compatibility.
      {"layout name", [](MemoryObject& m) { return m.SetLayoutByName("nchw"); }, -11},
  };
  for (const auto& c : cases) {
    // Clearing per row ensures that a matched line was logged by this call and not by an earlier
    // one.
    capture_.Clear();
    EXPECT_EQ(c.set(memory).code(), c.code) << c.what;
    if (c.code == -11) {
      EXPECT_THAT(
          capture_.lines(),
          ElementsAre("[varkon][warning] INVALID_CALL: You can only modify a mutable memory"))
          << c.what;
    }
  }
  EXPECT_EQ(memory.shape, Shape({720, 1280}));
  EXPECT_EQ(memory.format, MemoryFormat::kNv12);
  EXPECT_EQ(memory.layout, MemoryLayout::kHw);
  // Neither the accepted equal values nor the refusals may set the flag, or the views would be
  // remade for nothing.
  EXPECT_FALSE(memory.modified);
}

// All three mask bits are open here, so the refusals come from the later checks. The code depends
// on the setter: SetFormat reports -21 for a clash, while SetLayout and SetShape report -20 for
// the same kind of clash.
TEST_F(MemoryObjectTest, IncompatibleChangesAreRefusedWithTheirMessages) {
  struct Case {
    const char* what;
    MemoryFormat format;
    MemoryLayout layout;
    Status (*set)(MemoryObject&);
    int32_t code;
    const char* line;
  };
  const Case cases[] = {
      {"colour format into nchw", MemoryFormat::kFloat32, MemoryLayout::kNchw,
       [](MemoryObject& m) { return m.SetFormat(MemoryFormat::kRgb); }, -21,
       "INVALID_MEMORY_FORMAT: Format rgb can't match layout nchw"},
      {"colour format name into chcw", MemoryFormat::kL, MemoryLayout::kChcw,
       [](MemoryObject& m) { return m.SetFormatByName("ayuv"); }, -21,
       "INVALID_MEMORY_FORMAT: Format yuva can't match layout chcw"},
      {"chcw under a colour format", MemoryFormat::kRgb, MemoryLayout::kHw,
       [](MemoryObject& m) { return m.SetLayout(MemoryLayout::kChcw); }, -20,
       "INVALID_MEMORY_LAYOUT: Layout chcw can't match format rgb"},
      {"nchw name under nv12", MemoryFormat::kNv12, MemoryLayout::kUnknown,
       [](MemoryObject& m) { return m.SetLayoutByName("nchw"); }, -20,
       "INVALID_MEMORY_LAYOUT: Layout nchw can't match format nv12"},
      {"shape while incompatible", MemoryFormat::kBgra, MemoryLayout::kNchw,
       [](MemoryObject& m) {
         return m.SetShape(Shape{2, 2});
       },
       -20, "INVALID_MEMORY_LAYOUT: Format bgra can't match layout nchw"},
      // A wrapped byte size would let every view allocate and copy too little.
      {"shape whose byte size wraps", MemoryFormat::kRgba, MemoryLayout::kHw,
       [](MemoryObject& m) {
         // The element count 2^62 still fits, but four bytes per pixel make 2^64, which wraps to
         // 0.
         return m.SetShape(Shape{uint64_t{1} << 31, uint64_t{1} << 31});
       },
       -19,
       "INVALID_MEMORY_SHAPE: Memory of shape [2147483648,2147483648] in rgba does not fit 64 "
       "bits"},
      {"shape whose element count wraps", MemoryFormat::kL, MemoryLayout::kHw,
       [](MemoryObject& m) {
         // Here the product of the dimensions is already 2^64, so the count wraps before any pixel
         // size is applied.
         return m.SetShape(Shape{uint64_t{1} << 32, uint64_t{1} << 32});
       },
       -19,
       "INVALID_MEMORY_SHAPE: Memory of shape [4294967296,4294967296] in l does not fit 64 bits"},
  };
  for (const auto& c : cases) {
    // An empty shape equals the initial one, so SetShape returns before its compatibility check.
    // That allows the bgra and nchw row to be built without a warning of its own.
    MemoryObject memory(Desc({}, c.format, c.layout, 7));
    memory.modified = false;
    capture_.Clear();
    EXPECT_EQ(c.set(memory).code(), c.code) << c.what;
    EXPECT_THAT(capture_.lines(), ElementsAre(std::string("[varkon][warning] ") + c.line))
        << c.what;
    EXPECT_EQ(memory.format, c.format) << c.what;
    EXPECT_EQ(memory.layout, c.layout) << c.what;
    EXPECT_TRUE(memory.shape.empty()) << c.what;
    // The flag is set after the checks in each setter, so a refusal must leave it clear.
    EXPECT_FALSE(memory.modified) << c.what;
  }
}

// A format change can overflow a shape that was fine before: 2^62 elements take 2^62 bytes in l
// but 2^64 in rgba or float32.
TEST_F(MemoryObjectTest, FormatWhoseByteSizeWrapsIsRefused) {
  // The mask opens the format alone, yet the shape is still taken, because construction does not
  // apply the description's mask to it.
  MemoryObject memory(Desc({uint64_t{1} << 31, uint64_t{1} << 31}, MemoryFormat::kL,
                           MemoryLayout::kHw, kMutableFormat));
  memory.modified = false;
  EXPECT_EQ(memory.SetFormat(MemoryFormat::kRgba).code(), -19);
  // The nv12 figure fits, since 3 * 2^62 stays below 2^64 even before it is halved.
  EXPECT_EQ(memory.SetFormat(MemoryFormat::kNv12).code(), 0);
  EXPECT_EQ(memory.SetFormat(MemoryFormat::kFloat32).code(), -19);
  // The last refusal must keep the format accepted just before it, not the one from construction.
  EXPECT_EQ(memory.format, MemoryFormat::kNv12);
}

// The steps build on one another, and the flag is cleared between them so that each assertion sees
// the effect of the latest change.
TEST_F(MemoryObjectTest, AcceptedChangesMarkTheObjectModified) {
  MemoryObject memory(Desc({}, MemoryFormat::kUnknown, MemoryLayout::kUnknown, 7));
  memory.modified = false;
  // The arguments are width then height, while the stored shape is height then width.
  EXPECT_TRUE(memory.SetShape2D(1280, 720).ok());
  EXPECT_EQ(memory.shape, Shape({720, 1280}));
  EXPECT_TRUE(memory.modified);

  memory.modified = false;
  EXPECT_TRUE(memory.SetFormatByName("half").ok());
  EXPECT_EQ(memory.format, MemoryFormat::kFloat16);
  EXPECT_TRUE(memory.modified);

  // "hw" and "unknown" describe the same memory.
  memory.modified = false;
  EXPECT_TRUE(memory.SetLayout(MemoryLayout::kHw).ok());
  EXPECT_FALSE(memory.modified);
  // Unrecognised text parses to kUnknown, so the call succeeds as a move from hw to unknown and
  // reports no error for the name.
  EXPECT_TRUE(memory.SetLayoutByName("anything").ok());
  EXPECT_EQ(memory.layout, MemoryLayout::kUnknown);
  EXPECT_FALSE(memory.modified);
  EXPECT_TRUE(memory.SetLayoutByName("hw").ok());
  // Tensor data has a different planar shape, so leaving hw for nchw needs new views. The layout
  // accepts this because float16 is not a colour format.
  EXPECT_TRUE(memory.SetLayout(MemoryLayout::kNchw).ok());
  EXPECT_TRUE(memory.modified);
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

// A copy into an object gives it the source's shape, format and layout in that order; a
// layout step from "unknown" to "hw" must not undo the shape's request to remake views,
// or the old, smaller views would receive the new extent.
TEST_F(MemoryObjectTest, LayoutStepBetweenHwAndUnknownKeepsPendingReallocation) {
  MemoryObject memory(Desc({2, 2}, MemoryFormat::kL, MemoryLayout::kUnknown, 7));
  memory.modified = false;  // as after a view was registered
  // This larger shape sets the flag; the layout step that follows must neither set nor clear it.
  ASSERT_TRUE(memory.SetShape(Shape{720, 1280}).ok());
  ASSERT_TRUE(memory.SetLayout(MemoryLayout::kHw).ok());
  EXPECT_TRUE(memory.modified);
}

// The nv12 row has 9 luma elements, and 27 >> 1 gives 13 bytes. An empty shape counts as no
// elements, so int64 yields 0 bytes although its pixel takes 8.
TEST_F(MemoryObjectTest, ByteFiguresFollowTheFormat) {
  struct Case {
    MemoryFormat format;
    Shape shape;
    uint32_t element, pixel;
    uint64_t bytes;
  };
  const Case cases[] = {
      {MemoryFormat::kRgba, {2, 3}, 1, 4, 24},   {MemoryFormat::kFloat32, {2, 3}, 4, 4, 24},
      {MemoryFormat::kUint16, {2, 3}, 2, 2, 12}, {MemoryFormat::kNv12, {3, 3}, 1, 1, 13},
      {MemoryFormat::kBgr, {1, 2, 2}, 1, 3, 12}, {MemoryFormat::kInt64, {}, 8, 8, 0},
      {MemoryFormat::kUnknown, {5}, 4, 4, 20},
  };
  for (const auto& c : cases) {
    // MemoryFormatToString labels the failures, so the message names the format instead of a table
    // index.
    const MemoryObject memory(Desc(c.shape, c.format, MemoryLayout::kHw, 0));
    EXPECT_EQ(memory.GetElementSize(), c.element) << MemoryFormatToString(memory);
    EXPECT_EQ(memory.GetPixelSize(), c.pixel) << MemoryFormatToString(memory);
    EXPECT_EQ(memory.GetByteSize(), c.bytes) << MemoryFormatToString(memory);
  }
}

// For hw the leading dimensions fold into rows, so [2,3,4] becomes [6,4]. For chcw with more than
// four channels, 5 rounds up to 8, which is two groups stacked 2 high: 10 * 2 rows of 8 / 2 * 20 =
// 80. Twelve channels make three groups; the search starts at 2, which does not divide 3, and ends
// at 3, giving [30,80].
TEST_F(MemoryObjectTest, PlanarShapeByLayout) {
  struct Case {
    MemoryLayout layout;
    Shape shape;
    Shape planar;
  };
  const Case cases[] = {
      {MemoryLayout::kHw, {2, 3, 4}, {6, 4}},
      {MemoryLayout::kHw, {720, 1280}, {720, 1280}},
      {MemoryLayout::kNchw, {1, 3, 10, 20}, {600}},
      {MemoryLayout::kChcw, {1, 3, 10, 20}, {10, 60}},
      {MemoryLayout::kChcw, {1, 4, 10, 20}, {10, 80}},
      {MemoryLayout::kChcw, {1, 5, 10, 20}, {20, 80}},
      {MemoryLayout::kChcw, {1, 8, 10, 20}, {20, 80}},
      {MemoryLayout::kChcw, {1, 12, 10, 20}, {30, 80}},
      {MemoryLayout::kChcw, {2, 16, 10, 20}, {40, 160}},
      {MemoryLayout::kChcw, {1, 20, 1, 1}, {5, 4}},  // q = 5 is prime: tiled 5 high
      {MemoryLayout::kChcw, {10, 20}, {10, 20}},
      {MemoryLayout::kUnknown, {2, 3, 4}, {2, 3, 4}},
  };
  for (const auto& c : cases) {
    // Both tensor layouts refuse colour formats, so float32 lets one format serve every row.
    const MemoryObject memory(Desc(c.shape, MemoryFormat::kFloat32, c.layout, 0));
    EXPECT_EQ(memory.GetPlanarShape(), c.planar)
        << fmt::format("{} [{}] -> [{}]", c.layout, c.shape, memory.GetPlanarShape());
  }
}

TEST_F(MemoryObjectTest, FormatToStringNamesTheFormat) {
  // The temporary object lives until the end of the full expression, and the result is an owned
  // string.
  EXPECT_EQ(MemoryFormatToString(MemoryObject(Desc({}, MemoryFormat::kRgba, MemoryLayout::kHw, 0))),
            "rgba");
  EXPECT_EQ(MemoryFormatToString(MemoryObject(MemoryDesc())), "unknown");
}

// The numbers 14 and 999 are the kUnknown values of format and layout. A mask of 7 leaves shape,
// format and layout all settable, so a default object can be filled in later through the setters.
TEST(MemoryDescTest, DefaultDescribesNothingAndLeavesEverythingOpen) {
  const MemoryObject memory{MemoryDesc()};
  EXPECT_TRUE(memory.shape.empty());
  EXPECT_EQ(static_cast<int32_t>(memory.format), 14);
  EXPECT_EQ(static_cast<int32_t>(memory.layout), 999);
  EXPECT_EQ(memory.mutable_mask, 7u);
  EXPECT_TRUE(memory.accessable);
  EXPECT_FALSE(memory.usm);
  EXPECT_FALSE(memory.pinned_memory);
}

}  // namespace
}  // namespace varkon
