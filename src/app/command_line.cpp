/*
 * Decides from the arguments whether the program does a command-line job or opens its window.
 * Options are tested first, then the hidden key-reading verb, then the list from
 * command_line_verbs(), which the help text also prints. A number returned is the exit status; an
 * empty optional means carry on to the window.
 */
#include "app/command_line.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "app/autostart_verb.h"
#include "app/export_verb.h"
#include "app/forget_verb.h"
#include "app/keychain_child.h"
#include "app/remote_verbs.h"
#include "app/set_key_verb.h"
#include "shell/build_info.h"

namespace zuxa {
namespace {

constexpr const char* PROGRAM_VERSION = BUILD_VERSION;

void print_help(std::ostream& out) {
    out << "Usage: zuxa [COMMAND] [ARGS...]\n"
           "\n"
           "Without a command, starts the dictation companion's window.\n"
           "\n"
           "Commands:\n";
    // Printed from the same list that run_command_line searches, so a verb added there appears in
    // the help without a change here.
    for (const auto& verb : command_line_verbs()) {
        // Pads names to a 12-character column: "autostart" has 9 letters and gets 3 spaces. A name
        // of 12 or more still gets one space, and the subtraction, which is unsigned, is never
        // made when it would wrap.
        out << "  " << verb.name
            << std::string(verb.name.size() < 12 ? 12 - verb.name.size() : 1, ' ') << verb.summary
            << "\n";
    }
    out << "\n"
           "Options:\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "  --working-directory DIR\n"
           "              run in DIR (a zuxa.db there is the one used; login starts\n"
           "              made by earlier versions on Windows use it)\n"
           "\n"
           "Hotkeys, anywhere on the desktop while the window runs:\n"
           "  Ctrl+Alt+S  start / stop listening\n"
           "  Ctrl+Alt+M  show / hide the window\n"
           "  Ctrl+Alt+X  quit\n"
           "Where they do not reach (Wayland), bind the desktop's own shortcuts to\n"
           "'zuxa toggle', 'zuxa show', 'zuxa hide' and 'zuxa quit'.\n"
           "\n"
           "Files:\n"
           "  zuxa.db     the utterances and tasks: ZUXA_DB or store/database when set, else\n"
           "              a zuxa.db in the working directory when there is one, else\n"
           "              $XDG_DATA_HOME/zuxa/zuxa.db (usually ~/.local/share/zuxa/zuxa.db;\n"
           "              Windows: %LOCALAPPDATA%\\Zuxa\\zuxa.db)\n"
           "  zuxa.db.pending\n"
           "              utterances waiting while the database cannot be written, beside it\n"
           "  $XDG_CONFIG_HOME/zuxa/zuxa.conf (usually ~/.config/zuxa/zuxa.conf)\n"
           "              the settings; Windows: %APPDATA%\\Zuxa\\zuxa.conf\n"
           "  app_log.txt the log, in $XDG_STATE_HOME/zuxa/ (usually ~/.local/state/zuxa/;\n"
           "              Windows: %LOCALAPPDATA%\\Zuxa\\)\n"
           "  $XDG_CONFIG_HOME/autostart/io.github.zuxa.Zuxa.desktop\n"
           "              the login start that 'zuxa autostart on' writes\n"
           "\n"
           "Environment (wins over the keychain and the settings file):\n"
           "  SPEECH_KEY       the Azure Speech key (required to start)\n"
           "  OPENAI_API_KEY   the language model's key (without it, no AI notes)\n"
           "  OPENAI_BASE_URL  the chat-completions server (https://api.openai.com/v1)\n"
           "  ZUXA_STT_HOST    the speech recognition host\n"
           "  ZUXA_TTS_HOST    the speech synthesis host\n"
           "  ZUXA_DB          the database file\n"
           "  ZUXA_KEEP_DAYS   days the utterances are kept (forever when unset)\n"
           "  ZUXA_LOG_DIR     the folder of app_log.txt\n"
           "  ZUXA_RUNTIME_DIR the folder of the one-program-per-user lock\n"
           "\n"
           "Run 'zuxa COMMAND --help' for a command's own options, 'man zuxa' for more.\n";
}

}  // namespace

// The order matters twice: the help lists verbs in it, and the first verb with a matching name is
// the one run. Each call builds the list anew, default dependencies included.
std::vector<CommandLineVerb> command_line_verbs() {
    std::vector<CommandLineVerb> verbs{
        autostart_verb(),
        export_verb(),
        forget_verb(),
        set_key_verb(),
    };
    // Appended after the local verbs, so a local verb wins if names are equal.
    for (auto& verb : remote_verbs()) verbs.push_back(std::move(verb));
    return verbs;
}

std::optional<int> run_command_line(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err) {
    // Has to come before front(), which needs an element. It also ends the recursion below when
    // nothing follows the folder.
    if (args.empty()) return std::nullopt;
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        print_help(out);
        return 0;
    }
    if (first == "--version" || first == "-V") {
        out << "zuxa " << PROGRAM_VERSION << "\n";
        return 0;
    }
    if (first == "--working-directory") {
        // A missing folder is a usage error, 2; a folder that cannot be entered is a failure, 1.
        if (args.size() < 2) {
            err << "zuxa: --working-directory needs a folder\n";
            return 2;
        }
        std::error_code error;
        // Changes the folder of the whole process before the remaining arguments are handled, so
        // that relative paths and the search for zuxa.db start from it. The error_code form
        // reports a failure instead of throwing.
        std::filesystem::current_path(args[1], error);
        if (error) {
            err << "zuxa: cannot change to " << args[1] << ": " << error.message() << "\n";
            return 1;
        }
        // Handles the rest as if it were the full command line: "--working-directory DIR autostart
        // status" runs "autostart status" in DIR, while the option alone yields an empty list and
        // so the window.
        return run_command_line({args.begin() + 2, args.end()}, out, err);
    }
    // Start-up's own, not for users: not in the help.
    if (first == READ_KEYS_VERB) return run_read_keys_verb({args.begin() + 1, args.end()}, out);
    // The verb receives only what follows its name and does its own checking; its result becomes
    // the exit status.
    for (const auto& verb : command_line_verbs()) {
        if (verb.name == first) return verb.run({args.begin() + 1, args.end()}, out, err);
    }
    // Reached only when no option or verb matched, so a mistyped command ends with status 2 rather
    // than opening the window.
    err << "zuxa: unknown command or option '" << first << "'\n"
        << "Run 'zuxa --help' for the list of commands.\n";
    return 2;
}

}  // namespace zuxa
