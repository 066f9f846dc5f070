/*
 * Checks which texts count as resource links, that the module directory is a real one ending in a
 * separator, and that it is searched before "/etc/camera".
 */
#include "database/feature_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "database/module_directory.h"
#include "platform/dl/module_path.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;

TEST(ResourceUrlTest, OnlyTheLowerCaseSchemeIsALink) {
  struct Case {
    std::string_view text;
    bool link;
  };
  // The bare scheme already counts as a link, though no name follows it; a missing slash, capitals
  // or a leading space do not.
  const Case cases[] = {{"ssr://", true},   {"ssr://name", true}, {"ssr:/", false},
                        {"SSR://x", false}, {"ssr:\\\\x", false}, {"", false},
                        {" ssr://x", false}};
  for (const Case& c : cases) EXPECT_EQ(IsResourceUrl(c.text), c.link) << c.text;
}

TEST(ModuleDirectoryTest, IsTheDirectoryOfTheFileHoldingTheReader) {
  const std::string directory = GetModuleDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  // Compares the directories themselves, not their spelling, so two different paths to one place
  // pass.
  EXPECT_TRUE(std::filesystem::equivalent(
      directory, platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&GetModuleDirectory))));
}

TEST(FeatureDatabaseTest, SearchesTheLibraryDirectoryThenEtcCamera) {
  EXPECT_THAT(DatabaseSearchList(), ElementsAre(GetModuleDirectory(), "/etc/camera"));
}

}  // namespace
}  // namespace varkon
