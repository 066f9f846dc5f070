// The context's kernel layer: kernels by name (shared or fresh), tile sizes and flags of built
// kernels only, the thread cap and cancellation through the context, and a pool that outlives
// its context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "program/kernel_flags.h"
#include "program/kernel_pool.h"

namespace varkon {
namespace {

using ::testing::SizeIs;

// The part before "::" names the program, the part after it the kernel.
constexpr const char* kPixelDiff = "pixel_diff::PixelDiff";

class ContextKernelsTest : public testing::GraphicsTest {
 protected:
  // The cast picks the Direct3D 11 constructor; a bare nullptr would fit both.
  Context context_{static_cast<ID3D11Device*>(nullptr)};
};

TEST_F(ContextKernelsTest, TilesAndFlagsComeFromBuiltKernelsOnly) {
  // Nothing is built yet, so the lookup fails, GetKernelFlag turns that into 0 and the tile size
  // is three such zeros.
  EXPECT_EQ(context_.GetKernelTileSize(kPixelDiff), (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_EQ(context_.GetKernelFlag(kPixelDiff, "EPS"), 0);
  // Asking for tiles builds nothing.
  EXPECT_FALSE(context_.GetKernelPool()->IsBuilt("pixel_diff"));

  // This request builds the program, and the same queries then give real values.
  ASSERT_TRUE(context_.GetL0Kernel(kPixelDiff, false).ok());
  EXPECT_THAT(log_.Matching("Found L0 Kernel pixel_diff::PixelDiff"), SizeIs(1));
  EXPECT_EQ(context_.GetKernelTileSize(kPixelDiff), (std::array<uint32_t, 3>{8, 8, 1}));
  EXPECT_EQ(context_.GetKernelFlag(kPixelDiff, "EPS"), 10000);
  // A built kernel without the flag reads 0 just like a kernel that is not built, so 0 alone does
  // not tell the two apart.
  EXPECT_EQ(context_.GetKernelFlag(kPixelDiff, "KSIZE"), 0);
  // MatteDiff was never asked for, yet its tile is known: a build covers the whole program, not
  // one kernel.
  EXPECT_EQ(context_.GetKernelFlag("pixel_diff::MatteDiff", "GB_TILE_Y"), 8);
}

TEST_F(ContextKernelsTest, SharedKernelsAreOneHandleAndFreshOnesAreTheCallers) {
  StatusOr<ze_kernel_handle_t> shared = context_.GetL0Kernel(kPixelDiff, false);
  StatusOr<ze_kernel_handle_t> again = context_.GetL0Kernel(kPixelDiff, false);
  ASSERT_TRUE(shared.ok());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*shared, *again);
  // With fresh set, the request goes to CreateKernel instead of QueryKernel, so each call must
  // give a new handle.
  StatusOr<ze_kernel_handle_t> a = context_.GetL0Kernel(kPixelDiff, true);
  StatusOr<ze_kernel_handle_t> b = context_.GetL0Kernel(kPixelDiff, true);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *shared);
  // Fresh kernels are destroyed by the caller; the shared one is left to the pool.
  EXPECT_EQ(zeKernelDestroy(*a), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeKernelDestroy(*b), ZE_RESULT_SUCCESS);
}

TEST_F(ContextKernelsTest, AbsentKernelsAndKernelsOfAnotherDeviceAreNotFound) {
  EXPECT_EQ(context_.GetL0Kernel("pixel_diff::Nothing", false).status(),
            StatusCode::kObjectNotFound);
  EXPECT_EQ(context_.GetL0Kernel("pixel_diff::Nothing", true).status(),
            StatusCode::kObjectNotFound);
  EXPECT_EQ(context_.GetL0Kernel("nothing::PixelDiff", false).status(),
            StatusCode::kObjectNotFound);
  EXPECT_THAT(log_.Matching("Can't find the kernel nothing::PixelDiff"), SizeIs(1));
  // A kernel first asked for as Direct3D 12 bytecode is no Level Zero kernel.
  ASSERT_TRUE(context_.GetKernelPool()->QueryKernel("blend::blend_rgb", DeviceType::kD3d12).ok());
  // The pool hands back the kernel it already has under this name, so it is the type check in
  // GetL0Kernel that refuses it.
  EXPECT_EQ(context_.GetL0Kernel("blend::blend_rgb", false).status(), StatusCode::kObjectNotFound);
  EXPECT_THAT(log_.Matching("Can't get level-zero kernel"), SizeIs(1));
}

TEST_F(ContextKernelsTest, ThreadCapAndCancelReachThePool) {
  context_.SetKernelBuildThreads(0);
  // A cap of 0 is raised to 1, so that builds can still run.
  EXPECT_EQ(context_.GetKernelPool()->max_build_threads(), 1u);
  context_.SetKernelBuildThreads(2);
  // For a cap of 2 only the range 1 to 2 is tested, as the pool may settle on fewer.
  EXPECT_GE(context_.GetKernelPool()->max_build_threads(), 1u);
  EXPECT_LE(context_.GetKernelPool()->max_build_threads(), 2u);
  // A closed session cancels; the sessions after it still find their kernels.
  context_.CancelKernelBuild();
  EXPECT_TRUE(context_.GetL0Kernel(kPixelDiff, false).ok());
}

TEST_F(ContextKernelsTest, APoolThatOutlivesItsContextIsEmptiedWithAWarning) {
  std::shared_ptr<KernelPool> pool;
  {
    Context context(static_cast<ID3D11Device*>(nullptr));
    ASSERT_TRUE(context.GetL0Kernel(kPixelDiff, false).ok());
    // This copy brings the use count to at least 2, so DropKernelPool warns when the block ends.
    pool = context.GetKernelPool();
  }
  EXPECT_THAT(log_.Matching("KernelPool has un-released ownership outside this context!"),
              SizeIs(1));
  // Its kernels and modules went with the context's devices.
  EXPECT_TRUE(pool->ProgramNames().empty());
  // The pool object is still usable, but it no longer knows any program to build from.
  EXPECT_EQ(pool->QueryKernel(kPixelDiff, DeviceType::kL0).status(), StatusCode::kObjectNotFound);
  // Dropping the last reference must not warn again: the warning belongs to the context's end, not
  // to the pool's.
  pool.reset();
  EXPECT_THAT(log_.Matching("KernelPool has un-released ownership outside this context!"),
              SizeIs(1));
}

// The kernel wrappers made during construction are handed the pool too. One that stayed alive with
// its reference would raise the use count to 2 and fail this test.
TEST_F(ContextKernelsTest, AContextAloneWithItsPoolDoesNotWarn) {
  { Context context(static_cast<ID3D11Device*>(nullptr)); }
  EXPECT_THAT(log_.Matching("KernelPool has un-released ownership"), SizeIs(0));
}

}  // namespace
}  // namespace varkon
