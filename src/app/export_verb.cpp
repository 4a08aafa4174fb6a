/*
 * Implements the export verb: parses the arguments, finds the database, opens it read-only and has
 * export_table write the chosen rows to standard output or a file. parse reports a bad argument
 * itself and returns nothing, which run_export turns into status 2. The checks on standard output,
 * the database and the target come before logging starts and before a file is opened for writing.
 * A file export goes to a ".part" file that is renamed over the target at the end, so a failed
 * read or write leaves an existing target as it was.
 */
#include "app/export_verb.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "app/database_location.h"
#include "app/user_folders.h"
#include "export/table_export.h"
#include "platform/binary_output.h"
#include "shell/file_logger.h"
#include "shell/utf8_path.h"
#include "store/database.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

// Shared by the help text and by the report of a bad argument.
constexpr const char* USAGE =
    "Usage: zuxa export records|tasks|actions [--from DAY] [--to DAY]\n"
    "                   [--format csv|json|jsonl|md] [--out FILE] [--db FILE]\n";

void print_help(std::ostream& out) {
    out << USAGE
        << "\n"
           "Writes the recorded utterances, the tasks or the action items, oldest first, as\n"
           "UTF-8 to standard output or to FILE. Needs no window and no speech key.\n"
           "\n"
           "  records      id, timestamp (local time), application_name, speech_text\n"
           "  tasks        id, created_at (UTC), title, description, category, priority,\n"
           "               status, due_date, completed, speech_log_id\n"
           "  actions      id, created_at (UTC), title, status, due_date, completed,\n"
           "               speech_log_id\n"
           "\n"
           "Options:\n"
           "  --from DAY   only rows of this day (YYYY-MM-DD, local time) and later\n"
           "  --to DAY     only rows of this day and earlier\n"
           "  --format F   csv: RFC 4180 with a header line (the default)\n"
           "               json: one array of objects; jsonl: one object a line\n"
           "               md: a Markdown list, one heading per day\n"
           "  --out FILE   write to FILE (replaced only once the export is complete;\n"
           "               never the database itself)\n"
           "  --db FILE    the database, only read, never changed (default: the one the\n"
           "               window uses: ZUXA_DB or store/database when set, else zuxa.db\n"
           "               in the working directory when there is one, else the one in the\n"
           "               per-user data folder, ~/.local/share/zuxa/zuxa.db)\n"
           "  --help       show this text\n"
           "\n"
           "Exit status: 0 done, 1 the database could not be read or the output written\n"
           "(also a closed standard output), 2 a bad argument.\n";
}

// A real calendar day written as YYYY-MM-DD.
bool is_day(const std::string& text) {
    // The shape is checked first so that std::stoi below sees nothing but digits and cannot throw.
    // ok() then applies the calendar: 2024-02-29 passes, while 2023-02-29 and 2024-13-01 do not.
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
    ExportRequest request;
    std::optional<std::string> out_path;
    std::optional<std::string> db_path;  // nothing: the program's own database
    bool help = false;
};

// Parses the arguments; on a bad one writes why to `err` and returns nothing.
std::optional<Options> parse(const std::vector<std::string>& args, std::ostream& err) {
    Options options;
    std::optional<ExportKind> kind;
    // Returns nullopt so that a failing branch of parse can report and return in one statement.
    const auto bad = [&](const std::string& why) {
        err << "zuxa export: " << why << "\n" << USAGE << "Run 'zuxa export --help' for more.\n";
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=' only, so --out=a=b.csv gives the option --out and the value
            // a=b.csv. A plain argument that contains '=' is left whole.
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // Returns at once, without looking at later arguments or asking for a table. The request
        // may therefore be incomplete, and the caller must test help before using it.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        const bool takes_value = arg == "--from" || arg == "--to" || arg == "--format" ||
                                 arg == "--out" || arg == "--db";
        if (takes_value && !value) {
            // An option next is a forgotten value (a name that begins with "--" takes "=").
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                return bad("'" + arg + "' needs a value");
            // Advancing i consumes the value, so the loop does not read it again as a table name.
            // From here on, an option that takes a value has one.
            value = args[++i];
        }
        // A repeated option replaces the earlier value, so the last one counts.
        if (arg == "--from" || arg == "--to") {
            if (!is_day(*value))
                return bad("'" + *value + "' is not a day; write it as YYYY-MM-DD");
            (arg == "--from" ? options.request.from_day : options.request.to_day) = *value;
        } else if (arg == "--format") {
            const auto format = parse_export_format(*value);
            if (!format) return bad("unknown format '" + *value + "' (csv, json, jsonl or md)");
            options.request.format = *format;
        } else if (arg == "--out" || arg == "--db") {
            if (value->empty()) return bad("'" + arg + "' needs a file name");
            if (arg == "--out") {
                options.out_path = *value;
            } else {
                options.db_path = *value;
            }
        } else if (arg.rfind("-", 0) == 0 && arg != "-") {
            return bad("unknown option '" + arg + "'");
        } else if (!kind) {
            kind = parse_export_kind(arg);
            if (!kind) return bad("unknown table '" + arg + "' (records, tasks or actions)");
        } else {
            return bad("unexpected argument '" + arg + "'");
        }
    }
    if (!kind) return bad("say what to export: records, tasks or actions");
    options.request.kind = *kind;
    // Comparing text is enough: with zero-padded fields of fixed width, text order is calendar
    // order, as in 2024-09-30 before 2024-10-01. Equal days are accepted and select that single
    // day.
    if (options.request.from_day && options.request.to_day &&
        *options.request.from_day > *options.request.to_day) {
        return bad("--from " + *options.request.from_day + " is after --to " +
                   *options.request.to_day);
    }
    return options;
}

// True when `a` and `b` name one file (also through a link or another path).
bool same_file(const fs::path& a, const fs::path& b) {
    // A lookup error counts as "not the same", which is the normal case for a target that does not
    // exist yet.
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Returns the exit status: 2 for a bad argument or an output that is the database, 1 for a failure
// while finding, reading or writing, 0 for success and for help.
int run_export(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = parse(args, err);
    if (!options) return 2;
    if (options->help) {
        print_help(out);
        return 0;
    }
    // Before any file is opened: one would take the place of a closed standard output, and the
    // export would go into it.
    if (!options->out_path && !platform::standard_output_is_open()) {
        err << "zuxa export: standard output is closed; name a file with --out FILE\n";
        return 1;
    }
    std::string db_path;
    if (options->db_path) {
        db_path = *options->db_path;
    } else {
        // Runs only without --db, so an explicit file works even when no home folder is known, the
        // case in which find_database throws.
        try {
            db_path = path_to_utf8(find_process_database().path);
        } catch (const std::exception& error) {
            err << "zuxa export: " << error.what() << "\n";
            return 1;
        }
    }
    std::error_code ec;
    // Turns away a missing path or a folder with a plain message before the log is set up.
    if (!fs::is_regular_file(path_from_utf8(db_path), ec)) {
        err << "zuxa export: there is no database at '" << db_path << "'\n";
        return 1;
    }
    // The export is written beside the target first, then renamed over it.
    fs::path part;
    if (options->out_path) {
        // For notes.csv this is notes.csv.part in the same folder, which keeps the rename within
        // one folder. Both names are compared with the database: opening the part file truncates
        // it, and the rename replaces the target, so either one could destroy the data.
        part = *options->out_path;
        part += ".part";
        if (same_file(*options->out_path, path_from_utf8(db_path)) ||
            same_file(part, path_from_utf8(db_path))) {
            err << "zuxa export: --out '" << *options->out_path
                << "' would overwrite the database itself; name another file\n";
            return 2;
        }
    }
    // The program's log, without the console tee: standard output is the export itself. A
    // folder that takes no log (a home folder that cannot be written) does not stop an export:
    // its failures then go to standard error.
    std::string see_log = " (see the log)";
    try {
        initialize_logging("app_log.txt", process_log_location(), false);
    } catch (const std::exception&) {
        log_to_standard_error();
        see_log.clear();
    }
    try {
        // Read-only: the export changes nothing in the file, and reads an old one as it is.
        Database database = Database::open_read_only(db_path);
        if (!options->out_path) {
            platform::set_stdout_binary();
            // The two failures are kept apart: a false result means the database could not be
            // read, a failed stream means the output could not be written. Rows already sent
            // cannot be taken back, so the message calls the export incomplete.
            const bool read = export_table(database, options->request, out);
            if (!read || !out) {
                err << "zuxa export: the export is incomplete: "
                    << (read ? "standard output could not be written"
                             : "the database could not be read" + see_log)
                    << "\n";
                return 1;
            }
            return 0;
        }
        // Into a file beside the target, which replaces it only when complete.
        const fs::path target = *options->out_path;
        bool read = false;
        bool written = false;
        {
            std::ofstream file(part, std::ios::binary | std::ios::trunc);
            if (!file) {
                err << "zuxa export: cannot write '" << *options->out_path << ".part'\n";
                return 1;
            }
            read = export_table(database, options->request, file);
            // Closed before the test because closing writes out the last buffered bytes; a full
            // disk may show up only here. The file is also closed by the time it is renamed.
            file.close();
            written = !file.fail();
        }
        // ec matters only when the rename ran; after a failed read or write the first two
        // conditions below already decide.
        if (read && written) fs::rename(part, target, ec);
        if (!read || !written || ec) {
            // Reuses ec, so the outcome of the rename is lost here. The message depends on read
            // alone and reports a failed rename as a file that could not be written.
            fs::remove(part, ec);
            err << "zuxa export: '" << *options->out_path << "' was not written: "
                << (!read ? "the database could not be read" + see_log
                          : std::string("the file could not be written"))
                << "\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        err << "zuxa export: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

// Hands the verb's name, its summary and run_export to the command line, which is how the code
// above is reached.
CommandLineVerb export_verb() {
    return {"export", "write the records, tasks or actions as CSV, JSON or Markdown", run_export};
}

}  // namespace zuxa
