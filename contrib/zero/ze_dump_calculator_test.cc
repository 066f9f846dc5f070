// The frame dump: the environment switch, the checked prefix, per-frame and single-file dumps
// byte for byte, and the files it must not write: off by default, no "..", no link followed,
// failures reported and not counted.
#include "contrib/zero/ze_dump_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Each case is a whole environment map, so the unset variable and an unrelated one are covered
// beside the odd values. "  +2" reads as 2 and "3x" as 3, both above 0, while "abc" has no digits
// and reads as 0.
TEST(FrameDumpEnvironmentTest, OnlyAnIntegerAboveZeroSwitchesDumpsOn) {
  const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
      {{}, false},
      {{{"VARKON_FRAME_DUMP", ""}}, false},
      {{{"VARKON_FRAME_DUMP", "0"}}, false},
      {{{"VARKON_FRAME_DUMP", "abc"}}, false},
      {{{"VARKON_FRAME_DUMP", "-1"}}, false},
      {{{"VARKON_FRAME_DUMP", "1"}}, true},
      {{{"VARKON_FRAME_DUMP", "  +2"}}, true},
      {{{"VARKON_FRAME_DUMP", "3x"}}, true},
      {{{"OTHER", "1"}}, false},
  };
  for (const auto& [environment, enabled] : cases) {
    EXPECT_EQ(FrameDumpEnabledByEnvironment(environment), enabled)
        << (environment.empty() ? "unset" : environment.begin()->second);
  }
}

// The split is at the last slash, and "/cam" keeps "/" as its directory instead of an empty
// string. Only a component that is exactly ".." is refused, so "..x" and "c.." are ordinary names.
TEST(DumpPrefixTest, ADirectoryAndANameWithoutDotDot) {
  const std::vector<std::tuple<const char*, const char*, const char*>> accepted = {
      {"data", ".", "data"}, {"/tmp/dumps/cam", "/tmp/dumps", "cam"}, {"/cam", "/", "cam"},
      {"out/..x", "out", "..x"}, {"a.b/c..", "a.b", "c.."}};
  for (const auto& [prefix, directory, stem] : accepted) {
    StatusOr<DumpPrefix> parsed = ParseDumpPrefix(prefix);
    // ASSERT rather than EXPECT, because the lines below read the value, which a failed result
    // does not have.
    ASSERT_TRUE(parsed.ok()) << prefix;
    EXPECT_EQ(parsed->directory, directory);
    EXPECT_EQ(parsed->stem, stem);
  }
  // "a/b/../../c" would come out as plain "c", yet it is refused too: the rule looks at the
  // components and not at where the path ends.
  for (const char* refused : {"", "dir/", "..", "../x", "a/../b", "/tmp/..", "a/b/../../c"}) {
    EXPECT_EQ(ParseDumpPrefix(refused).status().code(), -3) << refused;
  }
}

// Gives each test a new directory under /tmp, so a test can compare the whole listing and notice a
// file that should not be there.
class ZeDumpTest : public ZeCalculatorTest {
 protected:
  void SetUp() override {
    ZeCalculatorTest::SetUp();
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array, and dir_
    // can take the name only after the call.
    char pattern[] = "/tmp/varkon_dump_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    ZeCalculatorTest::TearDown();
    fs::remove_all(dir_);
  }
  // Builds a new calculator, sets its inputs and opens it; the Reset lets one test call this more
  // than once. With enable false, dump_enable is left unset rather than set to false, so the
  // default is what gets tested.
  void OpenWith(std::shared_ptr<MemoryObject> frame, bool enable, bool single = false) {
    Reset();
    Create("varkon::ZeDumpCalculator");
    SetMemory("frame_in", std::move(frame));
    if (enable) SetBool("dump_enable", true);
    SetBool("singlefile", single);
    SetString("dumppath", dir_ + "/cam");
    ASSERT_TRUE(Open().ok());
  }
  // Bare file names in a sorted set, because directory_iterator promises no order.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // A file that cannot be opened reads as an empty string, so a missing dump fails the comparison
  // with its expected bytes.
  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the matrix as one block from its first byte, which is right only when its rows have no
  // padding between them.
  static std::string Bytes(const cv::Mat& m) {
    return std::string(reinterpret_cast<const char*>(m.data), m.total() * m.elemSize());
  }

  std::string dir_;
};

// A grey 10 x 100 frame: 1000 bytes, rows unpadded.
cv::Mat Grey(uint64_t seed) { return RandomMat(10, 100, CV_8U, seed); }

TEST_F(ZeDumpTest, NothingIsWrittenUnlessEnabled) {
  OpenWith(FrameOf(Grey(1), {10, 100}, MemoryFormat::kL), false);
  for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(Run().ok());
  EXPECT_THAT(Files(), IsEmpty());
}

// The same frame object gets new contents before each run, so each file must hold what the frame
// held at its own run. Separate seeds make two swapped files show.
TEST_F(ZeDumpTest, EachFrameGoesToAFileNamedByItsId) {
  auto frame = FrameOf(Grey(2), {10, 100}, MemoryFormat::kL);
  OpenWith(frame, true);
  std::vector<cv::Mat> contents;
  for (int i = 0; i < 3; ++i) {
    contents.push_back(Grey(10 + i));
    Fill(frame, contents.back());
    ASSERT_TRUE(Run().ok());
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"cam_frame_0_10x100_l.bin", "cam_frame_1_10x100_l.bin",
                                            "cam_frame_2_10x100_l.bin"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Contents(dir_ + "/cam_frame_" + std::to_string(i) + "_10x100_l.bin"),
              Bytes(contents[i]));
  }
}

// The name carries no id here, and the frames follow one another in the file in run order.
TEST_F(ZeDumpTest, OneFileTakesEveryFrameInSingleFileMode) {
  auto frame = FrameOf(Grey(3), {10, 100}, MemoryFormat::kL);
  OpenWith(frame, true, true);
  std::string all;
  for (int i = 0; i < 3; ++i) {
    const cv::Mat content = Grey(20 + i);
    Fill(frame, content);
    all += Bytes(content);
    ASSERT_TRUE(Run().ok());
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"cam_frame_10x100_l.bin"}));
  EXPECT_EQ(Contents(dir_ + "/cam_frame_10x100_l.bin"), all);
  // The logged count is the running total and not the frame's size: three frames of 1000 bytes log
  // 1000, 2000 and 3000, once each.
  for (int bytes : {1000, 2000, 3000}) {
    EXPECT_THAT(log_.Matching("succeed with " + std::to_string(bytes) + " bytes"), SizeIs(1));
  }
}

// An empty frame is logged and skipped with success, while a missing one fails the run with −9.
TEST_F(ZeDumpTest, EmptyAndMissingFrames) {
  OpenWith(MakeFrame({}, MemoryFormat::kL), true);
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("Frame is empty"), SizeIs(1));
  EXPECT_THAT(Files(), IsEmpty());
  OpenWith(nullptr, true);
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Can't get memory!"), Not(IsEmpty()));
}

TEST_F(ZeDumpTest, FilesOutsideTheDirectoryOrThroughLinksAreNotWritten) {
  // A file the process may write, and a link to it planted under the next dump file's name.
  const std::string victim = dir_ + "_victim";
  // The victim lies beside dir_ and not in it, so TearDown does not remove it and the test has to.
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, dir_ + "/cam_frame_0_10x100_l.bin");
  auto frame = FrameOf(Grey(4), {10, 100}, MemoryFormat::kL);
  OpenWith(frame, true);
  // Drops earlier messages, so a match below can only come from this run.
  log_.Clear();
  EXPECT_LT(Run().code(), 0);
  EXPECT_THAT(log_.Matching("Can't open dump file"), Not(IsEmpty()));
  EXPECT_EQ(Contents(victim), "keep me");
  fs::remove(victim);

  // Refused prefixes write nothing; the id did not grow for any failed frame.
  for (const std::string& prefix : {dir_ + "/../cam", dir_ + "/missing/cam", dir_ + "/"}) {
    SetString("dumppath", prefix);
    EXPECT_EQ(Run().code(), -3) << prefix;
  }
  // Removing the victim left the link dangling under this name; it must go before frame 0 can be
  // written as a regular file.
  fs::remove(dir_ + "/cam_frame_0_10x100_l.bin");
  SetString("dumppath", dir_ + "/cam");
  ASSERT_TRUE(Run().ok());
  // Four runs have failed by now, one on the link and three on prefixes, and the first good frame
  // is still number 0.
  EXPECT_EQ(Files(), (std::set<std::string>{"cam_frame_0_10x100_l.bin"}));
}

}  // namespace
}  // namespace varkon::testing
