/*
 * Checks the packet value type: conversions between its kinds, assignment and sharing between
 * packets, and building packets from JSON. Most tests run a table of rows and stream the row's
 * name into each failure. Desc and Object build memory packets with a chosen mutable mask, which
 * decides how strictly IsConvertible and Assign compare two objects. The failure paths are also
 * checked by their log text, so those tests move the log level to warning and put it back to info
 * at the end.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/data_packet.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A mask of 0 fixes the shape, layout and format alike; each kMutable bit that is set frees one of
// them.
MemoryDesc Desc(Shape shape, MemoryFormat format, MemoryLayout layout, uint32_t mask) {
  MemoryDesc desc;
  desc.shape = std::move(shape);
  desc.format = format;
  desc.layout = layout;
  desc.mutable_mask = mask;
  return desc;
}

std::shared_ptr<DataPacket> Object(Shape shape, MemoryFormat format, MemoryLayout layout,
                                   uint32_t mask) {
  return std::make_shared<DataPacket>(Desc(std::move(shape), format, layout, mask));
}

TEST(DataPacketTest, MadeReadyWithOnlyItsOwnValue) {
  const DataPacket packet(2.5);
  EXPECT_TRUE(packet.IsNumber());
  EXPECT_EQ(packet.state, PacketState::kReady);
  EXPECT_EQ(packet.clear_mark, 0u);
  // Each kind has its own value pointer, so a number packet must leave the other four empty.
  EXPECT_FALSE(packet.bool_value || packet.string_value || packet.list_value ||
               packet.object_value);
  // A string literal decays to a pointer, and C++ ranks pointer-to-bool above a user-defined
  // conversion to std::string. Without a constructor that takes literals, this packet would
  // silently hold true.
  EXPECT_TRUE(DataPacket("text").IsString()) << "a literal must not become a bool";
}

// One row per packet: the value every conversion gives.
TEST(DataPacketTest, ConversionMatrix) {
  // An as_number of NaN marks the row for the isnan check below, as NaN never compares equal.
  struct Row {
    const char* what;
    DataPacket packet;
    bool as_bool;
    double as_number;
    std::vector<double> as_list;
    std::string text;
  };
  // The rows fix some surprising rules. A number is true only above zero, so -1 and NaN are false.
  // A list or string is true only when empty. The number of a list is its element count, not an
  // element: {0.0} gives 1. A string gives its leading number after blanks, so "2.5x" is 2.5 and
  // "x" is 0, but its list is empty.
  const Row rows[] = {
      {"object",
       DataPacket(Desc({2, 3}, MemoryFormat::kRgba, MemoryLayout::kHw, 0)),
       false,
       0.0,
       {},
       "<Object([2,3]:rgba)>"},
      {"object without shape", DataPacket(MemoryDesc()), false, 0.0, {}, "<Object([]:unknown)>"},
      {"true", DataPacket(true), true, 1.0, {1.0}, "true"},
      {"false", DataPacket(false), false, 0.0, {0.0}, "false"},
      {"number 0.5", DataPacket(0.5), true, 0.5, {0.5}, "0.5"},
      {"number 0", DataPacket(0.0), false, 0.0, {0.0}, "0"},
      {"number -1", DataPacket(-1.0), false, -1.0, {-1.0}, "-1"},
      {"number 3", DataPacket(3.0), true, 3.0, {3.0}, "3"},
      {"NaN", DataPacket(std::nan("")), false, std::nan(""), {std::nan("")}, "nan"},
      {"empty list", DataPacket(std::vector<double>{}), true, 0.0, {}, "[]"},
      {"list of 0", DataPacket(std::vector<double>{0.0}), false, 1.0, {0.0}, "[0]"},
      {"list 1,2.5,3",
       DataPacket(std::vector<double>{1.0, 2.5, 3.0}),
       false,
       3.0,
       {1.0, 2.5, 3.0},
       "[1,2.5,3]"},
      {"empty string", DataPacket(""), true, 0.0, {}, ""},
      {"string 0", DataPacket("0"), false, 0.0, {}, "0"},
      {"string 2.5x", DataPacket("2.5x"), false, 2.5, {}, "2.5x"},
      {"string x", DataPacket("x"), false, 0.0, {}, "x"},
      {"string blank -4", DataPacket("  -4"), false, -4.0, {}, "  -4"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.packet.AsBool(), row.as_bool) << row.what;
    const double number = row.packet.AsNumber();
    if (std::isnan(row.as_number)) {
      EXPECT_TRUE(std::isnan(number)) << row.what;
    } else {
      EXPECT_EQ(number, row.as_number) << row.what;
      // The size is compared for every row that gets here, which covers expected empty lists; the
      // elements are compared only when there are some.
      EXPECT_EQ(row.packet.AsList().size(), row.as_list.size()) << row.what;
      if (!row.as_list.empty() && !std::isnan(row.as_list[0])) {
        EXPECT_EQ(row.packet.AsList(), row.as_list) << row.what;
      }
    }
    // Outside the branch, so the NaN row has its text checked too.
    EXPECT_EQ(row.packet.ToString(), row.text) << row.what;
  }
}

TEST(DataPacketTest, IntegerAndFloatViews) {
  // Fractions are cut toward zero, so -2.9 gives -2, and NaN gives 0. Values out of range stop at
  // the nearest limit: 5e9 is above the int32 maximum of 2147483647 but fits int64 unchanged,
  // while -1e30 is below both minimums.
  const struct {
    double value;
    int32_t as_int;
    int64_t as_int64;
  } cases[] = {
      {2.9, 2, 2},
      {-2.9, -2, -2},
      {5e9, std::numeric_limits<int32_t>::max(), 5000000000},
      {std::nan(""), 0, 0},
      {-1e30, std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataPacket(c.value).AsInt(), c.as_int) << c.value;
    EXPECT_EQ(DataPacket(c.value).AsInt64(), c.as_int64) << c.value;
  }
  EXPECT_EQ(DataPacket(0.1).AsFloat(), 0.1f);
  // The integer view of a list follows its number view, so three elements give 3.
  EXPECT_EQ(DataPacket(std::vector<double>{1.0, 2.0, 3.0}).AsInt(), 3);
}

TEST(DataPacketTest, AsVectorElementConversions) {
  const DataPacket packet(std::vector<double>{2.9, -1.0, 0.25});
  EXPECT_THAT(packet.AsVector<int>(), ElementsAre(2, -1, 0));
  // Unlike AsInt, which stops at the limits, a negative element wraps around for unsigned types:
  // -1.0 becomes the highest value of the type.
  EXPECT_THAT(packet.AsVector<unsigned int>(), ElementsAre(2u, 0xffffffffu, 0u));
  EXPECT_THAT(packet.AsVector<size_t>(), ElementsAre(2u, std::numeric_limits<size_t>::max(), 0u));
  EXPECT_THAT(packet.AsVector<float>(), ElementsAre(2.9f, -1.0f, 0.25f));
  // 1e19 is above the int64 maximum of about 9.22e18 but fits a 64-bit size_t, so a conversion
  // that went only through int64 would lose it.
  EXPECT_THAT(DataPacket(std::vector<double>{1e19}).AsVector<size_t>(),
              ElementsAre(size_t{10000000000000000000u}));
  // The vector is made from the list view: true becomes {1.0} and then {1}, while a string has an
  // empty list even when its text is a number.
  EXPECT_THAT(DataPacket(true).AsVector<int>(), ElementsAre(1));
  EXPECT_THAT(DataPacket("3").AsVector<int>(), IsEmpty());
}

TEST(DataPacketTest, GetObjectOnlyForObjects) {
  auto object = Object({4}, MemoryFormat::kFloat32, MemoryLayout::kHw, 0);
  // Compares pointers: the caller gets the packet's own object, not a copy, so changes through it
  // show in the packet.
  EXPECT_EQ(object->GetObject(), object->object_value);
  EXPECT_EQ(DataPacket(1.0).GetObject(), nullptr);
}

TEST(DataPacketTest, IsConvertible) {
  const DataPacket list(std::vector<double>{});
  const DataPacket text("a");
  const DataPacket number(1.0);
  const DataPacket flag(true);
  auto object = Object({}, MemoryFormat::kUnknown, MemoryLayout::kUnknown, 7);
  // Packets that hold no object convert to each other whatever their kinds, here a list to a
  // string. An object never pairs with a number, in either direction and even with a nonzero mask.
  EXPECT_TRUE(list.IsConvertible(text));
  EXPECT_TRUE(number.IsConvertible(flag));
  EXPECT_TRUE(text.IsConvertible(text));
  EXPECT_FALSE(object->IsConvertible(number));
  EXPECT_FALSE(number.IsConvertible(*object));

  const uint32_t fixed = 0;
  struct Case {
    const char* what;
    std::shared_ptr<DataPacket> a, b;
    bool convertible;
  };
  // Two objects must agree in shape, layout and format unless one side may change the part that
  // differs. The bit counts on either side: the format row sets it on the first packet, the layout
  // row on the second.
  const Case cases[] = {
      {"same", Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed),
       Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed), true},
      {"fixed formats differ", Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed),
       Object({2, 2}, MemoryFormat::kInt8, MemoryLayout::kHw, fixed), false},
      {"one format changeable",
       Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, kMutableFormat),
       Object({2, 2}, MemoryFormat::kInt8, MemoryLayout::kHw, fixed), true},
      {"fixed shapes differ", Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed),
       Object({2, 3}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed), false},
      {"fixed ranks differ", Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed),
       Object({2, 2, 1}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed), false},
      {"layouts differ", Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed),
       Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kNchw, fixed), false},
      {"one layout changeable", Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kHw, fixed),
       Object({2, 2}, MemoryFormat::kFloat32, MemoryLayout::kNchw, kMutableLayout), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a->IsConvertible(*c.b), c.convertible) << c.what;
}

// The capture is a member, so it exists before SetUp and until after TearDown, and each test gets
// its own.
class AssignTest : public ::testing::Test {
 protected:
  // The tests compare the complete list of captured lines, so messages below warning must not get
  // in.
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
};

TEST_F(AssignTest, KindMismatchFailsAndLeavesDestination) {
  DataPacket destination(true);
  // Holds the pointer to the value, so the later comparison shows that the same value object is
  // still in place.
  const auto before = destination.bool_value;
  DataPacket source(5.0);
  // Differs from the destination's ready state, so a state taken over before the kind check would
  // be noticed.
  source.state = PacketState::kPending;
  // Assign is stricter than IsConvertible: a number converts to a bool there, yet it can't be
  // assigned to a bool packet here.
  EXPECT_EQ(destination.Assign(source).code(), -3);
  EXPECT_EQ(destination.bool_value, before);
  EXPECT_FALSE(destination.number_value);
  EXPECT_EQ(destination.state, PacketState::kReady);
  EXPECT_THAT(capture_.lines(), ElementsAre("[varkon][warning] INVALID_ARGUMENTS: Can't assign "
                                            "packets because of inconvertible."));
}

TEST_F(AssignTest, SharesValueStateAndClearMark) {
  DataPacket destination(0.0);
  DataPacket source(4.0);
  // Both fields get values that a new packet does not have, so finding them in the destination
  // proves they were copied.
  source.state = PacketState::kRunning;
  source.clear_mark = 1;
  ASSERT_TRUE(destination.Assign(source).ok());
  EXPECT_EQ(destination.state, PacketState::kRunning);
  EXPECT_EQ(destination.clear_mark, 1u);
  *source.number_value = 9.0;
  EXPECT_EQ(destination.AsNumber(), 9.0) << "the value object is shared, not copied";
  EXPECT_TRUE(destination.Assign(destination).ok());
}

// The destination's mask picks exactly one comparison: shape, else layout, else format.
TEST_F(AssignTest, MaskRules) {
  using F = MemoryFormat;
  using L = MemoryLayout;
  // A null line means the assignment must succeed, and the loop chooses its checks by it; such
  // rows need code 0.
  struct Case {
    const char* what;
    uint32_t mask;
    Shape dst_shape;
    F dst_format;
    L dst_layout;
    Shape src_shape;
    F src_format;
    L src_layout;
    int32_t code;
    const char* line;
  };
  // Once the chosen comparison passes, the other differences don't matter: with mask 0, equal
  // {2,3} shapes accept an int8 nchw source for a float32 hw destination. With the shape free the
  // layout decides, and with the layout free as well the format does. An unknown source layout or
  // format passes. With all three bits set nothing is compared, so {2} takes {5}.
  const Case cases[] = {
      {"fixed shape differs",
       0,
       {1080, 1920},
       F::kFloat32,
       L::kHw,
       {720, 1280},
       F::kFloat32,
       L::kHw,
       -19,
       "[varkon][warning] INVALID_MEMORY_SHAPE: Can't assign packets: shape mismatch "
       "(1080,1920)<->(720,1280)"},
      {"fixed rank differs",
       0,
       {2, 3},
       F::kFloat32,
       L::kHw,
       {2, 3, 1},
       F::kFloat32,
       L::kHw,
       -19,
       "[varkon][warning] INVALID_MEMORY_SHAPE: Can't assign packets: shape mismatch "
       "(2,3)<->(2,3,1)"},
      {"fixed equal shape ignores layout and format",
       0,
       {2, 3},
       F::kFloat32,
       L::kHw,
       {2, 3},
       F::kInt8,
       L::kNchw,
       0,
       nullptr},
      {"fixed layout differs",
       kMutableShape,
       {2},
       F::kFloat32,
       L::kHw,
       {5},
       F::kFloat32,
       L::kNchw,
       -20,
       "[varkon][warning] INVALID_MEMORY_LAYOUT: Can't assign packets: layout mismatch "
       "hw<->nchw"},
      {"fixed layout takes unknown",
       kMutableShape,
       {2},
       F::kFloat32,
       L::kHw,
       {5},
       F::kFloat32,
       L::kUnknown,
       0,
       nullptr},
      {"fixed layout matches, formats differ",
       kMutableShape,
       {2},
       F::kFloat32,
       L::kHw,
       {5},
       F::kInt8,
       L::kHw,
       0,
       nullptr},
      {"fixed format differs",
       kMutableShape | kMutableLayout,
       {2},
       F::kFloat32,
       L::kHw,
       {5},
       F::kInt8,
       L::kNchw,
       -21,
       "[varkon][warning] INVALID_MEMORY_FORMAT: Can't assign packets: format mismatch "
       "float32<->int8"},
      {"fixed format takes unknown",
       kMutableShape | kMutableLayout,
       {2},
       F::kFloat32,
       L::kHw,
       {5},
       F::kUnknown,
       L::kNchw,
       0,
       nullptr},
      {"all changeable",
       kMutableShape | kMutableLayout | kMutableFormat,
       {2},
       F::kFloat32,
       L::kHw,
       {5},
       F::kInt8,
       L::kNchw,
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    // All rows share one capture, so a line left by an earlier failing row would break the exact
    // comparisons below.
    capture_.Clear();
    auto destination = Object(c.dst_shape, c.dst_format, c.dst_layout, c.mask);
    // The source mask stays 0, so rows that succeed with differing parts owe it to the
    // destination's mask or to an unknown value.
    auto source = Object(c.src_shape, c.src_format, c.src_layout, 0);
    source->state = PacketState::kPending;
    const auto before = destination->object_value;
    const Status status = destination->Assign(*source);
    EXPECT_EQ(status.code(), c.code) << c.what;
    // A refused assignment must leave both the object pointer and the ready state alone; an
    // accepted one takes over the source's pointer and its pending state.
    if (c.line != nullptr) {
      EXPECT_THAT(capture_.lines(), ElementsAre(c.line)) << c.what;
      EXPECT_EQ(destination->object_value, before) << c.what;
      EXPECT_EQ(destination->state, PacketState::kReady) << c.what;
    } else {
      EXPECT_THAT(capture_.lines(), IsEmpty()) << c.what;
      EXPECT_EQ(destination->object_value, source->object_value) << c.what;
      EXPECT_EQ(destination->state, PacketState::kPending) << c.what;
    }
  }
}

TEST_F(AssignTest, SameMemoryObjectSkipsTheCheck) {
  auto source = Object({2}, MemoryFormat::kRgb, MemoryLayout::kHw, 0);
  DataPacket destination(MemoryDesc{});
  // Both packets now point at one memory object, so the mask written through the destination on
  // the next line is the source's mask too.
  destination.object_value = source->object_value;
  destination.object_value->mutable_mask = 0;
  EXPECT_TRUE(destination.Assign(*source).ok());
}

TEST(DataPacketTest, ShareFromUsesTheSourceKindOnly) {
  DataPacket destination(1.0);
  const DataPacket source("text");
  destination.state = PacketState::kPending;
  // In contrast to Assign, there is no kind check and no state copy. The source is a string, so
  // only the string pointer is taken over; the destination stays a pending number with its own
  // value 1.
  destination.ShareFrom(source);
  EXPECT_TRUE(destination.IsNumber());
  EXPECT_EQ(destination.string_value, source.string_value);
  EXPECT_EQ(destination.AsNumber(), 1.0);
  EXPECT_EQ(destination.state, PacketState::kPending);
}

TEST(DataPacketFromJsonTest, KindFollowsJsonType) {
  Json::Value list(Json::arrayValue);
  list.append(1);
  list.append(2.5);
  struct Case {
    const char* what;
    Json::Value value;
    DataType type;
    std::string text;
  };
  // Integers and reals both become numbers, null becomes a false bool rather than an error, and an
  // empty JSON object gives a memory object with no shape and an unknown format.
  const Case cases[] = {
      {"object", Json::Value(Json::objectValue), DataType::kObject, "<Object([]:unknown)>"},
      {"null", Json::Value(), DataType::kBool, "false"},
      {"bool", Json::Value(true), DataType::kBool, "true"},
      {"integer", Json::Value(3), DataType::kNumber, "3"},
      {"real", Json::Value(0.5), DataType::kNumber, "0.5"},
      {"list", list, DataType::kList, "[1,2.5]"},
      {"string", Json::Value("hi"), DataType::kString, "hi"},
  };
  for (const Case& c : cases) {
    StatusOr<std::shared_ptr<DataPacket>> packet = DataPacket::FromJson(c.value);
    // Must stop the test on failure, as the next lines dereference the result.
    ASSERT_TRUE(packet.ok()) << c.what;
    EXPECT_EQ((*packet)->type(), c.type) << c.what;
    EXPECT_EQ((*packet)->ToString(), c.text) << c.what;
  }
}

TEST(DataPacketFromJsonTest, ListElementMustBeANumber) {
  // This test has no fixture, so it sets the level itself and puts it back at the end.
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  // The message shows the element as text, so null leaves nothing between "got" and the full stop.
  // A bool is refused as well, although a bool packet has a number view.
  const struct {
    Json::Value element;
    const char* line;
  } cases[] = {
      {Json::Value("a"),
       "[varkon][warning] INVALID_CONFIGURATION: The list type only accept numbers, but got a."},
      {Json::Value(true),
       "[varkon][warning] INVALID_CONFIGURATION: The list type only accept "
       "numbers, but got true."},
      {Json::Value(),
       "[varkon][warning] INVALID_CONFIGURATION: The list type only accept "
       "numbers, but got ."},
  };
  for (const auto& c : cases) {
    capture.Clear();
    Json::Value list(Json::arrayValue);
    // A valid first element shows that one bad element later on fails the whole list.
    list.append(1);
    list.append(c.element);
    EXPECT_EQ(DataPacket::FromJson(list).status().code(), -2);
    // Looks for the one line among those captured, so further messages from the call do not
    // matter.
    EXPECT_THAT(capture.lines(), Contains(c.line));
  }
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
