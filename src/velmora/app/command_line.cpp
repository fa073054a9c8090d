/*
 * Turns the argument list into one run and ends the process with that run's result. A table scan
 * picks the mode and resolves its values into a request, and the dispatch hands these to the
 * matching entry point, or starts the window application when there is no request. The mode, its
 * value count and the dispatch's indexing must agree, so a new mode needs a table entry and a
 * case.
 */
#include "velmora/app/command_line.h"

#include "velmora/app/modes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace velmora {

namespace {

struct OptionEntry {
    CommandLineMode mode;
    const char* name;
    // Arguments after the option that belong to it. The dispatch reads v[0] and v[1] unchecked and
    // relies on this count.
    std::size_t values;
};

// Order is priority: "--record-demo a --snapshot-dir b" selects snapshotDir, whose entry comes
// first.
constexpr OptionEntry optionTable[] = {
    {CommandLineMode::snapshotDir, "--snapshot-dir", 1},
    {CommandLineMode::snapshotStates, "--snapshot-states", 1},
    {CommandLineMode::recordDemo, "--record-demo", 1},
    {CommandLineMode::upscaleCLI, "--upscale-cli", 2},
    {CommandLineMode::verifyWalk, "--verify-walk", 2},
};

// Looks at the first "--engine" alone and ignores case, so "Studio" matches. A missing or
// different name gives false.
bool wantsStudio(const std::vector<std::string>& arguments) {
    const auto it = std::find(arguments.begin(), arguments.end(), "--engine");
    if (it == arguments.end() || it + 1 == arguments.end()) return false;
    std::string name = *(it + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return name == "studio";
}

}  // namespace

const char* optionName(CommandLineMode mode) {
    for (const OptionEntry& entry : optionTable)
        if (entry.mode == mode) return entry.name;
    return "";
}

std::optional<ModeRequest> chooseMode(const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory) {
    for (const OptionEntry& entry : optionTable) {
        const auto it = std::find(arguments.begin(), arguments.end(), entry.name);
        if (it == arguments.end()) continue;
        const std::size_t i = std::size_t(it - arguments.begin());
        // With 3 arguments, "--upscale-cli" at index 1 needs index 3, and 1 + 2 >= 3 skips it;
        // later entries can still match.
        if (i + entry.values >= arguments.size()) continue;  // values missing: as if absent
        ModeRequest request{entry.mode, {}, false};
        for (std::size_t k = 1; k <= entry.values; ++k) {
            const std::filesystem::path value(arguments[i + k]);
            request.values.push_back(value.is_absolute() ? value : workingDirectory / value);
        }
        if (entry.mode == CommandLineMode::upscaleCLI) request.studio = wantsStudio(arguments);
        return request;
    }
    return std::nullopt;
}

[[noreturn]] void runCommandLineMode(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    std::error_code error;
    // The error overload does not throw; on failure the path is empty and relative values stay
    // relative.
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    int status = 1;
    if (const auto request = chooseMode(arguments, cwd)) {
        const auto& v = request->values;
        switch (request->mode) {
            case CommandLineMode::snapshotDir:
                status = runSnapshotDir(v[0]);
                break;
            case CommandLineMode::snapshotStates:
                status = runSnapshotStates(v[0]);
                break;
            case CommandLineMode::recordDemo:
                status = runRecordDemo(v[0]);
                break;
            case CommandLineMode::upscaleCLI:
                status = runUpscaleCLI(v[0], v[1], request->studio);
                break;
            case CommandLineMode::verifyWalk:
                status = runVerifyWalk(v[0], v[1]);
                break;
        }
    } else {
        status = runWindowApplication(argc, argv);
    }
    // The engine thread may still hold the model: end without running static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit need not write out stdio buffers, hence the two flushes before it.
    std::_Exit(status);
}

}  // namespace velmora
