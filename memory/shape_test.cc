/*
 * Checks Shape through its public interface: element values, sizes and exact capacities after each
 * way of growing, copying and moving. Capacity stands in for the storage in use, since 8 is the
 * inline array and a larger value is a heap block. Table-driven cases cover numel and ToRank, and
 * the last test covers the fmt formatter that the failure messages here also rely on.
 */
#include "memory/shape.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varkon {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shape,
// outside the unnamed one. Without it a failure would print the shape as a generic container.
void PrintTo(const Shape& shape, std::ostream* os) {
  *os << "[" << fmt::format("{}", shape) << "]";
}

namespace {

std::string Str(const Shape& shape) { return fmt::format("[{}]", shape); }

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(ShapeTest, NumelIsZeroForNoDimensionAndWraps) {
  // The last two products pass 64 bits: 2^32 * 2^32 is 2^64, which wraps to 0, and 2^63 * 3 is
  // 2^64 + 2^63, which leaves 2^63.
  const std::pair<Shape, uint64_t> cases[] = {
      {Shape{}, 0},
      {Shape{3, 0, 5}, 0},
      {Shape{1}, 1},
      {Shape{2, 3, 4}, 24},
      {Shape{uint64_t{1} << 32, uint64_t{1} << 32}, 0},
      {Shape{uint64_t{1} << 63, 3}, uint64_t{1} << 63},
  };
  for (const auto& [shape, numel] : cases) EXPECT_EQ(shape.numel(), numel) << Str(shape);
}

TEST(ShapeTest, PushBackDoublesCapacityAndKeepsDimensions) {
  Shape shape;
  EXPECT_EQ(shape.capacity(), 8u);
  for (uint64_t i = 0; i < 9; ++i) shape.push_back(100 + i);
  EXPECT_EQ(shape.capacity(), 16u);
  EXPECT_THAT(shape, ElementsAre(100, 101, 102, 103, 104, 105, 106, 107, 108));
  // The push that makes 17 dimensions finds 16 slots full and doubles them to 32.
  for (uint64_t i = 9; i < 17; ++i) shape.push_back(100 + i);
  EXPECT_EQ(shape.capacity(), 32u);
  EXPECT_EQ(shape.size(), 17u);
  EXPECT_EQ(shape[16], 116u);
  EXPECT_EQ(shape[0], 100u);
}

TEST(ShapeTest, RangeOperationsGrowToExactlyTheCountNeeded) {
  // The elements are int on purpose of the template: Assign converts each one to uint64_t.
  const std::vector<int> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Shape from_range(nine.begin(), nine.end());
  EXPECT_EQ(from_range.capacity(), 9u);
  EXPECT_THAT(from_range, ElementsAreArray(nine));

  Shape assigned{1, 2};
  assigned = from_range;
  EXPECT_EQ(assigned.capacity(), 9u);
  EXPECT_EQ(assigned, from_range);

  Shape inserted{1, 2, 3, 4, 5, 6, 7, 8};
  // 8 + 2 dimensions need 10 slots, where doubling would have given 16.
  const uint64_t two[] = {20, 30};
  inserted.insert(inserted.begin() + 1, std::begin(two), std::end(two));
  EXPECT_EQ(inserted.capacity(), 10u);
  EXPECT_THAT(inserted, ElementsAre(1, 20, 30, 2, 3, 4, 5, 6, 7, 8));

  Shape resized{1};
  resized.Resize(12, 7);
  EXPECT_EQ(resized.capacity(), 12u);
  EXPECT_EQ(resized.size(), 12u);
  EXPECT_EQ(resized[11], 7u);

  // A small copy of a heap shape lives inline again.
  const Shape copy_of_heap = [] {
    // The source ends with 3 dimensions in a block of 16; copying looks at its size, not its
    // capacity, so 3 fit inline.
    Shape s;
    for (int i = 0; i < 9; ++i) s.push_back(1);
    s.Resize(3);
    return Shape(s);
  }();
  EXPECT_EQ(copy_of_heap.capacity(), 8u);
  EXPECT_EQ(copy_of_heap.size(), 3u);
}

TEST(ShapeTest, MoveTakesHeapBlockAndLeavesEmptyInlineShape) {
  Shape heap;
  for (uint64_t i = 0; i < 10; ++i) heap.push_back(i);
  // Kept from before the move, to show that the same block changes hands and no elements are
  // copied.
  const uint64_t* block = heap.data();
  Shape moved(std::move(heap));
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(moved.capacity(), 16u);
  EXPECT_EQ(moved.size(), 10u);
  EXPECT_EQ(heap.size(), 0u);  // NOLINT: the moved-from state is specified
  EXPECT_EQ(heap.capacity(), 8u);
  heap.push_back(5);  // still usable
  EXPECT_THAT(heap, ElementsAre(5));

  Shape inline_source{4, 5};
  Shape target;
  // Twelve pushes put target on the heap, so the assignment also has to drop a block and return to
  // the inline array.
  for (uint64_t i = 0; i < 12; ++i) target.push_back(i);
  target = std::move(inline_source);
  EXPECT_THAT(target, ElementsAre(4, 5));
  EXPECT_EQ(target.capacity(), 8u);
  EXPECT_NE(target.data(), inline_source.data());
  EXPECT_EQ(inline_source.size(), 0u);  // NOLINT
}

TEST(ShapeTest, InsertFromItsOwnDimensions) {
  Shape shape{1, 2, 3};
  // Nothing regrows here, so the shift and the writes hit the slots being read. Without the
  // temporary copy in insert, the result would be 1, 1, 1, 1, 2, 3.
  shape.insert(shape.begin() + 1, shape.begin(), shape.end());
  EXPECT_THAT(shape, ElementsAre(1, 1, 2, 3, 2, 3));
  Shape big{1, 2, 3, 4, 5, 6};
  big.insert(big.end(), big.begin(), big.end());  // regrows while reading itself
  EXPECT_THAT(big, ElementsAre(1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6));
}

TEST(ShapeTest, ResizeFillAndEquality) {
  Shape shape{4, 5, 6};
  shape.Resize(1);
  EXPECT_THAT(shape, ElementsAre(4));
  // The slots still hold the old 5 and 6 after the truncation, so this shows that Resize
  // overwrites them.
  shape.Resize(3, 9);
  EXPECT_THAT(shape, ElementsAre(4, 9, 9));
  shape.Fill(2);
  EXPECT_THAT(shape, ElementsAre(2, 2, 2));

  EXPECT_EQ(Shape({1, 2}), Shape({1, 2}));
  EXPECT_TRUE(Shape({1, 2}).NotEqual(Shape({1, 2, 1})));
  EXPECT_TRUE(Shape({1, 2}).NotEqual(Shape({1, 3})));
  // Both have a numel of 0, yet they differ because equality compares the number of dimensions
  // first.
  EXPECT_TRUE(Shape().NotEqual(Shape({0})));
  EXPECT_FALSE(Shape().NotEqual(Shape()));
}

TEST(ShapeTest, ToRank) {
  constexpr uint64_t kUnset = Shape::kUnsetAxis;
  struct Case {
    Shape source;
    size_t rank;
    Shape axes;
    Shape expected;
  };
  // For {2, 3, 4, 5} with axes {3, 0}, the picks are 5 and 2; 120 / 10 = 12 is folded into the
  // first, which gives {60, 2}.
  const Case cases[] = {
      {{}, 2, {}, {0, 0}},
      {{3, 4}, 0, {}, {}},
      {{720, 1280}, 3, {}, {1, 720, 1280}},
      {{6, 5}, 3, {}, {1, 6, 5}},
      {{2, 3, 4}, 3, {}, {2, 3, 4}},
      {{1, 3, 720, 1280}, 2, {}, {2160, 1280}},
      {{2, 3, 4, 5}, 2, {}, {24, 5}},
      {{2, 3, 4, 5}, 1, {}, {120}},
      // The named axes end the result; the rest come from the trailing source axes.
      {{2, 3, 4, 5}, 2, {1}, {40, 3}},
      {{2, 3, 4, 5}, 2, {0, 3}, {24, 5}},
      {{2, 3, 4, 5}, 2, {3, 0}, {60, 2}},
      {{2, 3, 4, 5}, 3, {kUnset, 1}, {9, 4, 3}},
      // More axes than the rank: the first ones are dropped.
      {{2, 3, 4, 5}, 2, {0, 1, 2}, {30, 4}},
      // An axis past the source's rank counts as unset.
      {{2, 3, 4, 5}, 2, {7}, {24, 5}},
      // A kept dimension of 0 skips the fold.
      {{2, 0, 4}, 2, {}, {0, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.source.ToRank(c.rank, c.axes), c.expected)
        << Str(c.source) << " to " << c.rank << " axes " << Str(c.axes);
  }
}

TEST(ShapeTest, FormatsDimensionsJoinedByComma) {
  EXPECT_EQ(fmt::format("obj shape: [{}], mem shape: [{}]", Shape{1, 720, 1280}, Shape{}),
            "obj shape: [1,720,1280], mem shape: []");
  // The width counts the joined text: "2,3" has three characters, so three spaces come before it.
  EXPECT_EQ(fmt::format("{:>6}", Shape{2, 3}), "   2,3");
}

}  // namespace
}  // namespace varkon
