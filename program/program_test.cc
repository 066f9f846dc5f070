// Programs on the CPU Level Zero driver: a module is built once, the statuses of kinds the
// driver or the builder cannot build, the driver's build log in the log, and bytecode.
#include "program/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "program/module_build_log.h"
#include "varkon_test_kernels_module.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The bytes are embedded in the test binary, so `keep` stays empty, while `options` is copied into
// the source's own string.
Source TestKernels(const char* options = "-vc-codegen -vc-use-plain-2d-images") {
  Source source;
  source.kind = SourceKind::kNative;
  source.data = varkon_test_kernels_module;
  source.size = varkon_test_kernels_module_size;
  source.options = options;
  return source;
}

// Programs keep a raw pointer to `context_`, so each test holds its programs in locals that end
// before the fixture does.
class ProgramTest : public testing::GraphicsTest {
 protected:
  // Destroyed before the context, as the pool destroys its programs.
  std::unique_ptr<Program> MakeProgram(const char* name, Source source) {
    return std::make_unique<Program>(&context_, name, std::move(source), Json::Value());
  }
  // Counts native builds through the debug line that CheckModuleRecompiled writes once per call.
  // SPIR-V builds do not write it, and neither does a build that gives no log.
  size_t ModuleBuilds() { return log_.Matching("BUILD LOG: ").size(); }

  Context context_{static_cast<ID3D11Device*>(nullptr)};
};

// Equal handles alone would not rule out a second build, since a driver may hand out the same
// address again, so the builds are counted as well.
TEST_F(ProgramTest, GetModuleBuildsOnceAndKeepsTheModule) {
  auto program = MakeProgram("test_kernels", TestKernels());
  StatusOr<ze_module_handle_t> first = program->GetModule();
  ASSERT_TRUE(first.ok());
  StatusOr<ze_module_handle_t> second = program->GetModule();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(ModuleBuilds(), 1u);
  // The driver saw the program's build options.
  EXPECT_THAT(log_.Matching("BUILD LOG: "),
              ElementsAre(HasSubstr("-vc-codegen -vc-use-plain-2d-images")));
  // A release drops the module; the next request builds again.
  program->release();
  // Only the count is checked here, because the new module may or may not get the old handle
  // value.
  ASSERT_TRUE(program->GetModule().ok());
  EXPECT_EQ(ModuleBuilds(), 2u);
}

// The plain program comes first, to show that the report stays away when the build log lacks the
// marker.
TEST_F(ProgramTest, ARecompiledModuleIsReportedAndStillBuilds) {
  auto plain = MakeProgram("plain", TestKernels());
  ASSERT_TRUE(plain->GetModule().ok());
  EXPECT_THAT(log_.Matching("was recompiled!"), IsEmpty());
  // The CPU driver repeats the build flags in its log, so the warning can be put there.
  auto rebuilt = MakeProgram("rebuilt", TestKernels("-vc-codegen -Wrecompiled-from-ir"));
  ASSERT_TRUE(rebuilt->GetModule().ok());
  // The message starts with the program's name, so this match belongs to the second program.
  EXPECT_THAT(log_.Matching("rebuilt was recompiled!"), SizeIs(1));
}

// One source that GetModule must refuse. `bytes` owns the storage that the source's `data` pointer
// refers to.
struct UnbuildableCase {
  const char* name;
  SourceKind kind;
  std::vector<uint8_t> bytes;
  // What the log must say beside "Can't find level-zero program".
  const char* log_mentions;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const UnbuildableCase& c, std::ostream* os) { *os << c.name; }

class UnbuildableProgramTest : public ProgramTest,
                               public ::testing::WithParamInterface<UnbuildableCase> {};

// All the cases end in the same status, so the log has to tell them apart. SpirV and
// RefusedNativeBytes reach the driver, while SourceText and Shader stop at the switch in
// buildProgramZe.
TEST_P(UnbuildableProgramTest, GivesNotFoundWithTheReasonInTheLog) {
  const UnbuildableCase& c = GetParam();
  Source source;
  source.kind = c.kind;
  // Points into the test parameter, which outlives the program, so no `keep` is needed.
  source.data = c.bytes.data();
  source.size = c.bytes.size();
  auto program = MakeProgram(c.name, source);
  const StatusOr<ze_module_handle_t> module = program->GetModule();
  EXPECT_EQ(module.status(), StatusCode::kObjectNotFound);
  EXPECT_THAT(log_.Matching("Can't find level-zero program"), SizeIs(1));
  EXPECT_THAT(log_.Matching(c.log_mentions), Not(IsEmpty()))
      << ::testing::PrintToString(log_.lines());
}

// The last argument turns each case name into the test's suffix, so the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnbuildableProgramTest,
    ::testing::Values(
        // The driver's own words come through its build log.
        UnbuildableCase{"SpirV",
                        SourceKind::kSpirV,
                        {0x03, 0x02, 0x23, 0x07, 0, 0, 1, 0},
                        "SPIR-V is not supported by the CPU driver"},
        UnbuildableCase{"RefusedNativeBytes",
                        SourceKind::kNative,
                        {1, 2, 3, 4, 5, 6, 7, 8},
                        "the input is not an ELF object"},
        UnbuildableCase{
            "SourceText", SourceKind::kSource, {'k', '(', ')'}, "Unsupported source type source"},
        UnbuildableCase{"Shader",
                        SourceKind::kHlslCs,
                        {0x44, 0x58, 0x42, 0x43},
                        "Unsupported source type hlsl_cs"}),
    [](const ::testing::TestParamInfo<UnbuildableCase>& info) { return info.param.name; });

// The pointers are compared, not the contents, which shows that the bytes were not copied. The
// build count of 0 shows that asking for bytecode never touches the driver.
TEST_F(ProgramTest, BytecodeIsTheSourceUnlessItIsNotPrecompiled) {
  auto native = MakeProgram("native", TestKernels());
  StatusOr<const Source*> bytecode = native->GetBytecode();
  ASSERT_TRUE(bytecode.ok());
  EXPECT_EQ((*bytecode)->data, varkon_test_kernels_module);
  EXPECT_EQ(ModuleBuilds(), 0u);

  Source text;
  text.kind = SourceKind::kSource;
  auto source = MakeProgram("text", text);
  EXPECT_EQ(source->GetBytecode().status(), StatusCode::kUnsupported);
  EXPECT_THAT(log_.Matching("Source is not pre-compiled bytecode."), SizeIs(1));
}

// Calls the check directly, since a null log must give a warning and false without any driver
// call.
TEST_F(ProgramTest, ANullBuildLogIsNotRecompiled) {
  EXPECT_FALSE(CheckModuleRecompiled(nullptr));
  EXPECT_THAT(log_.Matching("Checking module recompile but build log is null!"), SizeIs(1));
}

// SourceKind has a fixed underlying type, so the cast of 17 is well defined although no enumerator
// has that value.
TEST(SourceKindTest, Names) {
  EXPECT_EQ(SourceKindName(SourceKind::kSpirV), "spir_v");
  EXPECT_EQ(SourceKindName(SourceKind::kNative), "native");
  EXPECT_EQ(SourceKindName(SourceKind::kSource), "source");
  EXPECT_EQ(SourceKindName(SourceKind::kHlslVs), "hlsl_vs");
  EXPECT_EQ(SourceKindName(SourceKind::kHlslPs), "hlsl_ps");
  EXPECT_EQ(SourceKindName(SourceKind::kHlslCs), "hlsl_cs");
  EXPECT_EQ(SourceKindName(static_cast<SourceKind>(17)), "unknown");
}

}  // namespace
}  // namespace varkon
