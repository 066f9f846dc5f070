/*
 * Checks ParseManifest on texts written in the tests: two accepted manifests and a table of
 * refused ones. Accepted texts are compared by their entries. For refused ones a part of the
 * message is compared, and a Manifest filled beforehand shows that the result was not touched.
 * Paths are plain strings here, since parsing opens none of them.
 */
#include "tools/database/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varkon::tools {
namespace {

using ::testing::HasSubstr;

TEST(ManifestTest, ReadsFeaturesAndBlobsInOrder) {
  Manifest manifest;
  std::string error;
  // The second feature lists its keys in another order, which must not matter. 4294967295 is the
  // largest fid that fits in 32 bits, and b before a shows that entries keep the order of the
  // text.
  ASSERT_TRUE(ParseManifest(R"({
    // comments and trailing commas, as in graph configurations
    "features": [
      {"name": "b", "fid": 4294967295, "config": "b.json"},
      {"config": "sub/a.json", "fid": 1, "name": "a"},
    ],
    "blobs": [{"name": "frames", "file": "frames.raw"}],
  })",
                            &manifest, &error))
      << error;
  ASSERT_EQ(manifest.features.size(), 2u);
  EXPECT_EQ(manifest.features[0].name, "b");
  EXPECT_EQ(manifest.features[0].fid, 4294967295u);
  EXPECT_EQ(manifest.features[1].config, "sub/a.json");
  ASSERT_EQ(manifest.blobs.size(), 1u);
  EXPECT_EQ(manifest.blobs[0].file, "frames.raw");
}

TEST(ManifestTest, EmptyManifestHasNoEntries) {
  Manifest manifest;
  std::string error;
  // Both arrays are optional, so an empty object is a valid manifest.
  ASSERT_TRUE(ParseManifest("{}", &manifest, &error)) << error;
  EXPECT_TRUE(manifest.features.empty());
  EXPECT_TRUE(manifest.blobs.empty());
}

struct BadManifest {
  const char* text;
  const char* error;
};

class BadManifestTest : public ::testing::TestWithParam<BadManifest> {};

TEST_P(BadManifestTest, IsRefusedWithWhatIsWrong) {
  Manifest manifest;
  // Without this entry, a result overwritten with an empty one would look the same as an untouched
  // one.
  manifest.blobs.push_back({"kept", "kept"});
  std::string error;
  EXPECT_FALSE(ParseManifest(GetParam().text, &manifest, &error));
  EXPECT_THAT(error, HasSubstr(GetParam().error));
  // A refused manifest leaves the result as it was.
  ASSERT_EQ(manifest.blobs.size(), 1u);
}

// No name generator is given, so the cases are numbered and one added in the middle renumbers
// those after it. For fid, -1 and 4294967296 lie one step outside the range on either side, while
// 2.0 and "2" hold a fitting value in the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadManifestTest,
    ::testing::Values(
        BadManifest{"", "not valid JSON"}, BadManifest{"{\"features\": [", "not valid JSON"},
        BadManifest{"[]", "must be a JSON object"},
        BadManifest{R"({"feature": []})", "unknown key \"feature\""},
        BadManifest{R"({"features": {}})", "\"features\" must be an array"},
        BadManifest{R"({"blobs": [1]})", "blobs entry 0 must be an object"},
        BadManifest{R"({"features": [{"name": "a", "fid": 1}]})",
                    "features entry 0 has no \"config\""},
        BadManifest{R"({"features": [{"name": "a", "config": "a.json"}]})",
                    "features entry 0 has no \"fid\""},
        BadManifest{R"({"features": [{"name": 3, "fid": 1, "config": "a.json"}]})",
                    "\"name\" must be a string"},
        BadManifest{R"({"features": [{"name": "a", "fid": -1, "config": "a"}]})",
                    "\"fid\" must be an integer"},
        BadManifest{R"({"features": [{"name": "a", "fid": 4294967296, "config": "a"}]})",
                    "\"fid\" must be an integer"},
        BadManifest{R"({"features": [{"name": "a", "fid": 2.0, "config": "a"}]})",
                    "\"fid\" must be an integer"},
        BadManifest{R"({"features": [{"name": "a", "fid": "2", "config": "a"}]})",
                    "\"fid\" must be an integer"},
        BadManifest{R"({"features": [{"name": "a", "fid": 2, "config": "a", "x": 1}]})",
                    "features entry 0 has the unknown key \"x\""},
        BadManifest{R"({"blobs": [{"name": "a", "file": "a"}, {"name": "b"}]})",
                    "blobs entry 1 has no \"file\""},
        BadManifest{R"({"blobs": [{"name": "a", "file": ["a"]}]})", "\"file\" must be a string"}));

}  // namespace
}  // namespace varkon::tools
