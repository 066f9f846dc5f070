/*
 * Tests the database from two sides: buffers handed straight to FromBuffer, and files that Load
 * has to find on disk. Good buffers come from BuildDatabaseBuffer; bad ones are made by damaging
 * such a buffer or by leaving fields out with the raw FlatBuffers builders. Refusals are checked
 * by their reason as well as by the null result, which shows the check that caught them. The
 * search tests work in a temporary directory of their own and read the captured log to see what
 * Load reported.
 */
#include "database/database.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/database_generated.h"
#include "database/database_writer.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A refusal is recorded as a failure with its reason but does not stop the test, so callers that
// go on to use the result assert that it is not null.
std::unique_ptr<Database> FromBufferOrDie(std::vector<uint8_t> buffer) {
  std::string error;
  std::unique_ptr<Database> database = Database::FromBuffer(std::move(buffer), &error);
  EXPECT_NE(database, nullptr) << error;
  return database;
}

// Takes the text's bytes without a terminating NUL, so a blob's count equals the text's length.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DatabaseTest, FeaturesByNameInByteOrder) {
  // The entries are given out of order, so the sorted list below cannot simply be the order of the
  // file.
  auto database = FromBufferOrDie(BuildDatabaseBuffer(
      {{"b", R"({"tag": "b"})", 7}, {"a", R"({"tag": "a"})", 3}, {"nine", "{}", 9}}, {}));
  ASSERT_NE(database, nullptr);
  EXPECT_THAT(database->ListFeatureNames(), ElementsAre("a", "b", "nine"));

  uint64_t length = 0;
  uint32_t fid = 0;
  const char* config = database->FindFeatureConfig("b", &length, &fid);
  ASSERT_NE(config, nullptr);
  EXPECT_STREQ(config, R"({"tag": "b"})");
  // The text {"tag": "b"} has 12 characters; the terminating NUL is not counted.
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(fid, 7u);

  // Values that no entry holds show that a failed lookup writes to neither output.
  fid = 99;
  length = 99;
  EXPECT_EQ(database->FindFeatureConfig("c", &length, &fid), nullptr);
  EXPECT_EQ(fid, 99u);
  EXPECT_EQ(length, 99u);
  // A prefix of a name is another name.
  EXPECT_EQ(database->FindFeatureConfig("ni", nullptr, nullptr), nullptr);

  // fid 0 is a fid like the others.
  auto zero = FromBufferOrDie(BuildDatabaseBuffer({{"zero", "{}", 0}}, {}));
  ASSERT_NE(zero, nullptr);
  fid = 99;
  ASSERT_NE(zero->FindFeatureConfig("zero", nullptr, &fid), nullptr);
  EXPECT_EQ(fid, 0u);

  ASSERT_NE(database->FindFeatureConfig("nine", nullptr, &fid), nullptr);
  EXPECT_EQ(fid, 9u);
  // Both outputs may be left out on a successful lookup too.
  EXPECT_NE(database->FindFeatureConfig("a", nullptr, nullptr), nullptr);
}

// What the tool refuses to write, the reader refuses as it refuses a corrupt file: a later
// entry must not shadow an earlier one, nor two features share one fid.
TEST(DatabaseTest, EntriesBreakingTheToolsRulesAreRefused) {
  // The writer builds these buffers without complaint, so the refusal comes from the reader. In
  // the duplicate cases the reason names position 1, the later entry, as the one at fault.
  const struct {
    std::vector<DatabaseFeatureEntry> features;
    std::vector<DatabaseBlobEntry> blobs;
    const char* reason;
  } cases[] = {
      {{{"f", "first", 1}, {"f", "second", 2}}, {}, "feature 1 (f): the name is already taken"},
      {{{"f", "{}", 1}, {"g", "{}", 1}}, {}, "feature 1 (g): fid 1 is already taken by f"},
      {{{"f", "{}", 0}, {"g", "{}", 0}}, {}, "feature 1 (g): fid 0 is already taken by f"},
      {{{"", "{}", 1}}, {}, "feature 0 has an empty name"},
      {{{"a,b", "{}", 1}}, {}, "feature 0 (a,b): a feature name must not hold \",\""},
      {{}, {{"x", Bytes("one")}, {"x", Bytes("two!")}}, "blob 1 (x): the name is already taken"},
      {{}, {{"ssr://x", Bytes("one")}}, "blob 0 (ssr://x): a blob name must not begin with"},
      {{}, {{"", Bytes("one")}}, "blob 0 has an empty name"},
  };
  for (const auto& c : cases) {
    std::string error;
    // An expectation and not an assertion, so one failing case does not hide those after it.
    EXPECT_EQ(Database::FromBuffer(BuildDatabaseBuffer(c.features, c.blobs), &error), nullptr)
        << c.reason;
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
}

TEST(DatabaseTest, LinksResolveToBlobs) {
  // The third blob has no bytes, and its name holds a slash and a space. Together with x it shows
  // that a name is matched whole and not cut at the slash.
  auto database = FromBufferOrDie(
      BuildDatabaseBuffer({}, {{"u", Bytes("you")}, {"x", Bytes("ex")}, {"x/y z", {}}}));
  ASSERT_NE(database, nullptr);
  struct Case {
    std::string link;
    const char* bytes;  // null: no blob
  };
  // Scheme and name must match byte for byte: upper case, a missing slash or a trailing space
  // finds nothing. The last link is built with its length, 9, so that it keeps the NUL inside; a
  // lookup that stopped at the NUL would wrongly find x.
  const Case cases[] = {
      {"ssr://x", "ex"},
      {"ssr://u", "you"},
      {"ssr://", nullptr},
      {"ssr://x/y z", ""},
      {"ssr:/x", nullptr},
      {"SSR://x", nullptr},
      {"ssr:/", nullptr},
      {"x", nullptr},
      {"ssr://X", nullptr},
      {"ssr://x ", nullptr},
      {"", nullptr},
      {std::string("ssr://x\0y", 9), nullptr},
  };
  for (const Case& c : cases) {
    // The count starts at a value no blob has, so a write on a failed lookup would show.
    uint64_t count = 12345;
    const uint8_t* data = database->ResolveResourceUrl(c.link, &count);
    if (c.bytes == nullptr) {
      EXPECT_EQ(data, nullptr) << c.link;
      EXPECT_EQ(count, 12345u) << c.link;
    } else {
      // The empty blob must pass this as well: its pointer is what tells it from a link that names
      // nothing.
      ASSERT_NE(data, nullptr) << c.link;
      // Building the string from pointer and count checks both at once, without relying on a NUL
      // after the bytes.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), count), c.bytes) << c.link;
    }
  }
  EXPECT_NE(database->ResolveResourceUrl("ssr://x", nullptr), nullptr);
}

TEST(DatabaseTest, EmptyDatabaseFindsNothing) {
  // Its root is null, so these calls work only because the empty indexes end each lookup before
  // the root is touched.
  const Database empty;
  EXPECT_EQ(empty.FindFeatureConfig("a", nullptr, nullptr), nullptr);
  EXPECT_THAT(empty.ListFeatureNames(), IsEmpty());
  EXPECT_EQ(empty.ResolveResourceUrl("ssr://", nullptr), nullptr);
  // A buffer without entries is still well formed: it is accepted, where a buffer of no bytes is
  // refused.
  auto no_lists = FromBufferOrDie(BuildDatabaseBuffer({}, {}));
  ASSERT_NE(no_lists, nullptr);
  EXPECT_THAT(no_lists->ListFeatureNames(), IsEmpty());
}

// Buffers the writer cannot make: entries without their required fields.
std::vector<uint8_t> BufferWithFeature(bool name, bool config) {
  // FlatBuffers does not allow a string to be created while a table is being built, so both
  // strings are made first. A flag decides only whether the table refers to its string; an unused
  // one stays in the buffer unreferenced.
  flatbuffers::FlatBufferBuilder builder;
  auto name_offset = builder.CreateString("f");
  auto config_offset = builder.CreateString("{}");
  database::DatabaseFeatureBuilder feature(builder);
  if (name) feature.add_name(name_offset);
  if (config) feature.add_config(config_offset);
  feature.add_fid(4);
  std::vector<flatbuffers::Offset<database::DatabaseFeature>> features{feature.Finish()};
  // The 0 leaves the blob list out, so the reader also meets a root that lacks one of its lists.
  builder.Finish(database::CreateDatabaseFile(builder, 0, builder.CreateVector(features)));
  // The bytes are copied out because the builder frees its memory on return.
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// The counterpart for blobs; here the feature list is the one left out.
std::vector<uint8_t> BufferWithBlob(bool name, bool data) {
  flatbuffers::FlatBufferBuilder builder;
  auto name_offset = builder.CreateString("b");
  auto data_offset = builder.CreateVector(std::vector<uint8_t>{1, 2});
  database::DatabaseBlobBuilder blob(builder);
  if (name) blob.add_name(name_offset);
  if (data) blob.add_data(data_offset);
  std::vector<flatbuffers::Offset<database::DatabaseBlob>> blobs{blob.Finish()};
  builder.Finish(database::CreateDatabaseFile(builder, builder.CreateVector(blobs)));
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// The starting point for the damaged buffers below. Each call builds a new one, so a change made
// for one case does not reach another.
std::vector<uint8_t> Valid() {
  return BuildDatabaseBuffer({{"feature", R"({"tag": "t"})", 5}}, {{"blob", Bytes("abcdef")}});
}

// Keep must not exceed the size of the valid buffer, or resize would append zeros instead of
// cutting.
std::vector<uint8_t> Truncated(size_t keep) {
  std::vector<uint8_t> bytes = Valid();
  bytes.resize(keep);
  return bytes;
}

// The root offset points behind the buffer.
std::vector<uint8_t> RootOutside() {
  // A buffer starts with its root offset, low byte first. These two bytes make its low half
  // 0xFFF0, or 65520, far more than this small buffer holds.
  std::vector<uint8_t> bytes = Valid();
  bytes[0] = 0xF0;
  bytes[1] = 0xFF;
  return bytes;
}

// A string length that runs past the end of the buffer.
std::vector<uint8_t> StringRunsOut() {
  // The length is stored low byte first in the four bytes before the text, so the byte two before
  // it counts in units of 65536. Setting it to 0x7F turns the length 12 into 0x7F000C, or 8323084.
  std::vector<uint8_t> bytes = Valid();
  const std::string config = R"({"tag": "t"})";
  auto at = std::search(bytes.begin(), bytes.end(), config.begin(), config.end());
  EXPECT_NE(at, bytes.end());
  // The 32-bit length stands right before the text.
  *(at - 2) = 0x7F;
  return bytes;
}

// The configuration text loses its terminating NUL.
std::vector<uint8_t> UnterminatedText() {
  std::vector<uint8_t> bytes = Valid();
  const std::string config = R"({"tag": "t"})";
  // The text is 12 bytes long, so the byte at offset 12 from its start is the NUL. The length
  // stays right, which leaves the missing terminator as the only fault.
  auto at = std::search(bytes.begin(), bytes.end(), config.begin(), config.end());
  EXPECT_NE(at, bytes.end());
  *(at + static_cast<std::ptrdiff_t>(config.size())) = 'x';
  return bytes;
}

// One buffer that must be refused. The maker is a plain function pointer, which both the functions
// above and lambdas without captures convert to, and it runs inside the test. The name becomes
// part of the test's name, so it must be unique and hold only letters, digits or underscores.
struct HostileCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  const char* reason;
};

class HostileBufferTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileBufferTest, RefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(Database::FromBuffer(GetParam().make(), &error), nullptr);
  // The reason is matched in part, so a case need not spell out the whole message.
  EXPECT_THAT(error, HasSubstr(GetParam().reason));
}

// The cases follow FromBuffer's order of checks: first size, then the verifier, then required
// fields. A new case should give the reason of the check it aims at, since an earlier check may
// refuse the buffer first.
INSTANTIATE_TEST_SUITE_P(
    Buffers, HostileBufferTest,
    ::testing::Values(
        HostileCase{"Empty", [] { return std::vector<uint8_t>{}; }, "0 bytes are too few"},
        HostileCase{"ThreeBytes",
                    [] {
                      // Three bytes are below the minimum of 8. The next case has exactly 8, so it
                      // passes the size check and is left to the verifier.
                      return std::vector<uint8_t>{1, 0, 0};
                    },
                    "too few"},
        HostileCase{"RootOnly", [] { return std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}; },
                    "not a well-formed"},
        HostileCase{"Text", [] { return Bytes("{\"tag\": \"not a database\"}"); },
                    "not a well-formed"},
        HostileCase{"TruncatedToHalf", [] { return Truncated(Valid().size() / 2); },
                    "not a well-formed"},
        HostileCase{"TruncatedIntoTheLastText", [] { return Truncated(Valid().size() - 4); },
                    "not a well-formed"},
        HostileCase{"RootOutside", RootOutside, "not a well-formed"},
        HostileCase{"StringRunsOut", StringRunsOut, "not a well-formed"},
        HostileCase{"UnterminatedText", UnterminatedText, "not a well-formed"},
        HostileCase{"FeatureWithoutName", [] { return BufferWithFeature(false, true); },
                    "feature 0 has no name"},
        HostileCase{"FeatureWithoutConfig", [] { return BufferWithFeature(true, false); },
                    "feature 0 (f) has no config"},
        HostileCase{"BlobWithoutName", [] { return BufferWithBlob(false, true); },
                    "blob 0 has no name"},
        HostileCase{"BlobWithoutData", [] { return BufferWithBlob(true, false); },
                    "blob 0 (b) has no data"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// With both fields present the same builders give accepted buffers, so the refusals above are due
// to the missing field and not to the way the buffers are made.
TEST(DatabaseTest, CompleteEntriesPassTheChecks) {
  EXPECT_NE(FromBufferOrDie(BufferWithFeature(true, true)), nullptr);
  EXPECT_NE(FromBufferOrDie(BufferWithBlob(true, true)), nullptr);
}

// Directories of one test, removed with it.
class DatabaseSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and
    // root_ is set only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varkon_database_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Load reports the directory of the file at info level, and FirstDirectoryWins expects to see
    // that line.
    SetLogLevel(kLogInfo);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Directory(const std::string& name) {
    const std::filesystem::path path = root_ / name;
    std::filesystem::create_directories(path);
    return path.string();
  }
  // The stream closes on return, so the bytes are in the file before a test calls Load.
  void Write(const std::string& directory, const std::vector<uint8_t>& bytes) {
    std::ofstream file(std::filesystem::path(directory) / kDatabaseFileName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // The text only marks which file was loaded. It need not be JSON, since the database does not
  // parse configurations.
  static std::vector<uint8_t> WithFeature(const std::string& config) {
    return BuildDatabaseBuffer({{"f", config, 1}}, {});
  }
  // Gives a text that no test writes when the feature is absent, so an empty database can be told
  // from each of the files.
  static std::string ConfigOf(const Database& database) {
    const char* config = database.FindFeatureConfig("f", nullptr, nullptr);
    return config == nullptr ? "<none>" : config;
  }
  std::vector<std::string> Errors() const { return capture_.Matching("[error]"); }

  std::filesystem::path root_;
  testing::LogCapture capture_;
};

TEST_F(DatabaseSearchTest, FirstDirectoryWins) {
  const std::string library = Directory("library");
  const std::string system = Directory("system");
  Write(library, WithFeature("library"));
  Write(system, WithFeature("system"));
  EXPECT_EQ(ConfigOf(*Database::Load({library, system})), "library");
  // This has to stand before the second Load, which logs a line of its own and would make the list
  // longer than one.
  EXPECT_THAT(capture_.Matching("Database file is under"),
              ElementsAre("[varkon][info] Database file is under " + library));
  // A directory without the file is passed over silently; the check for errors below covers this
  // search as well.
  EXPECT_EQ(ConfigOf(*Database::Load({Directory("none"), system})), "system");
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(DatabaseSearchTest, NoFileLogsNotFound) {
  const std::unique_ptr<Database> database = Database::Load({Directory("a"), Directory("b")});
  EXPECT_THAT(database->ListFeatureNames(), IsEmpty());
  EXPECT_THAT(Errors(),
              ElementsAre("[varkon][error] database file mordasc_data.bin is not found!"));
}

TEST_F(DatabaseSearchTest, OnlyRegularFilesAreRead) {
  // The unsuitable entries come first in the search, so Load must get past both of them to reach
  // the file.
  const std::string with_directory = Directory("with_directory");
  std::filesystem::create_directory(std::filesystem::path(with_directory) / kDatabaseFileName);
  const std::string with_fifo = Directory("with_fifo");
  ASSERT_EQ(mkfifo((std::filesystem::path(with_fifo) / kDatabaseFileName).c_str(), 0600), 0);
  const std::string with_file = Directory("with_file");
  Write(with_file, WithFeature("file"));
  // A FIFO nobody writes would block an open for ever; the search passes over it.
  EXPECT_EQ(ConfigOf(*Database::Load({with_directory, with_fifo, with_file})), "file");
}

TEST_F(DatabaseSearchTest, EmptyDirectoryIsNotTheWorkingDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  const std::string here = Directory("here");
  Write(here, WithFeature("working directory"));
  // A database is put in the working directory so that searching it by mistake would give its text
  // instead of nothing.
  std::filesystem::current_path(here);
  const std::unique_ptr<Database> database = Database::Load({""});
  // The working directory belongs to the whole process, so it is restored before anything is
  // checked.
  std::filesystem::current_path(previous);
  EXPECT_EQ(ConfigOf(*database), "<none>");
}

TEST_F(DatabaseSearchTest, RefusedFileLeavesTheDatabaseEmptyWithOneErrorLine) {
  const std::string library = Directory("library");
  const std::string system = Directory("system");
  // Cutting the last 4 bytes leaves enough to pass the size check, so the refusal comes from the
  // verifier, as the expected line says.
  Write(library, Truncated(Valid().size() - 4));
  Write(system, WithFeature("system"));
  const std::unique_ptr<Database> database = Database::Load({library, system});
  // The file that was found is the database, refused or not.
  EXPECT_EQ(ConfigOf(*database), "<none>");
  const std::string path = (std::filesystem::path(library) / kDatabaseFileName).string();
  // The exact list also shows that the refusal is not followed by a second line saying that no
  // file was found.
  EXPECT_THAT(Errors(), ElementsAre("[varkon][error] database file " + path +
                                    " is refused: it is not a well-formed database buffer"));
}

}  // namespace
}  // namespace varkon
