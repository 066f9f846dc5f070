// Kernel-cache registration: kernel files of a directory tree or JSON members become programs
// of the domain, each with its own build options, and the graph's GPU calculators find them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "program/kernel_pool.h"
#include "varkon_gpuexec_test_kernels_module.h"

namespace varkon {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The length is passed explicitly because a compiled module can hold zero bytes, and a string
// built from the pointer alone would end at the first of them.
std::string ModuleBytes() {
  return std::string(reinterpret_cast<const char*>(varkon_gpuexec_test_kernels_module),
                     varkon_gpuexec_test_kernels_module_size);
}

// Three bytes form one 24-bit number that is cut into four 6-bit alphabet indexes: "Man" is
// 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i instead of subtracting from the unsigned size keeps inputs of zero or one byte
  // from wrapping round. Afterwards zero, one or two bytes are left, and an empty input yields an
  // empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would be sign-extended and
    // overwrite the bits of its neighbours.
    const uint32_t n =
        (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  // One byte fills two digits, the second padded with four zero bits: "M" becomes "TQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes fill three digits, the last padded with two zero bits: "Ma" becomes "TWE=".
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// One context and one log serve a whole test, so build counts add up over repeated calls of Open.
class RegisterKernelsTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // Process id and test name keep runs in parallel apart. The removal below clears what an
    // interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("register_kernels_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    GraphicsTest::TearDown();
  }

  void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps module bytes from newline translation. The temporary stream closes at the
    // end of the statement, so the file is complete before the calculator reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The cache text is either a directory path or JSON. Each call replaces the harness and its
  // calculator but hands over the same context, which is where the tests then look for the
  // kernels.
  Status Open(const std::string& cache, const std::string& domain, bool recursive = false,
              const std::string& option = "") {
    harness_ = std::make_unique<testing::CalculatorHarness>();
    VARKON_RETURN_IF_ERROR(harness_->Create("varkon::RegisterKernelsCalculator"));
    VARKON_RETURN_IF_ERROR(harness_->interface.SetContext(&context_));
    harness_->Port("kernels_cache").string_value = std::make_shared<std::string>(cache);
    harness_->Port("domain").string_value = std::make_shared<std::string>(domain);
    harness_->Port("option").string_value = std::make_shared<std::string>(option);
    harness_->Port("recursive").bool_value = std::make_shared<bool>(recursive);
    return harness_->calculator->Open(&harness_->interface);
  }

  // The newline after the flags makes the match exact at its end: asking for "-DX" does not count
  // a build with "-DX -vc-codegen".
  size_t BuildsWithFlags(const std::string& flags) {
    return log_.Matching("build flags: " + flags + "\n").size();
  }

  fs::path dir_;
  Context context_{static_cast<ID3D11Device*>(nullptr)};
  std::unique_ptr<testing::CalculatorHarness> harness_;
};

TEST_F(RegisterKernelsTest, FilesByExtensionEachWithItsOwnOptions) {
  for (const char* name : {"a.cl_cache", "c.cl_cache", "z.cl_cache"})
    Write(dir_ / name, ModuleBytes());
  Write(dir_ / "notes.txt", "skipped");
  Write(dir_ / "deeper" / "d.cl_cache", ModuleBytes());
  ASSERT_TRUE(Open(dir_.string(), "net", false, "-DX").ok());
  EXPECT_THAT(context_.GetKernelPool()->ProgramNames(), Contains("net"));
  // The kernel is requested before the builds are counted, so a build that happens on first use is
  // already in the log.
  EXPECT_TRUE(context_.GetL0Kernel("net::ScaleAdd", false).ok());
  // Three native builds with the option alone; the subdirectory was not walked.
  EXPECT_EQ(BuildsWithFlags("-DX"), 3u);
  EXPECT_THAT(log_.Matching("notes.txt"), IsEmpty());
}

// A sparse file reports gigabytes it does not hold: it is refused, never read whole.
TEST_F(RegisterKernelsTest, AKernelFileBeyondTheCapFailsTheOpen) {
  Write(dir_ / "big.cl_cache", "");
  // The file has to exist before it can be resized. The 64-bit operand is needed because 6 << 30
  // does not fit an int; the result is 24 times the cap of 268435456 bytes.
  fs::resize_file(dir_ / "big.cl_cache", uint64_t{6} << 30);
  EXPECT_EQ(Open(dir_.string(), "ze").code(), -8);
  EXPECT_THAT(log_.Matching("is larger than 268435456 bytes"),
              ::testing::Not(::testing::IsEmpty()));
}

TEST_F(RegisterKernelsTest, ASuffixStaysWithItsFile) {
  // Natives sorted before and after the file with a suffix, whatever order the walk takes.
  for (const char* name : {"a.cl_cache", "n.cl_cache", "z.cl_cache"})
    Write(dir_ / name, ModuleBytes());
  Write(dir_ / "m.vyc_spv", "SPIR-V the CPU driver refuses");
  Write(dir_ / "v.vy", "source the CPU driver refuses");
  // Open succeeds although two of the five files cannot be built: the .vy source leaves only a log
  // entry.
  ASSERT_TRUE(Open(dir_.string(), "mixed", false, "-DX").ok());
  EXPECT_THAT(log_.Matching("Current GFX driver can't support compile VY source."), SizeIs(1));
  // The result is dropped on purpose, since only the builds logged by now are of interest.
  context_.GetL0Kernel("mixed::ScaleAdd", false);
  // Only the SPIR-V file's build carries its suffix; the .vy source is not built by the pool.
  const std::vector<std::string> suffixed = log_.Matching("build flags: -DX -v");
  EXPECT_THAT(suffixed, SizeIs(1));
  for (const std::string& line : suffixed) {
    // The line break straight after the flags shows that the suffix was added once and that
    // nothing follows it.
    EXPECT_THAT(line,
                HasSubstr("build flags: -DX -vc-codegen -vc-use-plain-2d-images\nerror: SPIR-V"));
  }
}

TEST_F(RegisterKernelsTest, RecursiveWalksBreadthFirstUpToTheLimit) {
  Write(dir_ / "top.cl_cache", ModuleBytes());
  Write(dir_ / "one" / "two" / "deep.cl_cache", ModuleBytes());
  ASSERT_TRUE(Open(dir_.string(), "tree", true).ok());
  EXPECT_TRUE(context_.GetL0Kernel("tree::Sum", false).ok());
  EXPECT_EQ(BuildsWithFlags("(none)"), 2u);
  EXPECT_THAT(log_.Matching("Exceed max recursive depth"), IsEmpty());
}

// The limit counts directories, not nesting depth. The only kernel lies in one of the 500
// siblings, so finding it shows that directory was read even though the warning is logged.
TEST_F(RegisterKernelsTest, FiveHundredDirectoriesBelowTheTopAreAllReadAndWarned) {
  for (int i = 0; i < 500; ++i) fs::create_directory(dir_ / std::to_string(i));
  Write(dir_ / "499" / "last.cl_cache", ModuleBytes());
  ASSERT_TRUE(Open(dir_.string(), "wide", true).ok());
  EXPECT_THAT(log_.Matching("Exceed max recursive depth 500"), SizeIs(1));
  EXPECT_TRUE(context_.GetL0Kernel("wide::Sum", false).ok());
  // One more level is beyond the limit.
  Write(dir_ / "0" / "below" / "x.cl_cache", ModuleBytes());
  ASSERT_TRUE(Open(dir_.string(), "wider", true).ok());
  EXPECT_TRUE(context_.GetL0Kernel("wider::Sum", false).ok());
  // One build belongs to each of the two calls. Reading "0/below", which a breadth-first walk
  // reaches after all 500 siblings, would have made it three.
  EXPECT_EQ(BuildsWithFlags("(none)"), 2u);
}

TEST_F(RegisterKernelsTest, JsonMembersAreBase64OrLinks) {
  const std::string module = Base64(ModuleBytes());
  // Base64 contains neither quotes nor backslashes, so it can be put into the JSON text without
  // escaping. Two members with equal content still count as two programs.
  ASSERT_TRUE(Open("{\"k1\": \"" + module + "\", \"k2\": \"" + module + "\"}", "json").ok());
  EXPECT_TRUE(context_.GetL0Kernel("json::Scale1D", false).ok());
  EXPECT_EQ(BuildsWithFlags("(none)"), 2u);

  struct Case {
    std::string cache;
    int32_t code;
  };
  // An empty object and null register nothing and succeed, while empty text, malformed text and a
  // missing path share one code.
  const Case cases[] = {
      {"", -2},
      {"not json", -2},
      {"{}", 0},
      {"null", 0},
      {"{\"a\": \"ssr://no such blob\"}", -7},
      {(dir_ / "missing").string(), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache);
    EXPECT_EQ(Open(c.cache, "other").code(), c.code);
  }
  EXPECT_THAT(log_.Matching("Can't get buffer ssr://no such blob"), SizeIs(1));
}

}  // namespace
}  // namespace varkon
