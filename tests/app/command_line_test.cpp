/*
 * Checks how chooseMode turns an argument list and a working folder into a mode request, or into
 * no request when the list holds no complete option. Most tests go through a helper that puts a
 * program path in front of the arguments, as a real command line has; the last passes its list
 * bare.
 */
#include <gtest/gtest.h>

#include "velmora/app/command_line.h"

using namespace velmora;
using Args = std::vector<std::string>;

namespace {

// Relative values are expected joined to this folder without being normalised: "../in.png" gives
// "/work/here/../in.png", while "/abs/out" stays as it is.
const std::filesystem::path cwd = "/work/here";

std::optional<ModeRequest> choose(Args args) {
    args.insert(args.begin(), "/usr/bin/velmora");
    return chooseMode(args, cwd);
}

}  // namespace

TEST(CommandLine, WindowApplicationWhenNoOptionCounts) {
    EXPECT_EQ(choose({}), std::nullopt);
    EXPECT_EQ(choose({"--upscale-cli", "in.png"}), std::nullopt);  // one value of two
    EXPECT_EQ(choose({"--snapshot-dir"}), std::nullopt);
    EXPECT_EQ(choose({"--upscale-cli=in.png", "out.png"}), std::nullopt);  // no "=" form
    EXPECT_EQ(choose({"--Upscale-CLI", "a", "b"}), std::nullopt);          // case-sensitive
}

// When two options both have their values, their place on the line does not decide: --snapshot-dir
// wins over the --verify-walk before it. An option short of values is passed over, like the
// trailing --snapshot-dir of the first case, and of a repeated option the first counts. A value
// may itself look like an option.
TEST(CommandLine, TableOrderDecidesAndValuesAreTakenAsTheyStand) {
    struct Case {
        Args args;
        CommandLineMode mode;
        std::vector<std::filesystem::path> values;
    } cases[] = {
        {{"--upscale-cli", "in.png", "out.png", "--snapshot-dir"},
         CommandLineMode::upscaleCLI,
         {"/work/here/in.png", "/work/here/out.png"}},
        {{"--verify-walk", "a.jpg", "/tmp/walk", "--snapshot-dir", "shots"},
         CommandLineMode::snapshotDir,
         {"/work/here/shots"}},
        {{"--upscale-cli", "a", "b", "--upscale-cli", "c", "d"},
         CommandLineMode::upscaleCLI,
         {"/work/here/a", "/work/here/b"}},
        {{"--record-demo", "--snapshot-states"},
         CommandLineMode::recordDemo,
         {"/work/here/--snapshot-states"}},
        {{"--snapshot-states", "/abs/out"}, CommandLineMode::snapshotStates, {"/abs/out"}},
        {{"--verify-walk", "../in.png", "walk"},
         CommandLineMode::verifyWalk,
         {"/work/here/../in.png", "/work/here/walk"}},
    };
    for (const Case& c : cases) {
        const auto request = choose(c.args);
        ASSERT_TRUE(request.has_value()) << c.args[0];
        EXPECT_EQ(request->mode, c.mode) << c.args[0];
        EXPECT_EQ(request->values, c.values) << c.args[0];
    }
}

// The first --engine decides, so "fast" followed later by "studio" gives false. Case is ignored,
// and an unknown or absent name leaves the flag false.
TEST(CommandLine, EngineOptionAnywhereOnTheLine) {
    struct Case {
        Args args;
        bool studio;
    } cases[] = {
        {{"--upscale-cli", "a", "b", "--engine", "STUDIO"}, true},
        {{"--upscale-cli", "a", "b", "--engine", "Studio"}, true},
        {{"--engine", "studio", "--upscale-cli", "a", "b"}, true},
        {{"--upscale-cli", "a", "b", "--engine", "instant"}, false},
        {{"--upscale-cli", "a", "b", "--engine", "fast"}, false},
        {{"--upscale-cli", "a", "b", "--engine"}, false},
        {{"--upscale-cli", "a", "b"}, false},
        {{"--engine", "fast", "--upscale-cli", "a", "b", "--engine", "studio"}, false},
    };
    for (const Case& c : cases) {
        const auto request = choose(c.args);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->studio, c.studio) << ::testing::PrintToString(c.args);
    }
    // Only the upscaler reads it.
    EXPECT_FALSE(choose({"--snapshot-dir", "x", "--engine", "studio"})->studio);
}

// Here the option sits at index 0 and must still be found, so the search may not skip the first
// element.
TEST(CommandLine, TheProgramPathTakesPartInTheSearch) {
    const auto request = chooseMode({"--snapshot-dir", "x"}, cwd);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->values, std::vector<std::filesystem::path>{"/work/here/x"});
}
