// The tuning-file format: sections, end lines, value lines and their numbers; file names of a
// numbered sequence; which files may be read.
#include "contrib/wexol/tuning_file.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "contrib/wexol/testing/tuning_files.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using Lines = std::vector<std::pair<std::string, std::vector<double>>>;

// Records the sink calls in order, so a name set twice gives two entries rather than the last one.
// The key is searched for anywhere in a line and without regard to case, hence brackets around it
// or capitals still open a section.
Lines Parse(const std::string& text, const std::string& key = "parameters@wexo") {
  Lines lines;
  std::istringstream in(text);
  ParseTuningText(in, std::regex(key, std::regex::ECMAScript | std::regex::icase),
                  [&](const std::string& name, const std::vector<double>& values) {
                    lines.emplace_back(name, values);
                  });
  return lines;
}

TEST(TuningTextTest, ValueLinesInsideSections) {
  struct Case {
    const char* name;
    const char* text;
    Lines expected;
  };
  // The section key holds an "@" itself, so the reader must test for the key before it tests for
  // an end line. In "\ta=1=2" the pieces are "\ta", "1" and "2", of which only the first two are
  // read. "1e999" fails as out of range, while "inf" and "nan" do parse and are turned away by the
  // finiteness test.
  const Case cases[] = {
      {"a list after the section line", "[parameters@wexo]\n\td_ml=1 2 3\n", {{"d_ml", {1, 2, 3}}}},
      {"the section key in capitals", "PARAMETERS@WEXO\n\td_ml=4\n", {{"d_ml", {4}}}},
      {"lines before any section", "\td_ml=1\nparameters@wexo\n\td_top=2\n", {{"d_top", {2}}}},
      {"an end line closes the section",
       "parameters@wexo\n\ta=1\nparameters@cas_lite_1_0\n\tb=2\nparameters@wexo\n\tc=3\n",
       {{"a", {1}}, {"c", {3}}}},
      {"any line with @ ends it", "parameters@wexo\n# mail me@home\n\ta=1\n", {}},
      {"the leading character is any one",
       "parameters@wexo\n d_ml=5\nxd_top=6\n",
       {{"d_ml", {5}}, {"d_top", {6}}}},
      {"empty values change nothing", "parameters@wexo\n\td_ml=\n\td_ml= \n", {}},
      {"an empty name changes nothing", "parameters@wexo\n\t=5\n=6\n", {}},
      {"blanks in a row and at the end", "parameters@wexo\n\ta=1  2 \n", {{"a", {1, 2}}}},
      {"a carriage return before the line feed", "parameters@wexo\r\n\ta=1 2\r\n", {{"a", {1, 2}}}},
      {"further equals signs are ignored", "parameters@wexo\n\ta=1=2\n", {{"a", {1}}}},
      {"signs, fractions and exponents",
       "parameters@wexo\n\ta=+1.5e1 -0.25 7.\n",
       {{"a", {15, -0.25, 7}}}},
      {"text after a number is dropped", "parameters@wexo\n\ta=12abc\n", {{"a", {12}}}},
      {"a line that is not a number is skipped, the next applies",
       "parameters@wexo\n\ta=1 x 3\n\tb=2\n",
       {{"b", {2}}}},
      {"non-finite numbers are skipped", "parameters@wexo\n\ta=inf\n\tb=nan\n\tc=1e999\n", {}},
      {"a later line comes later",
       "parameters@wexo\n\ta=1\n\ta=2 3\n",
       {{"a", {1}}, {"a", {2, 3}}}},
      {"lines without equals are ignored", "parameters@wexo\n\tjust text\n", {}},
      {"no line feed at the end", "parameters@wexo\n\ta=9", {{"a", {9}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison of doubles works here because the expected values, such as -0.25 and 15,
    // have exact binary forms.
    EXPECT_EQ(Parse(c.text), c.expected);
  }
}

TEST(TuningTextTest, ANonNumberIsAWarningNamingItsLine) {
  testing::LogCapture log;
  SetLogLevel(kLogWarn);
  // The valid 1 before "two" is lost as well: values reach the sink only after the whole line has
  // parsed.
  EXPECT_THAT(Parse("parameters@wexo\n\td_ml=1 two\n"), ::testing::IsEmpty());
  EXPECT_THAT(log.Matching("QEL: not a number in the value line of d_ml"), ::testing::SizeIs(1));
}

TEST(TuningFileNameTest, OnlyEmptyBracesStandForTheFrameNumber) {
  // In "{{}}" the search finds "{}" at index 1, so the outer braces are copied around the number
  // and give "{5}". Format fields such as "{0}" hold a character between the braces and therefore
  // never match.
  const std::tuple<const char*, int64_t, const char*> cases[] = {
      {"tune.txt", 1, "tune.txt"},
      {"tune_{}.txt", 3, "tune_3.txt"},
      {"{}/{}.txt", 12, "12/12.txt"},
      {"tune_{0}.txt", 1, "tune_{0}.txt"},
      {"tune_{:>9}.txt", 1, "tune_{:>9}.txt"},
      {"}{ {", 2, "}{ {"},
      {"{{}}", 5, "{5}"},
  };
  for (const auto& [name, number, expected] : cases) {
    EXPECT_EQ(TuningFileName(name, number), expected) << name;
    EXPECT_EQ(HasFramePlaceholder(name), std::string_view(name).find("{}") != std::string::npos);
  }
}

// The root is asked for after dir_ exists, because files count as inside only if TuningFileRoot
// resolves to that directory.
class TuningFileReadTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogWarn); }
  testing::TuningDirectory dir_;
  testing::LogCapture log_;
};

TEST_F(TuningFileReadTest, AFileInsideTheDirectoryIsRead) {
  const std::string path = dir_.Write("tune.txt", "parameters@wexo\n\ta=1\n");
  // The folder has to exist: resolving "sub/.." walks the real file system and fails on a missing
  // element.
  std::filesystem::create_directory(dir_.path() / "sub");
  const std::filesystem::path root = TuningFileRoot();
  // Both sides have their links resolved, so the comparison holds even where the temporary
  // directory is reached through a link.
  EXPECT_EQ(root, std::filesystem::canonical(dir_.path()));
  for (const std::string& name : {path, (dir_.path() / "sub" / ".." / "tune.txt").string()}) {
    StatusOr<std::string> text = ReadTuningFile(root, name);
    ASSERT_TRUE(text.ok()) << name;
    EXPECT_EQ(*text, "parameters@wexo\n\ta=1\n");
  }
}

TEST_F(TuningFileReadTest, RefusedAndMissingFiles) {
  const std::filesystem::path root = TuningFileRoot();
  // One byte over the limit, 1048577 in all; the next file has exactly 1048576 and must still be
  // read.
  dir_.Write("big.txt", std::string(kMaxTuningFileBytes + 1, 'x'));
  dir_.Write("just_fits.txt", std::string(kMaxTuningFileBytes, 'x'));
  std::filesystem::create_directory(dir_.path() / "folder");
  // The link's own name lies inside the directory, but it is resolved before the containment
  // check, so its target decides. That target must exist, or the result would be "not found"
  // instead of "outside".
  std::filesystem::create_symlink("/etc/hostname", dir_.path() / "link_out.txt");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(dir_.Path("pipe.txt").c_str(), 0600), 0);
  // A sibling of the directory, reached through "..".
  std::string sibling = (std::filesystem::temp_directory_path() / "varkon_zut_sib_XXXXXX").string();
  // mkstemp replaces the X characters in place and creates the file. It must exist for the refusal
  // to be about its location and not about a missing file.
  const int fd = mkstemp(sibling.data());
  ASSERT_GE(fd, 0);
  close(fd);
  // This path begins with the directory's own name, so a mere comparison of text prefixes would
  // accept it. It reaches the sibling only if dir_ lies directly in the temporary directory.
  const std::string through_parent =
      (dir_.path() / ".." / std::filesystem::path(sibling).filename()).string();
  struct Case {
    std::string path;
    StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {dir_.Path("missing.txt"), StatusCode::kObjectNotFound, "QEL: Failed to open ZUT file: "},
      {"/etc/hostname", StatusCode::kInvalidArguments, "it lies outside"},
      {through_parent, StatusCode::kInvalidArguments, "it lies outside"},
      {dir_.Path("link_out.txt"), StatusCode::kInvalidArguments, "it lies outside"},
      {dir_.Path("folder"), StatusCode::kObjectNotFound, "is not a regular file"},
      // A named pipe would block the frame until something writes to it.
      {dir_.Path("pipe.txt"), StatusCode::kObjectNotFound, "is not a regular file"},
      {dir_.Path("big.txt"), StatusCode::kBadAlloc, "is larger than 1048576 bytes"},
      {dir_.Path("just_fits.txt"), StatusCode::kSuccess, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this, messages of earlier cases would count towards the single match expected below.
    log_.Clear();
    StatusOr<std::string> text = ReadTuningFile(root, c.path);
    EXPECT_EQ(text.status(), c.code);
    if (c.code != StatusCode::kSuccess) {
      EXPECT_THAT(log_.Matching(c.message), ::testing::SizeIs(1));
    }
  }
  // The sibling lies outside dir_ and is removed by hand; the loop uses EXPECT, which does not
  // return, so a failed case still gets here.
  std::filesystem::remove(sibling);
}

}  // namespace
}  // namespace varkon
