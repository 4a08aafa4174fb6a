/*
 * Implements the forget verb, which deletes the recorded utterances of a range of days or, with
 * --dry-run, counts them. parse insists on both bounds and reports errors itself; run_forget then
 * finds the database, checks it through a read-only connection and opens a writable one only for a
 * real deletion. The deletion itself is done by delete_speech_days, and its result is turned into
 * one sentence for both the output and the log. Utterances still waiting in journal files are
 * outside that deletion, so they are counted afterwards and reported separately.
 */
#include "app/forget_verb.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/database_location.h"
#include "app/user_folders.h"
#include "shell/file_logger.h"
#include "shell/utf8_path.h"
#include "store/database.h"
#include "store/utterance_journal.h"
#include "store/utterance_queue.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

// Shared by the help text and by the report of a bad argument.
constexpr const char* USAGE = "Usage: zuxa forget --from DAY --to DAY [--dry-run] [--db FILE]\n";

void print_help(std::ostream& out) {
    out << USAGE
        << "\n"
           "Deletes the recorded utterances of the days from --from to --to (both included),\n"
           "together with their search entries. The tasks and actions made from them are\n"
           "kept. Needs no window and no speech key; Zuxa may be running meanwhile.\n"
           "\n"
           "Options:\n"
           "  --from DAY   the first day (YYYY-MM-DD, local time)\n"
           "  --to DAY     the last day (the same as --from for one day)\n"
           "  --dry-run    only say how many utterances would be deleted; change nothing\n"
           "  --db FILE    the database (default: the one the window uses: ZUXA_DB or\n"
           "               store/database when set, else zuxa.db in the working directory\n"
           "               when there is one, else the one in the per-user data folder,\n"
           "               ~/.local/share/zuxa/zuxa.db)\n"
           "  --help       show this text\n"
           "\n"
           "Exit status: 0 done, 1 the database is missing, busy or could not be changed,\n"
           "2 a bad argument.\n";
}

// A real calendar day written as YYYY-MM-DD.
bool is_day(const std::string& text) {
    // Checks length, dashes and digits before converting, so std::stoi cannot throw here. ok()
    // then rejects days that do not exist, such as 2024-04-31.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
    using namespace std::chrono;
    const year_month_day date{year{std::stoi(text.substr(0, 4))},
                              month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
                              day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
    return date.ok();
}

struct Options {
    std::string from_day;
    std::string to_day;
    bool dry_run = false;
    std::optional<std::string> db_path;  // nothing: the program's own database
    bool help = false;
};

std::optional<Options> parse(const std::vector<std::string>& args, std::ostream& err) {
    Options options;
    // Kept apart from Options, whose plain strings could not tell a bound that was not given from
    // one that was.
    std::optional<std::string> from;
    std::optional<std::string> to;
    const auto bad = [&](const std::string& why) {
        err << "zuxa forget: " << why << "\n" << USAGE << "Run 'zuxa forget --help' for more.\n";
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Only the first '=' separates, so --db=a=b.db names the file a=b.db.
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // Leaves the days unset, so the caller must test help before it uses them.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        // Takes no value: --dry-run=no drops through to the unknown-option error below, so it
        // neither deletes nor counts.
        if (arg == "--dry-run" && !value) {
            options.dry_run = true;
            continue;
        }
        // Every other argument ends here, before a value is looked for. There are no positional
        // arguments, so a stray word is an error too.
        if (arg != "--from" && arg != "--to" && arg != "--db") {
            return bad(arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'"
                                              : "unexpected argument '" + arg + "'");
        }
        // In "--from --to 2024-05-01" the first option is reported as lacking its value instead of
        // taking "--to" as a day.
        if (!value) {
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                return bad("'" + arg + "' needs a value");
            value = args[++i];
        }
        if (arg == "--db") {
            if (value->empty()) return bad("'--db' needs a file name");
            options.db_path = *value;
            continue;
        }
        if (!is_day(*value)) return bad("'" + *value + "' is not a day; write it as YYYY-MM-DD");
        (arg == "--from" ? from : to) = *value;
    }
    // Both bounds always: a forgotten one must never mean "every day".
    if (!from || !to) return bad("say which days: --from DAY --to DAY (the same day for one)");
    // Zero-padded days of fixed width sort as text in calendar order. The same day twice is valid
    // and covers that one day.
    if (*to < *from) return bad("--to " + *to + " is before --from " + *from);
    options.from_day = *from;
    options.to_day = *to;
    return options;
}

// Gives "1 utterance", but "0 utterances" and "2 utterances".
std::string utterances(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " utterance" : " utterances");
}

// Utterances of the days that still wait in a journal for the database: a later save brings
// them in after the deletion.
std::int64_t waiting_in_journals(const std::string& db_path, const Options& options,
                                 std::vector<fs::path>& journals) {
    std::int64_t waiting = 0;
    const fs::path fallback = journal_fallback_folder(path_from_utf8(db_path));
    for (const fs::path& path : UtteranceQueue::journal_paths(db_path, fallback)) {
        std::int64_t here = 0;
        for (const PendingUtterance& u : UtteranceJournal(path).load()) {
            // The first ten characters of a timestamp are its day, comparable as text with the two
            // bounds, both included. The comparison adds 1 or 0 to the count.
            const std::string day = u.timestamp.substr(0, 10);
            here += day >= options.from_day && day <= options.to_day;
        }
        // Journals without a match are left out, so a total above zero guarantees at least one
        // entry in the list; the caller relies on that when it takes the first.
        if (here > 0) journals.push_back(path);
        waiting += here;
    }
    return waiting;
}

// Returns the exit status: 2 for bad arguments, 1 when the database is missing, busy or fails, 0
// otherwise, including a dry run and a range that holds no utterances.
int run_forget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = parse(args, err);
    if (!options) return 2;
    if (options->help) {
        print_help(out);
        return 0;
    }
    std::string db_path;
    if (options->db_path) {
        db_path = *options->db_path;
    } else {
        try {
            db_path = path_to_utf8(find_process_database().path);
        } catch (const std::exception& error) {
            err << "zuxa forget: " << error.what() << "\n";
            return 1;
        }
    }
    std::error_code ec;
    // Without this check a mistyped --db would get no further than the attempt to open it; here it
    // gets a message that names the path.
    if (!fs::is_regular_file(path_from_utf8(db_path), ec)) {
        err << "zuxa forget: there is no database at '" << db_path << "'\n";
        return 1;
    }
    std::string see_log = " (see the log)";
    try {
        initialize_logging("app_log.txt", process_log_location(), false);
    } catch (const std::exception&) {
        log_to_standard_error();
        see_log.clear();
    }
    const std::string days = options->from_day == options->to_day
                                 ? options->from_day
                                 : options->from_day + " to " + options->to_day;
    try {
        // Tells a Zuxa database from any other file before anything is written to it.
        Database reader = Database::open_read_only(db_path);
        // Stays empty in a dry run, so no writable connection is opened and the count goes through
        // the reader. The reference below points at whichever is used; both live until the end of
        // the block.
        std::optional<Database> writer;
        if (!options->dry_run) writer.emplace(db_path);
        Database& database = writer ? *writer : reader;
        const SpeechDeletion done =
            database.delete_speech_days(options->from_day, options->to_day, options->dry_run);
        if (!done.ok()) {
            // A busy database is told apart from other failures because trying again can help. The
            // timeout is held in milliseconds and shown in whole seconds.
            if (done.locked) {
                err << "zuxa forget: the database '" << db_path
                    << "' is busy: another program (Zuxa itself, say) held it for more than "
                    << Database::DEFAULT_BUSY_TIMEOUT.count() / 1000
                    << " seconds. Nothing was deleted; try again.\n";
            } else {
                err << "zuxa forget: nothing was deleted: " << *done.failure << see_log << "\n";
            }
            return 1;
        }
        // Built up piece by piece, for example: "Deleted 3 utterances of 2024-05-01 to 2024-05-03
        // (1 of them not yet sent to the language model); tasks and actions are kept."
        std::string line = (options->dry_run ? "Would delete " : "Deleted ") +
                           utterances(done.rows) + " of " + days;
        if (done.unprocessed > 0)
            line += " (" + std::to_string(done.unprocessed) +
                    " of them not yet sent to the language model)";
        line += options->dry_run ? "; nothing was changed." : "; tasks and actions are kept.";
        out << line << "\n";
        // Dry runs are logged as well; the "Would delete" wording tells them from real deletions.
        log("zuxa forget: " + line, "INFO");
        std::vector<fs::path> journals;
        // Looked up after the deletion and in dry runs too. Waiting utterances do not change the
        // status, since the database part succeeded; the user is told to run the command again.
        if (const std::int64_t waiting = waiting_in_journals(db_path, *options, journals)) {
            out << "Not deleted: " << utterances(waiting) << " of " << days
                << " still waiting to be saved, in " << path_to_utf8(journals.front())
                << ". Run this again once Zuxa has saved them.\n";
        }
        return 0;
    } catch (const std::exception& error) {
        err << "zuxa forget: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

// Hands the verb's name, its summary and run_forget to the command line.
CommandLineVerb forget_verb() {
    return {"forget", "delete the recorded utterances of a range of days", run_forget};
}

}  // namespace zuxa
