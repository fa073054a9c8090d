// The entry points of the command-line modes and of the window application.
#pragma once

#include <filesystem>

namespace velmora {

int runSnapshotDir(const std::filesystem::path& folder);
int runSnapshotStates(const std::filesystem::path& folder);
int runRecordDemo(const std::filesystem::path& folder);
int runUpscaleCLI(const std::filesystem::path& input, const std::filesystem::path& output,
                  bool studio);
int runVerifyWalk(const std::filesystem::path& input, const std::filesystem::path& folder);
int runWindowApplication(int argc, char** argv);

}  // namespace velmora
