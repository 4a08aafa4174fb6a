// Export figures: the real `zuxa export` process over a speech log of 1,000,000 utterances (or
// the count given), per format, to a file and to a pipe: wall time and peak resident memory;
// the CSV export to a pipe beside the SQLite shell's own CSV output of the same rows.
//   export_bench [path/to/zuxa] [rows]      (default: the zuxa beside this build's bench/)
// The fixture (about 60 words of text per row, two of them non-ASCII, one row in 50 with a
// quote, comma and line break) lives in the temp folder (zuxa-export-bench/) and is reused.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/database.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err != nullptr ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

void fill(const fs::path& path, std::int64_t rows) {
    { zuxa::Database schema(path.string()); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "PRAGMA synchronous = OFF");
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
                       "(?1, ?2, strftime('%Y-%m-%d %H:%M:%S', '2023-01-01 08:00:00', '+' || ?3 "
                       "|| ' seconds') || '.250000')",
                       -1, &st, nullptr);
    const std::vector<std::string> words = {"please", "send",   "the",  "report", "to",     "Anna",
                                            "before", "Friday", "café", "Zoë",    "budget", "call"};
    std::mt19937 rng(3);
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string text;
        for (int w = 0; w < 12; ++w) {
            if (w > 0) text += ' ';
            text += words[rng() % words.size()];
        }
        if (i % 50 == 0) text += ", \"quoted\"\nsecond line";
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, i % 3 ? "Firefox, Code" : "Slack", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, i * 90);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs the command with its standard output to `out_file` (or /dev/null).
Run run(const std::vector<std::string>& args, const char* out_file) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The run of median time; its peak memory is the highest of all.
Run median(std::vector<Run> runs) {
    long peak = 0;
    for (const Run& r : runs) peak = std::max(peak, r.peak_kib);
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run middle = runs[runs.size() / 2];
    middle.peak_kib = peak;
    return middle;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string zuxa =
        argc > 1 ? argv[1] : (self.parent_path().parent_path() / "zuxa").string();
    const std::int64_t rows = argc > 2 ? std::stoll(argv[2]) : 1000000;
    const fs::path dir = fs::temp_directory_path() / "zuxa-export-bench";
    fs::create_directories(dir);
    const fs::path db = dir / ("records_v1_" + std::to_string(rows) + ".db");
    if (!fs::exists(db)) {
        std::printf("filling %lld rows...\n", static_cast<long long>(rows));
        fill(db.string() + ".part", rows);
        fs::rename(db.string() + ".part", db);
    }
    { zuxa::Database warm(db.string()); }  // the schema and the search index are in place
    std::printf("zuxa export records over %lld rows (%s):\n", static_cast<long long>(rows),
                zuxa.c_str());
    // The yardstick: the SQLite shell writing the same rows as CSV, run in turns with the CSV
    // export to standard output (five runs each, the medians compared), so that a busy machine
    // weighs on both alike.
    if (fs::exists("/usr/bin/sqlite3")) {
        std::vector<Run> shell_runs;
        std::vector<Run> export_runs;
        for (int i = 0; i < 5; ++i) {
            shell_runs.push_back(
                run({"/usr/bin/sqlite3", "-readonly", "-csv", "-header", db.string(),
                     "SELECT id, speech_text, application_name, timestamp FROM speech_log "
                     "ORDER BY id"},
                    "/dev/null"));
            export_runs.push_back(run(
                {zuxa, "export", "records", "--db", db.string(), "--format", "csv"}, "/dev/null"));
        }
        const Run shell = median(shell_runs);
        const Run exported = median(export_runs);
        std::printf("  sqlite3 -csv      stdout: %5.2f s, peak %6.1f MB (status %d; median of 5)\n",
                    shell.seconds, shell.peak_kib / 1024.0, shell.status);
        std::printf("  zuxa export csv   stdout: %5.2f s, peak %6.1f MB (status %d; median of 5)\n",
                    exported.seconds, exported.peak_kib / 1024.0, exported.status);
        if (shell.seconds > 0 && shell.peak_kib > 0) {
            std::printf("  csv to stdout against sqlite3 -csv: time %.2fx, peak memory %.2fx\n",
                        exported.seconds / shell.seconds,
                        static_cast<double>(exported.peak_kib) / shell.peak_kib);
        }
    }
    for (const char* format : {"csv", "json", "jsonl", "md"}) {
        const fs::path out = dir / (std::string("out.") + format);
        Run to_file = run({zuxa, "export", "records", "--db", db.string(), "--format", format,
                           "--out", out.string()},
                          "/dev/null");
        const auto size = fs::exists(out) ? fs::file_size(out) : 0;
        Run to_pipe =
            run({zuxa, "export", "records", "--db", db.string(), "--format", format}, "/dev/null");
        std::printf(
            "  %-5s --out FILE: %5.2f s, peak %6.1f MB, %6.1f MB written (status %d); stdout: "
            "%5.2f s, peak %6.1f MB (status %d)\n",
            format, to_file.seconds, to_file.peak_kib / 1024.0, size / 1e6, to_file.status,
            to_pipe.seconds, to_pipe.peak_kib / 1024.0, to_pipe.status);
        fs::remove(out);
    }
    Run day = run({zuxa, "export", "records", "--db", db.string(), "--from", "2024-06-01", "--to",
                   "2024-06-30", "--format", "csv"},
                  "/dev/null");
    std::printf("  one month (--from 2024-06-01 --to 2024-06-30), csv: %5.2f s, peak %6.1f MB\n",
                day.seconds, day.peak_kib / 1024.0);
    return 0;
}
