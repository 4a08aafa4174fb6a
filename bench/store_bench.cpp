// Store figures: save_speech and the utterance queue's save (database free and locked) per call,
// and the records tab's page + count at 10k, 100k and 1M rows, filtered by one day and unfiltered,
// beside the plain form (DATE() comparison, no index).
//
// Fixtures are built once into the temp folder (zuxa-store-bench/) and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/utterance_queue.h"

namespace {

namespace fs = std::filesystem;

// fill stores this number in bench_meta and fixture_ready looks for it. Raise it whenever the
// generated rows or the schema change, or files built earlier go on being reused.
constexpr int FIXTURE_VERSION = 1;
constexpr int SECONDS_APART = 90;  // about 960 utterances a day, a million in under three years
// Both fill and middle_day count seconds from this moment, so the filtered day falls inside the
// filled range whatever the start. It has to stay in a form SQLite's date functions can parse.
constexpr const char* FIRST_DAY = "2024-01-01 08:00:00";

// An existing folder is not an error for create_directories, so this can be called as often as
// needed.
fs::path bench_dir() {
    const fs::path dir = fs::temp_directory_path() / "zuxa-store-bench";
    fs::create_directories(dir);
    return dir;
}

// Turns an SQLite failure into an exception. The message is copied before sqlite3_free because
// SQLite allocated it, and it may be null, hence the "?".
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err != nullptr ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// A bare SQLite connection that closes with its scope. Statements prepared on it have to be
// finalized first, because sqlite3_close refuses to close a connection that still has some.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
        // Wait up to five seconds for another connection's lock instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
    }
    ~Raw() { sqlite3_close(db); }
    // Gives the first column of the first row. A query that cannot be prepared, for instance on a
    // missing table, and one without rows both give -1, so use it where a real result cannot be
    // negative.
    std::int64_t scalar(const char* sql) {
        sqlite3_stmt* st = nullptr;
        std::int64_t v = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            v = sqlite3_column_int64(st, 0);
        }
        // Finalizing a null statement does nothing, so this also covers a failed prepare.
        sqlite3_finalize(st);
        return v;
    }
};

// Fills speech_log with `rows` deterministic utterances, one transaction, one prepared statement.
void fill(const fs::path& path, std::int64_t rows) {
    Raw raw(path);
    // Without a rollback journal or syncing the fill is fast, but an interrupted one can leave a
    // damaged file. Such a file has no bench_meta row yet, so the next run builds it again.
    exec(raw.db, "PRAGMA journal_mode = OFF");
    exec(raw.db, "PRAGMA synchronous = OFF");
    exec(raw.db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    // strftime moves ?3 forward by ?4 seconds, and the CASE adds six decimals unless ?5 is 0. An
    // offset of 90 with ?5 = 42 gives 2024-01-01 08:01:30.000042.
    sqlite3_prepare_v2(raw.db,
                       "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
                       "(?1, ?2, strftime('%Y-%m-%d %H:%M:%S', ?3, '+' || ?4 || ' seconds') || "
                       "CASE WHEN ?5 = 0 THEN '' ELSE printf('.%06d', ?5) END)",
                       -1, &st, nullptr);
    // The standard fixes mt19937's output for a given seed, and taking remainders avoids the
    // distribution classes, whose results differ between libraries. One more or one fewer rng()
    // call changes the rows after it, which calls for a new FIXTURE_VERSION.
    std::mt19937 rng(42);
    const std::vector<std::string> words = {"please", "send",    "the",    "report", "to",
                                            "Anna",   "before",  "Friday", "and",    "remind",
                                            "me",     "about",   "lunch",  "budget", "meeting",
                                            "review", "numbers", "call",   "later",  "tomorrow"};
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string text;
        // Between 6 and 19 words.
        const int n = 6 + static_cast<int>(rng() % 14);
        for (int w = 0; w < n; ++w) {
            if (w > 0) text += ' ';
            text += words[rng() % words.size()];
        }
        // SQLite copies the text here because the string ends with this pass. The next two
        // bindings point at constants that outlive the statement, so they need no copy.
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, "Firefox, Terminal, Code", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, FIRST_DAY, -1, SQLITE_STATIC);
        // The 0 to 59 random seconds stay below the 90 second step, so timestamps rise with the
        // row number: row 1 lies 90 to 149 seconds after the start, row 2 180 to 239.
        sqlite3_bind_int64(st, 4, i * SECONDS_APART + static_cast<std::int64_t>(rng() % 60));
        // Every hundredth row gets a timestamp of whole seconds, so the table holds both forms.
        sqlite3_bind_int(st, 5, (i % 100 == 0) ? 0 : static_cast<int>(rng() % 1000000));
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw.db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(raw.db, "COMMIT");
    // Written after the commit, so its presence tells fixture_ready that the rows are in.
    exec(raw.db, "CREATE TABLE bench_meta (version INTEGER, rows INTEGER)");
    const std::string meta = "INSERT INTO bench_meta VALUES (" + std::to_string(FIXTURE_VERSION) +
                             ", " + std::to_string(rows) + ")";
    exec(raw.db, meta.c_str());
}

// The file is looked for first because sqlite3_open would create an empty one. A missing
// bench_meta or another version makes scalar return -1, which matches no row count, and the
// fixture is rebuilt.
bool fixture_ready(const fs::path& path, std::int64_t rows) {
    if (!fs::exists(path)) return false;
    Raw raw(path);
    const std::string sql =
        "SELECT rows FROM bench_meta WHERE version = " + std::to_string(FIXTURE_VERSION);
    return raw.scalar(sql.c_str()) == rows;
}

// Ours: the store's own schema (with its timestamp index).
fs::path ours_fixture(std::int64_t rows) {
    const fs::path path = bench_dir() / ("ours_" + std::to_string(rows) + ".db");
    if (!fixture_ready(path, rows)) {
        // Start from no file at all. The blocks below close one connection before the next opens,
        // so the DROP INDEX does not meet a lock held by the store.
        fs::remove(path);
        { zuxa::Database db(path.string()); }
        {
            Raw raw(path);  // filled faster without the index; the store builds it again
            exec(raw.db, "DROP INDEX idx_speech_log_timestamp");
        }
        fill(path, rows);
        // Opening the store here puts the cost of building the index into the fixture, outside the
        // measured loop.
        zuxa::Database db(path.string());
    }
    return path;
}

// Plain: the same rows in the schema without the index.
fs::path plain_fixture(std::int64_t rows) {
    const fs::path path = bench_dir() / ("plain_" + std::to_string(rows) + ".db");
    if (!fixture_ready(path, rows)) {
        fs::remove(path);
        { zuxa::Database db(path.string()); }
        {
            Raw raw(path);
            exec(raw.db, "DROP INDEX idx_speech_log_timestamp");
        }
        // Nothing opens the file through zuxa::Database after this, since that would bring the
        // index back.
        fill(path, rows);
    }
    return path;
}

// A day in the middle of the fixture's range.
std::string middle_day(std::int64_t rows) {
    // An in-memory database is enough to borrow SQLite's own date arithmetic, the same that fill
    // uses.
    Raw raw(":memory:");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.db, "SELECT date(?1, '+' || ?2 || ' seconds')", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, FIRST_DAY, -1, SQLITE_STATIC);
    // For 10,000 rows this is 5,000 * 90 = 450,000 seconds, or 5 days and 5 hours, which gives
    // 2024-01-06. The rows cover a little over ten days, so that day is a full one.
    sqlite3_bind_int64(st, 2, rows / 2 * SECONDS_APART);
    sqlite3_step(st);
    // Copy the text before sqlite3_finalize releases it.
    std::string day = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return day;
}

void BM_SaveSpeech(benchmark::State& state) {
    const fs::path path = bench_dir() / "save_speech.db";
    // The library may call this function several times while it settles the number of iterations.
    // Each call starts with an empty table, and opening the store stays outside the timed loop.
    fs::remove(path);
    zuxa::Database db(path.string());
    const std::vector<std::string> apps = {"Firefox", "Terminal", "Code"};
    for (auto _ : state) {
        db.save_speech("please send the report to Anna before Friday", apps);
    }
    state.SetLabel("one connection, one insert, one commit per call");
}

// What the dictation session pays per utterance: the queue's save, with the database free and
// with the file locked by another connection (the utterance then waits in the journal).
void BM_QueueSave(benchmark::State& state) {
    const bool locked = state.range(0) == 1;
    const fs::path path = bench_dir() / "queue_save.db";
    fs::remove(path);
    fs::remove(path.string() + ".pending");
    auto db = std::make_shared<zuxa::Database>(path.string());
    std::optional<Raw> holder;
    if (locked) {
        // Opened after the store has created its schema. The exclusive transaction then keeps the
        // store's connection from writing for the whole loop.
        holder.emplace(path);
        exec(holder->db, "BEGIN EXCLUSIVE");
    }
    {
        zuxa::UtteranceQueue queue(db, nullptr);
        const std::vector<std::string> apps = {"Firefox", "Terminal", "Code"};
        for (auto _ : state) queue.save("please send the report to Anna before Friday", apps);
        state.SetLabel(locked ? "database locked: kept in the journal" : "database free");
        // The lock has to go before the wait, or the kept utterances could not reach the database.
        // Both steps come after the loop and are not timed.
        if (holder) exec(holder->db, "ROLLBACK");
        queue.wait_until_saved(std::chrono::seconds(60));
    }
}

// state.range(0): rows; state.range(1): 1 = filtered by one day.
void BM_PageOurs(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const bool filtered = state.range(1) != 0;
    zuxa::Database db(ours_fixture(rows).string());
    const std::optional<std::string> filter =
        filtered ? std::optional<std::string>(middle_day(rows)) : std::nullopt;
    std::int64_t total = 0;
    for (auto _ : state) {
        auto page = db.get_speech_paginated(1, 10, filter);
        total = page.second;
        benchmark::DoNotOptimize(page);
    }
    state.counters["total"] = static_cast<double>(total);
}

// The plain form: a connection per call, COUNT with DATE(timestamp) = DATE(?), page sorted
// without an index.
void BM_PagePlain(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const bool filtered = state.range(1) != 0;
    const fs::path path = plain_fixture(rows);
    const std::string day = middle_day(rows);
    const char* count_sql = filtered
                                ? "SELECT COUNT(*) FROM speech_log WHERE DATE(timestamp) = DATE(?1)"
                                : "SELECT COUNT(*) FROM speech_log";
    // The unfiltered query keeps the numbers ?2 and ?3 although it has no ?1, so the limit and
    // offset are bound the same way in both cases.
    const char* page_sql =
        filtered ? "SELECT id, speech_text, application_name, timestamp FROM speech_log WHERE "
                   "DATE(timestamp) = DATE(?1) ORDER BY timestamp DESC LIMIT ?2 OFFSET ?3"
                 : "SELECT id, speech_text, application_name, timestamp FROM speech_log ORDER BY "
                   "timestamp DESC LIMIT ?2 OFFSET ?3";
    std::int64_t total = 0;
    for (auto _ : state) {
        // Opening and closing the connection is part of the measured time.
        Raw raw(path);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw.db, count_sql, -1, &st, nullptr);
        if (filtered) sqlite3_bind_text(st, 1, day.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) total = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_prepare_v2(raw.db, page_sql, -1, &st, nullptr);
        if (filtered) sqlite3_bind_text(st, 1, day.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, 10);
        sqlite3_bind_int64(st, 3, 0);
        std::size_t bytes = 0;
        // Stepping through the rows makes SQLite do the work of the page. Columns count from 0,
        // unlike bindings, so column 1 is speech_text.
        while (sqlite3_step(st) == SQLITE_ROW) {
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 1));
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["total"] = static_cast<double>(total);
}

void page_args(benchmark::internal::Benchmark* b) {
    // Three sizes, each unfiltered and filtered, make six runs per benchmark.
    for (std::int64_t rows : {10'000, 100'000, 1'000'000}) {
        for (int filtered : {0, 1}) b->Args({rows, filtered});
    }
    b->ArgNames({"rows", "filtered"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SaveSpeech)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueSave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageOurs)->Apply(page_args);
BENCHMARK(BM_PagePlain)->Apply(page_args);

}  // namespace

int main(int argc, char** argv) {
    // Failures the store logs go to the temp folder, not next to the sources.
    if (std::getenv("ZUXA_LOG_DIR") == nullptr) {
        // A folder already set by the caller is kept. setenv copies the value, so the local string
        // may go.
        const std::string dir = bench_dir().string();
        ::setenv("ZUXA_LOG_DIR", dir.c_str(), 1);
    }
    // Initialize takes its own flags out of argv, and whatever is left over ends the program with
    // status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
