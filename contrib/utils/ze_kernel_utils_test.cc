// The GPU calculator base over the test module: launch geometry from tile flags, kernel
// objects made once and destroyed at close, argument runs that stop at the first failure, and
// the port readers.
#include "contrib/utils/ze_kernel_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "contrib/utils/testing/ze_test_calculator.h"
#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "framework/interface.h"
#include "memory/memory_desc.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Opens the base by hand: the node's context is the test's.
class ProbeCalculator : public ZeAlgoCalculatorBase {
 public:
  // Does nothing, because the tests call the base's helpers directly and run no graph.
  Status Process(Interface*) override { return Status(); }
  // Does the part of Open these tests need without an Interface: it stores the handles and creates
  // the command list that Close later destroys. driver_ stays null.
  Status OpenOn(Context* context) {
    context_ = context;
    const DeviceHandle handle = context->GetDeviceHandle(DeviceType::kL0).value();
    device_ = handle.ze_device;
    ze_context_ = handle.ze_context;
    queue_ = handle.ze_queue;
    ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    return zeCommandListCreate(ze_context_, device_, &desc, &command_list_) == ZE_RESULT_SUCCESS
               ? Status()
               : Status(StatusCode::kZeInternalError);
  }
  using ZeAlgoCalculatorBase::getKernelInfo;
  using ZeAlgoCalculatorBase::tile_overrides_;
  // Exposes the protected list so that tests can count the kernels Close is to destroy.
  const std::vector<ze_kernel_handle_t>& kernels() const { return kernels_; }
};

// Accepts a shape of any rank, because the refusal tests need ones that are not 2-D.
// Two-dimensional shapes are height first: {1080, 1920} is 1920 pixels wide.
std::shared_ptr<MemoryObject> Frame(const Shape& shape) {
  MemoryDesc desc;
  desc.format = MemoryFormat::kFloat32;
  desc.shape = shape;
  return std::make_shared<MemoryObject>(desc);
}

// Registers the same test kernels under three program names that differ only in their tile flags,
// so a test picks a launch geometry through the name's prefix.
class ZeKernelUtilsTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    testing::RegisterTestKernels(&context_, "tile8", "GB_TILE_X=8;GB_TILE_Y=8");
    testing::RegisterTestKernels(&context_, "wide", "GB_TILE_X=64;GB_TILE_Y=2");
    testing::RegisterTestKernels(&context_, "bare", "");
    ASSERT_TRUE(calculator_.OpenOn(&context_).ok());
  }
  // Closes the calculator while the context and the base fixture's environment still exist. Close
  // ignores its interface argument, so null will do, and a test that has already closed the
  // calculator is no problem.
  void TearDown() override {
    calculator_.Close(nullptr);
    GraphicsTest::TearDown();
  }
  // Declared before calculator_, so it is destroyed after the calculator that points to it. The
  // cast gives the null argument a type, which selects the constructor.
  Context context_{static_cast<ID3D11Device*>(nullptr)};
  ProbeCalculator calculator_;
};

// A width or height of 0 or below takes that extent from the shape; expected is in groups, not
// pixels.
struct GroupCase {
  const char* kernel;
  Shape shape;
  int32_t width;
  int32_t height;
  ze_group_count_t expected;
};

TEST_F(ZeKernelUtilsTest, GroupCountsCoverTheFrameOneTilePerGroup) {
  // Exact division gives 1920 / 8 = 240 by 1080 / 8 = 135, and with the 64x2 tile 30 by 540. A
  // single pixel still needs one group. The explicit 100x50 replaces the shape and rounds up to 13
  // by 7, and the width of -1 falls back to the shape's 24, giving 3 by 2.
  const GroupCase cases[] = {
      {"tile8::ScaleAdd", {1080, 1920}, 0, 0, {240, 135, 1}},
      {"wide::ScaleAdd", {1080, 1920}, 0, 0, {30, 540, 1}},
      {"tile8::ScaleAdd", {1, 1}, 0, 0, {1, 1, 1}},
      {"tile8::ScaleAdd", {1080, 1920}, 100, 50, {13, 7, 1}},
      {"tile8::ScaleAdd", {16, 24}, -1, 0, {3, 2, 1}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.kernel);
    // Fresh for each case, since a filled info would keep the previous case's kernel and tile.
    KernelInfo info;
    ASSERT_TRUE(calculator_.getKernelInfo(info, c.kernel, Frame(c.shape), c.width, c.height).ok());
    EXPECT_EQ(info.group_count.groupCountX, c.expected.groupCountX);
    EXPECT_EQ(info.group_count.groupCountY, c.expected.groupCountY);
    EXPECT_EQ(info.group_count.groupCountZ, 1u);
  }
}

TEST_F(ZeKernelUtilsTest, OneKernelObjectPerInfoAndShapesOtherThan2DAreRefused) {
  KernelInfo info;
  ASSERT_TRUE(calculator_.getKernelInfo(info, "tile8::Sum", Frame({16, 16})).ok());
  const ze_kernel_handle_t kernel = info.kernel;
  // Same info with a larger frame: the kernel must stay the same while the group count follows the
  // new shape, 64 / 8 = 8 across.
  ASSERT_TRUE(calculator_.getKernelInfo(info, "tile8::Sum", Frame({32, 64})).ok());
  EXPECT_EQ(info.kernel, kernel);
  EXPECT_THAT(calculator_.kernels(), ElementsAre(kernel));
  EXPECT_EQ(info.group_count.groupCountX, 8u);

  // Ranks one, zero and three are all refused.
  for (const Shape& shape : {Shape{64}, Shape{}, Shape{1, 8, 8}}) {
    const Status refused = calculator_.getKernelInfo(info, "tile8::Sum", Frame(shape));
    EXPECT_EQ(refused.code(), -9);
    EXPECT_THAT(log_.Matching("Input memory shape is not 2D"), ::testing::Not(IsEmpty()));
    // Still the count from the 32x64 frame, as a refusal returns before group_count is written.
    EXPECT_EQ(info.group_count.groupCountX, 8u);
  }
  // A null memory takes the same refusal as a wrong rank.
  EXPECT_EQ(calculator_.getKernelInfo(info, "tile8::Sum", nullptr).code(), -9);
  // Needs an empty info: one that already holds a kernel would skip the lookup and never notice
  // the unknown name.
  KernelInfo absent;
  EXPECT_EQ(calculator_.getKernelInfo(absent, "tile8::Nothing", Frame({8, 8})).code(), -4);
  EXPECT_EQ(absent.kernel, nullptr);
}

// The "bare" program has no tile flags. The kernel itself is found, so the refusal comes from the
// tile check and not from the lookup.
TEST_F(ZeKernelUtilsTest, AKernelWithoutTileFlagsIsRefusedInsteadOfDividedByZero) {
  KernelInfo info;
  const Status refused = calculator_.getKernelInfo(info, "bare::ScaleAdd", Frame({8, 8}));
  EXPECT_EQ(refused.code(), -8);
  EXPECT_THAT(log_.Matching("has no tile size"), ::testing::Not(IsEmpty()));
}

TEST_F(ZeKernelUtilsTest, ArgumentRunsStopAtTheFirstFailure) {
  KernelInfo info;
  ASSERT_TRUE(calculator_.getKernelInfo(info, "tile8::ScaleAddBuffer", Frame({8, 8})).ok());
  // A null pointer value is enough because the kernel is never launched; only the argument sizes
  // matter here.
  const uint64_t pointer = 0;
  const uint32_t value = 4;
  const float scale = 2;
  // Fills all eight parameters of ScaleAddBuffer, indices 0 to 7. The last goes through
  // RawKernelArg, which passes its own size and data pointer rather than the struct's bytes.
  EXPECT_EQ(setKernelArgs(info.kernel, 0, pointer, pointer, value, value, value, value, scale,
                          RawKernelArg{4, &scale}),
            ZE_RESULT_SUCCESS);
  EXPECT_THAT(log_.Matching("Invalid kernel argument"), IsEmpty());

  // Argument 3 takes 4 bytes; 8 fail, and the run stops there.
  const uint64_t wide = 1;
  // Starts at index 2, so wide lands on 3, the height. It is not the last of the run, so the
  // failure is logged, and the value meant for index 4 is not set.
  EXPECT_NE(setKernelArgs(info.kernel, 2, value, wide, value), ZE_RESULT_SUCCESS);
  EXPECT_THAT(log_.Matching("Invalid kernel argument at 3"), SizeIs(1));
  // The last one failing is returned without the line; so is an index past the end.
  EXPECT_NE(setKernelArgs(info.kernel, 6, scale, wide), ZE_RESULT_SUCCESS);
  // The kernel's last index is 7. As the only argument of its run, this one counts as the last and
  // is not logged.
  EXPECT_NE(setKernelArgs(info.kernel, 8, value), ZE_RESULT_SUCCESS);
  // Still the single line from the run that failed at 3.
  EXPECT_THAT(log_.Matching("Invalid kernel argument"), SizeIs(1));
}

TEST_F(ZeKernelUtilsTest, CloseDestroysWhatItMadeOnce) {
  KernelInfo a;
  KernelInfo b;
  ASSERT_TRUE(calculator_.getKernelInfo(a, "tile8::ScaleAdd", Frame({8, 8})).ok());
  ASSERT_TRUE(calculator_.getKernelInfo(b, "tile8::ScaleAdd", Frame({8, 8})).ok());
  // Two infos get separate kernel objects even for one name, so arguments set through one do not
  // overwrite the other's.
  EXPECT_NE(a.kernel, b.kernel);
  EXPECT_TRUE(calculator_.Close(nullptr).ok());
  EXPECT_THAT(calculator_.kernels(), IsEmpty());
  // A second close finds nothing left to destroy.
  EXPECT_TRUE(calculator_.Close(nullptr).ok());
}

TEST_F(ZeKernelUtilsTest, MemoryHandlesComeFromTheLevelZeroView) {
  MemoryDesc desc;
  desc.format = MemoryFormat::kNv12;
  desc.shape = {16, 32};
  ZeMemoryArg nv12{std::make_shared<MemoryObject>(desc)};
  GetL0MemoryHandles(&context_, nv12);
  EXPECT_NE(nv12.handle, 0u);
  EXPECT_NE(nv12.y_plane, 0u);
  EXPECT_NE(nv12.uv_plane, 0u);
  // Luma and chroma must be separate images, not one handle reported twice.
  EXPECT_NE(nv12.y_plane, nv12.uv_plane);

  ZeMemoryArg plain{Frame({16, 32})};
  GetL0MemoryHandles(&context_, plain);
  EXPECT_NE(plain.handle, 0u);
  // GetL0MemoryHandles does not write the plane fields for a format other than nv12, so this is
  // the initial 0.
  EXPECT_EQ(plain.y_plane, 0u);
  // The plane views of a memory that has none stay null too.
  EXPECT_NE(GetL0PlaneViews(&context_, plain), nullptr);
  EXPECT_EQ(plain.uv_plane, 0u);

  ZeMemoryArg none;
  GetL0MemoryHandle(&context_, none);
  EXPECT_EQ(none.handle, 0u);
  // With no memory there is no view to return, unlike the plain frame above, which has a view but
  // no planes.
  EXPECT_EQ(GetL0PlaneViews(&context_, none), nullptr);
}

TEST_F(ZeKernelUtilsTest, TileOverridesReplaceTheProgramsTileOfTheKernelsTheyName) {
  // A kernel covering 16 x 1 pixels per work item in a program whose flags say 8 x 2: with the
  // flags, 16 of the 32 rows of a 64 x 32 frame would get no work item.
  testing::RegisterTestKernels(&context_, "rows", "GB_TILE_X=8;GB_TILE_Y=2");
  // The key is the full "program::kernel" name, and it must be in place before the first
  // getKernelInfo call for an info, because the tile is read only then.
  calculator_.tile_overrides_["rows::ScaleAdd"] = {16, 1};
  KernelInfo overridden, plain;
  ASSERT_TRUE(calculator_.getKernelInfo(overridden, "rows::ScaleAdd", Frame({32, 64})).ok());
  ASSERT_TRUE(calculator_.getKernelInfo(plain, "rows::ScaleAddBuffer", Frame({32, 64})).ok());
  EXPECT_EQ(overridden.tile_x, 16u);
  EXPECT_EQ(overridden.tile_y, 1u);
  // The override gives 64 / 16 = 4 by 32 / 1 = 32 groups. The other kernel of the same program
  // keeps the flags' tile, giving 64 / 8 = 8 by 32 / 2 = 16.
  EXPECT_EQ(overridden.group_count.groupCountX, 4u);
  EXPECT_EQ(overridden.group_count.groupCountY, 32u);
  EXPECT_EQ(plain.group_count.groupCountX, 8u);
  EXPECT_EQ(plain.group_count.groupCountY, 16u);
}

TEST_F(ZeKernelUtilsTest, CheckedMemoryHandlesRefuseWhatAKernelCannotTake) {
  MemoryDesc desc;
  desc.format = MemoryFormat::kNv12;
  desc.shape = {16, 32};
  ZeMemoryArg nv12{std::make_shared<MemoryObject>(desc)};
  ASSERT_TRUE(GetCheckedL0MemoryHandles(&context_, nv12).ok());
  EXPECT_NE(nv12.handle, 0u);
  EXPECT_NE(nv12.y_plane, 0u);
  EXPECT_NE(nv12.uv_plane, 0u);
  ZeMemoryArg plain{Frame({16, 32})};
  ASSERT_TRUE(GetCheckedL0MemoryHandles(&context_, plain).ok());
  // Zero planes are accepted here; only nv12 requires them.
  EXPECT_EQ(plain.y_plane, 0u);

  ZeMemoryArg none;
  const Status no_memory = GetCheckedL0MemoryHandles(&context_, none);
  // Where GetL0MemoryHandle returns quietly without a memory, the checked variant gives an error.
  EXPECT_EQ(no_memory.code(), -7);
  EXPECT_THAT(log_.Matching("Can't get L0 view"), SizeIs(1));
  // No extent: nothing a kernel could address.
  ZeMemoryArg empty{Frame({})};
  EXPECT_EQ(GetCheckedL0MemoryHandles(&context_, empty).code(), -7);
}

TEST(ReadDataportArrayTest, ExactlyNValuesOrNothingChanges) {
  int32_t four[4] = {9, 9, 9, 9};
  // The int32_t overload truncates toward zero, so 1.9 becomes 1 and -2.7 becomes -2, not -3.
  ReadDataportArray(std::make_shared<DataPacket>(std::vector<double>{1.9, -2.7, 3, 4}), four);
  EXPECT_THAT(four, ElementsAre(1, -2, 3, 4));
  // Two values for four places: the array keeps the earlier result, with no partial copy of 5 and
  // 6.
  ReadDataportArray(std::make_shared<DataPacket>(std::vector<double>{5, 6}), four);
  EXPECT_THAT(four, ElementsAre(1, -2, 3, 4));
  // A null packet and a packet holding a single number are refused in the same way, without a
  // crash.
  ReadDataportArray(std::shared_ptr<DataPacket>(), four);
  ReadDataportArray(std::make_shared<DataPacket>(2.0), four);
  EXPECT_THAT(four, ElementsAre(1, -2, 3, 4));
  float matrix[9] = {};
  ReadDataportArray(std::make_shared<DataPacket>(std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 0.5}),
                    matrix);
  // The float overload keeps fractions, and 0.5 is exact in both double and float, so plain
  // equality holds.
  EXPECT_EQ(matrix[8], 0.5f);
}

}  // namespace
}  // namespace varkon
