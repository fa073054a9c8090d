// Choosing the command-line mode (or the window application) from the argument list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class CommandLineMode { snapshotDir, snapshotStates, recordDemo, upscaleCLI, verifyWalk };

struct ModeRequest {
    CommandLineMode mode;
    std::vector<std::filesystem::path> values;  // absolute file locations, in argument order
    bool studio = false;                        // "--engine studio", read for the upscaler only

    bool operator==(const ModeRequest&) const = default;
};

// The option that enters a mode, as written on the command line.
const char* optionName(CommandLineMode mode);

// The first option of the table (in the table's order) that is present with all its values, or
// no value when the window application should start. Element 0 is the program's path and is
// searched like every other element; relative values are resolved against workingDirectory.
std::optional<ModeRequest> chooseMode(const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory);

// Runs the mode or the window application for this process's arguments; never returns.
[[noreturn]] void runCommandLineMode(int argc, char** argv);

}  // namespace velmora
