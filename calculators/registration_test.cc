// Every calculator and kernel wrapper the library registers at load, checked against the
// complete list of the system. Names still to be written are reported, not failed; a
// registered name that is not on the list fails.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "calculators/calculator_registry.h"
#include "calculators/core/block_matcher/block_match_feature_table.h"
#include "calculators/face_detector/detect_name_tables.h"
#include "framework/kernel_registry.h"

namespace varkon {
namespace {

// The set is built on the first call and lives to the end of the program, so the returned
// reference stays valid. The names carry their namespace, since they are compared as whole strings
// with what the registry reports. A new calculator needs its name here and the count in
// ListIsComplete raised with it; without the name its registration fails CheckAgainstList.
const std::set<std::string>& AllCalculatorNames() {
  static const std::set<std::string> names{
      "varkon::FaceFeaturesCalculatorKDR",
      "varkon::TnrQelCalculator",
      "varkon::ZeTnrBcblendCalculator",
      "varkon::ZeTnrDsimsCalculator",
      "varkon::ZeBufferShareD3D11Calculator",
      "varkon::ZeBufferShareD3D12Calculator",
      "varkon::ZeDumpCalculator",
      "varkon::BBInternalControlCalculator",
      "varkon::DelayGateCalculator",
      "varkon::SegnetDynamicSkipCalculator",
      "varkon::ZeMatteDiffCalculator",
      "varkon::ZePixelDiffCalculator",
      "varkon::ZePrepareBBInputCalculator",
      "varkon::CasQelCalculator",
      "varkon::ZeCasliteCalculator",
      "varkon::AndCalculator",
      "varkon::And3Calculator",
      "varkon::FeedbackAndCalculator",
      "varkon::BlockMatchNewRegisterCalculator",
      "varkon::BlockMatchSearchCalculator",
      "varkon::BoundingBoxTransformCalculator",
      "varkon::ClassifierMultiToOneCalculator",
      "varkon::CombineListCalculator",
      "varkon::EnvelopeCalculator",
      "varkon::FixedFrameSkipCalculator",
      "varkon::GetMemoryShapeCalculator",
      "varkon::MemoryCopyCalculator",
      "varkon::MemoryMuxCalculator",
      "varkon::ZeMemoryMuxCalculator",
      "varkon::NumberMuxCalculator",
      "varkon::ListMuxCalculator",
      "varkon::StringMuxCalculator",
      "varkon::NonMaxSuppressionCalculator",
      "varkon::OpencvColorConvertCalculator",
      "varkon::OpencvGammaCalculator",
      "varkon::OpencvResizeCalculator",
      "varkon::OpencvRotateCalculator",
      "varkon::ProjectCoordinateCalculator",
      "varkon::RegisterKernelsCalculator",
      "varkon::ReorderLayoutCalculator",
      "varkon::ReorderRgbaToNchwSimdCalculator",
      "varkon::RotationTransformCalculator",
      "varkon::RunOnceCalculator",
      "varkon::ManualRunCalculator",
      "varkon::GateCalculator",
      "varkon::DirectGateCalculator",
      "varkon::SmartResizeCalculator",
      "varkon::DolQelCalculator",
      "varkon::ToneMappingQelCalculator",
      "varkon::ZeDolBlendCalculator",
      "varkon::ZeDolDistExpCalculator",
      "varkon::ZeDolDnNormCalculator",
      "varkon::ZeToneMappingCalculator",
      "varkon::MFBlitCalculator",
      "varkon::CenternetDecodeCalculator",
      "varkon::DetectCombineListCalculator",
      "varkon::DetectInfoAssemblerCalculator",
      "varkon::DetectManualFilterCalculator",
      "varkon::DetectResultAdapterCalculator",
      "varkon::DetectResultFilterCalculator",
      "varkon::DetectResultReshapeCalculator",
      "varkon::DetectTrackIdCalculator",
      "varkon::DynamicCropRefreshTriggerCalculator",
      "varkon::FaceCooridinateRotateCalculator",
      "varkon::FaceMovingCropCalculator",
      "varkon::ProposalEnsembleCalculator",
      "varkon::RIPROPCalculator",
      "varkon::ListSourceCalculator",
      "varkon::NumberSourceCalculator",
      "varkon::StringSourceCalculator",
      "varkon::ListResultCalculator",
      "varkon::NumberResultCalculator",
      "varkon::BoolResultCalculator",
      "varkon::StringResultCalculator",
      "varkon::MediaSourceCalculator",
      "varkon::MediaDrainCalculator",
      "varkon::RawFileReaderCalculator",
      "varkon::RawFileTemporaryReaderCalculator",
      "varkon::EfficientdetAnchorCalculator",
      "varkon::EfficientdetBoxDecodeCalculator",
      "varkon::UserFramingCalculator",
      "varkon::BufferShareCpuL0Calculator",
      "varkon::ZeBlendCalculator",
      "varkon::ZeBlurCalculator",
      "varkon::ZeColorConvertCalculator",
      "varkon::ZeCopy1DBufferTo2DBuffer",
      "varkon::ZeCopy2DBufferTo1DBuffer",
      "varkon::ZeJBLBlurCalculator",
      "varkon::ZeMinConv2DCalculator",
      "varkon::ZeResizeCalculator",
      "varkon::ZeRotationCalculator",
      "varkon::ZeSubgraphOnlineCalculator",
      "varkon::ZeSubgraphAsyncCalculator",
  };
  return names;
}

// Kernel wrapper names stand without a namespace, unlike the calculator names. Here too the set
// and its count in ListIsComplete change together.
const std::set<std::string>& AllKernelNames() {
  static const std::set<std::string> names{
      "tnr_qvel", "pixel_diff",          "copy_surface", "flatten",           "cas_lite",
      "dol_lite", "global_tone_mapping", "blend",        "gaussian_blur",     "color_convert",
      "jbl_blur", "min_conv2d",          "resize",       "perspective_trans",
      // The layers of the converted neural networks.
      "network",
  };
  return names;
}

// Compares in both directions with different weight: a registered name off the list fails the
// test, while a listed name that is not registered is collected and printed. It works with either
// registry because it needs just GetRegisteredNames and IsRegistered. `what` goes into the
// messages alone and is given in the singular, since the report adds the "s".
template <typename Registry>
void CheckAgainstList(const Registry& registry, const std::set<std::string>& all,
                      const char* what) {
  const std::set<std::string> registered = registry.GetRegisteredNames();
  for (const auto& name : registered) {
    // EXPECT lets the loop go on, so one run names every stray entry and not just the first.
    EXPECT_TRUE(all.count(name) != 0)
        << name << " is registered but is no " << what << " of the system";
  }
  std::string missing;
  for (const auto& name : all) {
    if (registered.count(name) != 0) {
      // A registered name must also be found with a leading "::": "resize" is looked up as
      // "::resize", and "varkon::GateCalculator" as "::varkon::GateCalculator".
      EXPECT_TRUE(registry.IsRegistered("::" + name)) << name;
    } else {
      // Each name brings its own leading space, which is why the report's format has none after
      // the colon.
      missing += " " + name;
    }
  }
  if (!missing.empty()) {
    std::printf("%zu of %zu %ss not written yet:%s\n", all.size() - registered.size(), all.size(),
                what, missing.c_str());
  }
}

// A set drops duplicates silently, so a name entered twice shows only in the size: 93 entries with
// one of them repeated would give 92. The sizes also catch a name deleted by mistake while its
// calculator is not registered, which the other tests would let pass.
TEST(RegistrationTest, ListIsComplete) {
  EXPECT_EQ(AllCalculatorNames().size(), 93u);
  EXPECT_EQ(AllKernelNames().size(), 15u);
}

TEST(RegistrationTest, CalculatorsRegisteredAtLoadAreOnTheList) {
  CheckAgainstList(CalculatorRegistry::GetInstance(), AllCalculatorNames(), "calculator");
}

TEST(RegistrationTest, KernelWrappersRegisteredAtLoadAreOnTheList) {
  CheckAgainstList(KernelRegistry::GetInstance(), AllKernelNames(), "kernel wrapper");
}

// A name in the registry does not yet show that it can be built: the registry has to give a
// factory for it, and that factory an object. The calculators are only constructed here, neither
// set up nor opened.
TEST(RegistrationTest, EveryRegisteredCalculatorMakesAFactory) {
  for (const auto& name : CalculatorRegistry::GetInstance().GetRegisteredNames()) {
    auto factory = CalculatorRegistry::GetInstance().Create(name);
    // The next line calls through this pointer, so a null factory has to end the test here.
    ASSERT_NE(factory, nullptr) << name;
    EXPECT_NE(factory->Create(), nullptr) << name;
  }
}

// Pins one number in each table along with the table's size. The pinned number is the size less
// one in all four, as with "mix_crop" at 4 among 5 entries, so renumbering that shifts the pinned
// name fails here.
TEST(NameTablesTest, Values) {
  EXPECT_EQ(NoFaceStrategyTable().at("mix_crop"), 4);
  EXPECT_EQ(CropPriorityTable().at("lifetime_first"), 3);
  EXPECT_EQ(BoxShapeTable().at("eyes_ear_bbox"), 2);
  EXPECT_EQ(BlockMatchFeatureTable().at("bm_mlbp_feature"), 1);
  // The sizes catch a name that is added or dropped without moving the pinned numbers.
  EXPECT_EQ(BlockMatchFeatureTable().size(), 2u);
  EXPECT_EQ(BoxShapeTable().size(), 3u);
  EXPECT_EQ(NoFaceStrategyTable().size(), 5u);
  EXPECT_EQ(CropPriorityTable().size(), 4u);
}

}  // namespace
}  // namespace varkon
