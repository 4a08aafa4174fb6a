/*
 * Builds the verb that turns the login start on or off or reports it. Missing dependencies are
 * filled in first, then captured by copy in the verb's run function, which checks the arguments
 * before it creates the autostart object. Results go to `out` and errors to `err`; the exit status
 * is 0 for success, 1 for a failed operation and 2 for wrong usage.
 */
#include "app/autostart_verb.h"

#include <ostream>
#include <stdexcept>

#include "app/database_location.h"
#include "platform/executable_path.h"

namespace zuxa {
namespace {

constexpr const char* USAGE =
    "Usage: zuxa autostart on|off|status\n"
    "\n"
    "  on       start Zuxa when you log in\n"
    "  off      no longer start Zuxa when you log in\n"
    "  status   tell whether Zuxa starts when you log in\n";

}  // namespace

CommandLineVerb autostart_verb(AutostartVerbDeps deps) {
    if (!deps.executable) deps.executable = platform::current_executable_path;
    if (!deps.working_dir) {
        // Gives a folder only when the database was found in the working folder; any other origin,
        // or a runtime_error, gives an empty path, meaning no folder is set.
        deps.working_dir = []() -> std::filesystem::path {
            try {
                const DatabaseLocation database = find_process_database();
                if (database.origin == DatabaseLocation::Origin::working_folder)
                    return database.path.parent_path();
            } catch (const std::runtime_error&) {
                // No home folder: the session's own start folder serves as well.
            }
            return {};
        };
    }
    CommandLineVerb verb;
    verb.name = "autostart";
    verb.summary = "on|off|status: start Zuxa when you log in";
    verb.run = [deps](const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err) -> int {
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            out << USAGE;
            return 0;
        }
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off" && args[0] != "status")) {
            err << USAGE;
            return 2;
        }
        // Created after the argument checks, so help and usage errors never reach the platform's
        // autostart code.
        const auto autostart = deps.create_autostart();
        if (args[0] == "status") {
            out << (autostart->enabled() ? "on" : "off") << " (" << autostart->location() << ")\n";
            return 0;
        }
        if (args[0] == "off") {
            // Asked before disable(), since afterwards the old state could no longer be told.
            // Turning off what was not on is still a success, with its own message.
            const bool was_on = autostart->enabled();
            if (const std::string error = autostart->disable(); !error.empty()) {
                err << "zuxa: " << error << "\n";
                return 1;
            }
            out << (was_on ? "Zuxa will no longer start when you log in.\n"
                           : "Zuxa was not set to start when you log in.\n");
            return 0;
        }
        const auto executable = deps.executable();
        const auto working_dir = deps.working_dir();
        // Stops before enable(), so no login start is written without a program to run.
        if (executable.empty()) {
            err << "zuxa: cannot tell where this program is\n";
            return 1;
        }
        // An empty string from enable() means success; other text is the error to show.
        if (const std::string error = autostart->enable(executable, working_dir); !error.empty()) {
            err << "zuxa: " << error << "\n";
            return 1;
        }
        out << "Zuxa will start when you log in";
        if (!working_dir.empty())
            out << ", in " << working_dir.string() << ", whose zuxa.db it keeps using";
        out << " (" << autostart->location() << ").\n";
        return 0;
    };
    return verb;
}

}  // namespace zuxa
