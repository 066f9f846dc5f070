// The tone-mapping kernel's colour branches on one 2 x 2 block, worked by hand: simple
// matrices (R = y + v, G = y, B = y + u; out Y = G, U = R, V = B), zero offsets, the identity
// curve and a constant gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernels/testing/program_kernel_test.h"
#include "varkon_program_global_tone_mapping_module.h"

namespace varkon::testing {
namespace {

struct BlockCase {
  const char* name;
  uint8_t y, u, v;
  float gain;
  uint8_t expected_y, expected_u, expected_v;
};

class ToneBlockTest : public ProgramKernelTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ToneBlockTest, WorkedByHand) {
  const BlockCase& c = GetParam();
  const ze_kernel_handle_t kernel =
      ProgramKernel(varkon_program_global_tone_mapping_module,
                    varkon_program_global_tone_mapping_module_size, "tonemapping_2d");
  const std::vector<uint8_t> in = {c.y, c.y, c.y, c.y, c.u, c.v};
  ze_image_handle_t src =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, 2, 2));
  ze_image_handle_t dst =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, 2, 2));
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), src, in.data(), nullptr,
                                                         nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  auto* gain = static_cast<float*>(Shared(2050 * sizeof(float)));
  std::fill(gain, gain + 2050, c.gain);
  auto* curve = static_cast<float*>(Shared(258 * sizeof(float)));
  for (int k = 0; k <= 256; ++k) curve[k] = k / 256.0f;
  curve[257] = 1.0f;
  const int32_t offsets[3] = {0, 0, 0};
  const float yuv2rgb[9] = {1, 0, 1, 1, 0, 0, 1, 1, 0};
  const float rgb2yuv[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  SetArg(kernel, 0, gain);
  SetArg(kernel, 1, curve);
  SetArg(kernel, 2, PlaneView(src, 2, 2, 0));
  SetArg(kernel, 3, PlaneView(src, 2, 2, 1));
  SetArg(kernel, 4, PlaneView(dst, 2, 2, 0));
  SetArg(kernel, 5, PlaneView(dst, 2, 2, 1));
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 6, sizeof offsets, offsets), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 7, sizeof yuv2rgb, yuv2rgb), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 8, sizeof rgb2yuv, rgb2yuv), ZE_RESULT_SUCCESS);
  SetArg(kernel, 9, int32_t{2});   // a
  SetArg(kernel, 10, 0.5f);        // b / 255
  SetArg(kernel, 11, 0.0f);        // c / 255
  SetArg(kernel, 12, 1.0f);        // last gain
  SetArg(kernel, 13, int32_t{0});  // full-range input
  SetArg(kernel, 14, int32_t{0});  // full-range output
  Launch(kernel, 1, 1);
  std::vector<uint8_t> out(6);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(ImmediateList(), out.data(), dst, nullptr,
                                                       nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(int{out[i]}, c.expected_y) << "luma " << i;
  EXPECT_EQ(int{out[4]}, c.expected_u);
  EXPECT_EQ(int{out[5]}, c.expected_v);
  ze->Mem.pfnFree(context, gain);
  ze->Mem.pfnFree(context, curve);
}

// Y 128, V 64: R 0.75294, G = B 0.50196, L 0.58562.
// Gain 1.2: L' 0.70275; k = min((1 - L') / (R - L), 1.2 ((1.5 - L') / (1.5 - L))^2) = 0.91227;
// R = 0.16732 k + L' = 0.85539, G = B = -0.08366 k + L' = 0.62642; after the transfer
// function 0.92540 and 0.79141, so Y = V = 202 and U = 236: the red highlight keeps its hue
// where a plain gain would push R to 0.90353 and the greys to 0.60235.
// Gain 0.5: every channel halved, R 0.37647 and G 0.25098, encoded 0.60908 and 0.49099.
// A grey 128 at gain 1.2: L' 0.60235 on all three, encoded 0.77586.
INSTANTIATE_TEST_SUITE_P(
    Branches, ToneBlockTest,
    ::testing::Values(BlockCase{"ColouredHighlight", 128, 0, 64, 1.2f, 202, 236, 202},
                      BlockCase{"GainBelowOne", 128, 0, 64, 0.5f, 125, 155, 125},
                      BlockCase{"GreyHighlight", 128, 0, 0, 1.2f, 198, 198, 198}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkon::testing
