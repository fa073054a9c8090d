/*
 * These tests build weights folders from small filler files and check which folder the lookup
 * picks. A folder is laid out either plainly, as in the own cache, or as a hub snapshot of links
 * into a blobs folder. The first two tests pass the folders in directly, while the last one steers
 * the lookup through environment variables, which are shared by the whole process.
 */
#include "velmora/core/engines/studio/studio_weights.h"

#include "vantremo/hub.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Opening the stream truncates an existing file, so a size of 0 empties a weight file that was
// written before.
void writeFile(const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'w');
}

// Eight bytes per file are enough, as the presence check accepts this filler and the tests never
// load it.
void writeWeights(const fs::path& folder) {
    for (const std::string& name : vantremo::HFHub::seedvr2Files) writeFile(folder / name, 8);
}

// A hub snapshot whose files are links into the blobs folder, as the hub's tools lay it out.
void writeLinkedSnapshot(const fs::path& repo, const std::string& revision) {
    int n = 0;
    for (const std::string& name : vantremo::HFHub::seedvr2Files) {
        // Revision plus counter gives every link its own blob, such as "aaa0", so deleting one
        // blob breaks a single file of a single snapshot.
        const fs::path blob = repo / "blobs" / (revision + std::to_string(n++));
        writeFile(blob, 8);
        fs::create_directories(repo / "snapshots" / revision);
        // A relative link is resolved from the folder that holds it, so the target is computed
        // from the snapshot folder, giving for example ../../blobs/bbb0.
        fs::create_symlink(fs::relative(blob, repo / "snapshots" / revision),
                           repo / "snapshots" / revision / name);
    }
}

TEST(StudioWeights, OwnCacheFolderComesFirstThenCompleteHubSnapshots) {
    TempDir temp;
    const fs::path own = temp / "own";
    const fs::path repo = temp / "hub" / "models--x";
    const fs::path snapshots = repo / "snapshots";

    EXPECT_EQ(localWeightsDirectory(own, snapshots), std::nullopt);  // nothing exists

    writeLinkedSnapshot(repo, "bbb");
    EXPECT_EQ(localWeightsDirectory(own, snapshots), snapshots / "bbb");

    // The snapshot stays in place, so this result shows precedence and not just the only folder
    // left.
    writeWeights(own);
    EXPECT_EQ(localWeightsDirectory(own, snapshots), own);
    EXPECT_EQ(localWeightsDirectory(std::nullopt, snapshots), snapshots / "bbb");
    EXPECT_EQ(localWeightsDirectory(own, std::nullopt), own);
}

TEST(StudioWeights, IncompleteFoldersDoNotCount) {
    TempDir temp;
    const fs::path repo = temp / "models--x";
    writeLinkedSnapshot(repo, "aaa");
    writeLinkedSnapshot(repo, "ccc");
    const fs::path snapshots = repo / "snapshots";

    // A dangling link (its blob gone) makes snapshot aaa incomplete; ccc is found instead.
    fs::remove(fs::canonical(snapshots / "aaa" / "vae.safetensors"));
    // The link itself still exists, so the check has to follow it to its target to notice the
    // loss.
    EXPECT_FALSE(weightFilePresent("vae.safetensors", snapshots / "aaa"));
    EXPECT_EQ(localWeightsDirectory(std::nullopt, snapshots), snapshots / "ccc");

    struct Case {
        const char* what;
        void (*spoil)(const fs::path&);
    };
    const Case cases[] = {
        {"a missing file", [](const fs::path& f) { fs::remove(f / "config.json"); }},
        {"an empty file", [](const fs::path& f) { writeFile(f / "pos_emb.safetensors", 0); }},
        {"a folder in place of a file",
         [](const fs::path& f) {
             // The file has to go first, because a folder cannot be created under a name already
             // taken.
             fs::remove(f / "transformer.safetensors");
             fs::create_directory(f / "transformer.safetensors");
         }},
    };
    for (const Case& c : cases) {
        TempDir own;
        writeWeights(own.path());
        // Proving the folder complete beforehand ties the failure below to the spoiling step
        // alone.
        ASSERT_TRUE(weightsComplete(own.path()));
        c.spoil(own.path());
        EXPECT_FALSE(weightsComplete(own.path())) << c.what;
        EXPECT_EQ(localWeightsDirectory(own.path(), std::nullopt), std::nullopt) << c.what;
    }
}

TEST(StudioWeights, InstalledFollowsTheUsersCacheFolders) {
    TempDir temp;
    ::setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);
    ::setenv("HF_HUB_CACHE", (temp / "hub").c_str(), 1);
    EXPECT_FALSE(studioWeightsInstalled());

    writeLinkedSnapshot(temp / "hub" / "models--mlx-community--SeedVR2-3B-mlx-int8", "main1");
    EXPECT_TRUE(studioWeightsInstalled());
    // With the hub folder gone, only the own cache folder can satisfy the next lookup.
    fs::remove_all(temp / "hub");

    writeWeights(temp / "cache" / "vantremo" / "mlx-community--SeedVR2-3B-mlx-int8");
    EXPECT_EQ(localWeightsDirectory(),
              temp / "cache" / "vantremo" / "mlx-community--SeedVR2-3B-mlx-int8");

    ::unsetenv("HF_HUB_CACHE");  // the hub cache then follows HF_HOME, else the cache folder
    ::setenv("HF_HOME", (temp / "hf").c_str(), 1);
    EXPECT_EQ(*hubSnapshotsFolder(),
              temp / "hf" / "hub" / "models--mlx-community--SeedVR2-3B-mlx-int8" / "snapshots");
    ::unsetenv("HF_HOME");
    // With both hub variables unset, the path falls back to huggingface/hub under XDG_CACHE_HOME,
    // which must therefore still be set here.
    EXPECT_EQ(*hubSnapshotsFolder(), temp / "cache" / "huggingface" / "hub" /
                                         "models--mlx-community--SeedVR2-3B-mlx-int8" /
                                         "snapshots");
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace velmora
