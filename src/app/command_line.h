#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zuxa {

// A verb that runs without the window: `zuxa <name> [args...]`. It returns the process's exit
// status (2 for a bad argument, by convention of command-line tools).
struct CommandLineVerb {
    std::string name;
    std::string summary;  // one line for `zuxa --help`
    std::function<int(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)>
        run;
};

// The verbs this program knows.
std::vector<CommandLineVerb> command_line_verbs();

// Runs the verb or option the arguments name. Returns nothing when they name none (no arguments
// at all, or only a leading --working-directory DIR), so that the program starts its window.
std::optional<int> run_command_line(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err);

}  // namespace zuxa
