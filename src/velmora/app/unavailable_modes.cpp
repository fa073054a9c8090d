// Modes that this build does not have yet: each says so and fails.
#include "velmora/app/command_line.h"
#include "velmora/app/modes.h"

#include <cstdio>

namespace velmora {

namespace {

int unavailable(const char* what) {
    std::fprintf(stderr, "velmora: %s is not available in this build\n", what);
    return 1;
}

}  // namespace

int runSnapshotDir(const std::filesystem::path&) {
    return unavailable(optionName(CommandLineMode::snapshotDir));
}
int runSnapshotStates(const std::filesystem::path&) {
    return unavailable(optionName(CommandLineMode::snapshotStates));
}
int runRecordDemo(const std::filesystem::path&) {
    return unavailable(optionName(CommandLineMode::recordDemo));
}
int runVerifyWalk(const std::filesystem::path&, const std::filesystem::path&) {
    return unavailable(optionName(CommandLineMode::verifyWalk));
}

}  // namespace velmora
