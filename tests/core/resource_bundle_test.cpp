/*
 * Checks the search for the resource folder: candidates are tried in order, the first that holds a
 * directory of the bundle's name wins, and the variant that must succeed ends the process when
 * none does.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "velmora/core/resource_bundle.h"

using namespace velmora;
using velmora::testing::TempDir;

TEST(ResourceBundle, FirstCandidateHoldingTheBundleWins) {
    TempDir a, b, c;
    std::filesystem::create_directory(b / resourceBundleName);
    std::filesystem::create_directory(c / resourceBundleName);
    EXPECT_EQ(findResourceBundle({a.path(), b.path(), c.path()}), b / resourceBundleName);
    EXPECT_EQ(findResourceBundle({a.path()}), std::nullopt);
}

TEST(ResourceBundle, TheBuildTreeBundleIsFoundBesideTheExecutables) {
    const auto candidates = resourceBundleCandidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_TRUE(std::filesystem::is_directory(resourceBundle()));
    EXPECT_EQ(resourceBundle().filename(), resourceBundleName);
}

TEST(ResourceBundleDeathTest, MissingBundleEndsTheProcess) {
    TempDir empty;
    // The call runs in a child process, so its death leaves the test run alive; the text is
    // matched against what the child wrote to stderr.
    EXPECT_DEATH(resourceBundleOrDie({empty.path()}),
                 "unable to find bundle named Velmora_Velmora");
}
