/*
 * Runs RunDatabaseTool in process on files in a temporary directory and checks its exit code, its
 * two streams and the files it leaves. The fixture makes a fresh directory for each test, and Run
 * clears both streams first, so what a command printed must be checked before the next Run. One
 * test carries a manifest through build, list, extract and verify and loads the result with the
 * library too. Others cover refused manifests, database files made directly with
 * BuildDatabaseBuffer, and wrong command lines. Bad content or files give kExitFailure, a bad
 * command line kExitUsage.
 */
#include "tools/database/database_tool.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/database.h"
#include "database/database_writer.h"

namespace varkon::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Exactly 57 bytes, the size the list output below expects for feature b, so an edit here changes
// that number too.
constexpr const char* kGraph = R"({"tag": "g", "version": 1, "calculators": [], "flow": []})";

class DatabaseToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varkon_db_tool_XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so the pattern must be
    // writable. dir_ is set after the check, so on failure it stays empty and TearDown does not go
    // after the unexpanded name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, std::string_view content) const {
    std::filesystem::create_directories((dir_ / name).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command reads it.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // A file that can't be opened reads as an empty string.
  std::string Read(const std::string& name) const {
    std::ifstream file(dir_ / name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  int Run(std::vector<std::string> arguments) {
    out_.str("");
    err_.str("");
    return RunDatabaseTool(arguments, out_, err_);
  }

  std::filesystem::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DatabaseToolTest, BuildListExtractVerify) {
  Write("graphs/b.json", kGraph);
  // The comment and the trailing comma are not strict JSON, and the version is a string where
  // kGraph has a number. The 73 bytes that list reports, 13 for the comment line and 60 for the
  // object, show that the text is stored as written.
  Write("graphs/a.json",
        "// commented\n{\"tag\": \"a\", \"version\": \"2\", \"calculators\": [], "
        "\"flow\": [],}");
  // The length is given because the first byte is zero: a string made from the bare literal would
  // end there and be empty.
  Write("frames.raw", std::string("\x00\x01\x02\xff", 4));
  Write("manifest.json", R"({
    "features": [{"name": "b", "fid": 7, "config": "graphs/b.json"},
                 {"name": "a", "fid": 3, "config": "graphs/a.json"}],
    "blobs": [{"name": "frames", "file": "frames.raw"}]})");
  ASSERT_EQ(Run({"build", Path("manifest.json"), "-o", Path("out.bin")}), kExitSuccess)
      << err_.str();
  EXPECT_THAT(err_.str(), IsEmpty());

  // The library reads what the tool wrote.
  std::unique_ptr<Database> database = Database::Load({dir_.string() + "/none", dir_.string()});
  // The output is still called out.bin, so neither directory holds a file named kDatabaseFileName
  // and Load gives a database without features. The rename puts the file where the second Load
  // looks.
  EXPECT_TRUE(database->ListFeatureNames().empty());
  std::filesystem::rename(Path("out.bin"), Path(kDatabaseFileName));
  database = Database::Load({dir_.string()});
  uint32_t fid = 0;
  ASSERT_NE(database->FindFeatureConfig("b", nullptr, &fid), nullptr);
  EXPECT_STREQ(database->FindFeatureConfig("b", nullptr, nullptr), kGraph);
  EXPECT_EQ(fid, 7u);
  uint64_t count = 0;
  ASSERT_NE(database->ResolveResourceUrl("ssr://frames", &count), nullptr);
  EXPECT_EQ(count, 4u);

  const std::string file = Path(kDatabaseFileName);
  ASSERT_EQ(Run({"list", file}), kExitSuccess) << err_.str();
  // Features come in manifest order, b before a, sorted neither by name nor by fid.
  EXPECT_EQ(out_.str(),
            "features (2):\n"
            "           7  b  (57 bytes)\n"
            "           3  a  (73 bytes)\n"
            "blobs (1):\n"
            "  frames  (4 bytes)\n");

  ASSERT_EQ(Run({"extract", file, "--blob", "frames"}), kExitSuccess);
  EXPECT_EQ(out_.str(), std::string("\x00\x01\x02\xff", 4));
  ASSERT_EQ(Run({"extract", file, "--feature=b", "--output", Path("b.out")}), kExitSuccess);
  EXPECT_EQ(Read("b.out"), kGraph);
  EXPECT_EQ(Run({"extract", file, "--feature", "c"}), kExitFailure);
  EXPECT_THAT(err_.str(), HasSubstr("no feature named c"));
  EXPECT_EQ(Run({"extract", file, "--blob", "ssr://frames"}), kExitFailure);

  ASSERT_EQ(Run({"verify", file}), kExitSuccess) << err_.str();
  EXPECT_EQ(out_.str(), file + ": 2 features, 1 blobs: ok\n");
}

TEST_F(DatabaseToolTest, EmptyManifestBuildsAnEmptyDatabase) {
  Write("manifest.json", "{\"features\": [], \"blobs\": []}");
  ASSERT_EQ(Run({"build", Path("manifest.json"), "-o", Path("out.bin")}), kExitSuccess);
  ASSERT_EQ(Run({"verify", Path("out.bin")}), kExitSuccess) << err_.str();
  EXPECT_EQ(out_.str(), Path("out.bin") + ": 0 features, 0 blobs: ok\n");
}

// One manifest that build must refuse. name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores; error is a part of the expected message.
struct RefusedManifest {
  const char* name;
  const char* manifest;
  const char* error;
};

class RefusedManifestTest : public DatabaseToolTest,
                            public ::testing::WithParamInterface<RefusedManifest> {};

TEST_P(RefusedManifestTest, WritesNothingAndSaysWhy) {
  Write("g.json", kGraph);
  Write("no_keys.json", R"({"tag": "g", "calculators": [], "flow": []})");
  Write("bad.json", "{\"tag\": ");
  Write("blob.raw", "x");
  // Opening a fifo that has no writer blocks a plain reader, so a build that opened it before
  // checking the kind of file would hang here instead of failing.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Write("manifest.json", GetParam().manifest);
  // Known content in the output file lets the check after the run show that a refused build
  // neither truncates nor replaces it.
  Write("out.bin", "previous");
  EXPECT_EQ(Run({"build", Path("manifest.json"), "-o", Path("out.bin")}), kExitFailure);
  EXPECT_THAT(err_.str(), HasSubstr(GetParam().error));
  EXPECT_EQ(Read("out.bin"), "previous");
  EXPECT_THAT(out_.str(), IsEmpty());
}

// FidZeroTwice adds to DuplicateFid that 0 is an ordinary id: code that took it for "not set"
// would miss that clash. Messages count entries from 0 and blame the later of two clashing ones.
// The "." in BlobFileIsADirectory is relative to the manifest's directory, so it names the test
// directory itself.
INSTANTIATE_TEST_SUITE_P(
    Manifests, RefusedManifestTest,
    ::testing::Values(
        RefusedManifest{"NotJson", "features", "is not valid JSON"},
        RefusedManifest{"FidZeroTwice",
                        R"({"features": [{"name": "a", "fid": 0, "config": "g.json"},
                                         {"name": "b", "fid": 0, "config": "g.json"}]})",
                        "feature 1 (b): fid 0 is already taken by a"},
        RefusedManifest{"DuplicateName",
                        R"({"features": [{"name": "a", "fid": 1, "config": "g.json"},
                                         {"name": "a", "fid": 2, "config": "g.json"}]})",
                        "feature 1 (a): the name is already taken by feature 0"},
        RefusedManifest{"DuplicateFid",
                        R"({"features": [{"name": "a", "fid": 1, "config": "g.json"},
                                         {"name": "b", "fid": 1, "config": "g.json"}]})",
                        "feature 1 (b): fid 1 is already taken by a"},
        RefusedManifest{"EmptyName",
                        R"({"features": [{"name": "", "fid": 1, "config": "g.json"}]})",
                        "feature 0 has an empty name"},
        RefusedManifest{"NameWithAComma",
                        R"({"features": [{"name": "a,b", "fid": 1, "config": "g.json"}]})",
                        "feature 0 (a,b): a feature name must not hold \",\""},
        RefusedManifest{"ConfigNotJson",
                        R"({"features": [{"name": "a", "fid": 1, "config": "bad.json"}]})",
                        "feature 0 (a): the configuration is not valid JSON"},
        RefusedManifest{"ConfigWithoutVersion",
                        R"({"features": [{"name": "a", "fid": 1, "config": "no_keys.json"}]})",
                        "feature 0 (a): the configuration lacks"},
        RefusedManifest{"ConfigMissing",
                        R"({"features": [{"name": "a", "fid": 1, "config": "none.json"}]})",
                        "feature a: "},
        RefusedManifest{"BlobNamedLikeALink",
                        R"({"blobs": [{"name": "ssr://x", "file": "blob.raw"}]})",
                        "blob 0 (ssr://x): a blob name must not begin with \"ssr://\""},
        RefusedManifest{"DuplicateBlob", R"({"blobs": [{"name": "x", "file": "blob.raw"},
                                                       {"name": "x", "file": "blob.raw"}]})",
                        "blob 1 (x): the name is already taken by blob 0"},
        RefusedManifest{"BlobFileIsAFifo", R"({"blobs": [{"name": "x", "file": "fifo"}]})",
                        "fifo is not a regular file"},
        RefusedManifest{"BlobFileIsADirectory", R"({"blobs": [{"name": "x", "file": "."}]})",
                        "is not a regular file"}),
    [](const ::testing::TestParamInfo<RefusedManifest>& info) { return info.param.name; });

TEST_F(DatabaseToolTest, VerifyRefusesWhatBuildWouldNotWrite) {
  // BuildDatabaseBuffer makes a buffer from these entries although they break the naming, id and
  // configuration rules, so the file is well formed and the refusal comes from verify's own
  // checks.
  const std::vector<uint8_t> bytes =
      BuildDatabaseBuffer({{"a", kGraph, 2}, {"b", "not json", 2}}, {{"ssr://x", {1}}});
  Write("bad.bin", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(Run({"verify", Path("bad.bin")}), kExitFailure);
  EXPECT_THAT(err_.str(), HasSubstr("feature 1 (b): fid 2 is already taken by a"));
  // Feature b breaks two rules and the blob a third; one run reports all three, so verify must go
  // on after the first problem.
  EXPECT_THAT(err_.str(), HasSubstr("feature 1 (b): the configuration is not valid JSON"));
  EXPECT_THAT(err_.str(), HasSubstr("blob 0 (ssr://x): a blob name must not begin"));
  EXPECT_THAT(out_.str(), IsEmpty());
  // list shows what is there, whatever the rules say.
  EXPECT_EQ(Run({"list", Path("bad.bin")}), kExitSuccess);
}

TEST_F(DatabaseToolTest, MalformedFilesAreRefusedByEveryReadingCommand) {
  std::vector<uint8_t> bytes = BuildDatabaseBuffer({{"a", kGraph, 1}}, {});
  // Losing its second half breaks the structure of the buffer, not the entry rules, so list
  // refuses it too although it ignores those rules.
  bytes.resize(bytes.size() / 2);
  Write("cut.bin", std::string(bytes.begin(), bytes.end()));
  for (const char* command : {"list", "verify"}) {
    EXPECT_EQ(Run({command, Path("cut.bin")}), kExitFailure) << command;
    EXPECT_THAT(err_.str(), HasSubstr("is refused: it is not a well-formed database buffer"));
  }
  EXPECT_EQ(Run({"extract", Path("cut.bin"), "--feature", "a"}), kExitFailure);
  EXPECT_EQ(Run({"list", Path("missing.bin")}), kExitFailure);
  EXPECT_THAT(err_.str(), HasSubstr("missing.bin does not exist"));
}

TEST_F(DatabaseToolTest, UsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // -o and --output are one option, so giving both counts as giving it twice. These errors must be
  // found before any file is opened: a case that got as far as a missing file would end with
  // kExitFailure instead of kExitUsage.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"list"}, "list takes 1 argument"},
      {{"list", "a", "b"}, "list takes 1 argument"},
      {{"list", "a", "-o", "x"}, "list takes no --output"},
      {{"verify", "a", "--blob", "x"}, "verify takes no --feature or --blob"},
      {{"build", "m.json"}, "build needs --output"},
      {{"build", "m.json", "-o"}, "-o needs a value"},
      {{"build", "m.json", "-o", "a", "--output", "b"}, "--output is given twice"},
      {{"extract", "f"}, "extract needs one of --feature or --blob"},
      {{"extract", "f", "--feature", "a", "--blob", "b"}, "extract needs one of"},
      {{"list", "--verbose", "f"}, "unknown option --verbose"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), kExitUsage) << testing::PrintToString(c.arguments);
    EXPECT_THAT(err_.str(), HasSubstr(c.error)) << testing::PrintToString(c.arguments);
    EXPECT_THAT(err_.str(), HasSubstr("Try 'varkon_db --help'."));
  }
}

TEST_F(DatabaseToolTest, HelpNamesEveryCommand) {
  // The first element spells out its type because the loop needs one to deduce for the braced
  // list; the other two convert to it. "build -h" lacks a manifest and --output, yet help wins
  // over those usage errors.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--help"}, {"help"}, {"build", "-h"}}) {
    ASSERT_EQ(Run(arguments), kExitSuccess);
    for (const char* text :
         {"build MANIFEST -o FILE", "list FILE", "extract FILE", "verify FILE", "Exit status"}) {
      EXPECT_THAT(out_.str(), HasSubstr(text));
    }
  }
}

}  // namespace
}  // namespace varkon::tools
