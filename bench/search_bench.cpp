// Search figures over a speech log of 1,000,000 utterances (or the count given):
//   search_bench [rows] [--rebuild] [--upgrade] [--no-paste]
// 1. Building the index for rows that existed before it (what the first start after an upgrade
//    does in the background), while a writer saves an utterance every 100 ms: total time and the
//    slowest save. With --upgrade, the same for an index of the earlier options built again
//    beside itself, with a search running meanwhile.
// 2. Searches as the records tab runs them: its first page and count through the reader the
//    details window keeps (Database::Reader), median and slowest of 50 runs, for words of
//    several frequencies, and with a day filter; beside the floor, the bare FTS5 page
//    statement through the sqlite3 API on a connection kept open (prepared, stepped for ten
//    rows, finalized), and the same read through Database, which opens a connection per call.
//    A count shown with "+" stopped early: at the count's bound, or (several common words)
//    at the newest rows it could read in a few milliseconds.
// 3. Pasted text (1 KB, 10 KB, 100 KB of the corpus' words) over all days and over a day of
//    300,000 utterances (a fixture of its own).
//
// The corpus: 6 to 20 words per utterance drawn from 20,000 made-up words with Zipf frequencies
// (s = 1), so a few words are in a large part of the rows, as in real speech. Fixtures live in
// the temp folder (zuxa-search-bench/) and are reused (the "_v2" ones hold the index with
// prefixes of up to four letters); --rebuild times the build again.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/database_reader.h"
#include "store/fts_query.h"
#include "store/search_index_tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int VOCABULARY = 20000;
constexpr int SECONDS_APART = 90;
constexpr int BUSY_DAY_ROWS = 300000;
constexpr const char* BUSY_DAY = "2024-06-01";

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err != nullptr ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

std::vector<std::string> vocabulary() {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                            "be", "da", "fe", "gi", "ho", "ju", "pe", "zo"};
    std::vector<std::string> words;
    for (int i = 0; i < VOCABULARY; ++i) {
        std::string w;
        int n = i;
        do {
            w += syllables[n % 16];
            n /= 16;
        } while (n > 0);
        words.push_back(w + (i % 7 == 0 ? "é" : ""));
    }
    return words;
}

// Draws words of the corpus with their Zipf frequencies.
class WordSource {
  public:
    explicit WordSource(const std::vector<std::string>& words, unsigned seed)
        : words_(words), cdf_(words.size()), rng_(seed) {
        double sum = 0;
        for (std::size_t i = 0; i < words.size(); ++i)
            cdf_[i] = sum += 1.0 / static_cast<double>(i + 1);
        pick_ = std::uniform_real_distribution<double>(0, sum);
    }
    const std::string& next() {
        const auto k = std::lower_bound(cdf_.begin(), cdf_.end(), pick_(rng_)) - cdf_.begin();
        return words_[static_cast<std::size_t>(k)];
    }
    std::string utterance() {
        std::string text;
        const int n = 6 + static_cast<int>(rng_() % 15);
        for (int w = 0; w < n; ++w) {
            if (w > 0) text += ' ';
            text += next();
        }
        return text;
    }
    // About `bytes` of words, as a paste of dictated text would be.
    std::string paste(std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) {
            if (!text.empty()) text += ' ';
            text += next();
        }
        return text;
    }

  private:
    const std::vector<std::string>& words_;
    std::vector<double> cdf_;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> pick_;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rows in the store's schema: `step` seconds apart from `first`, through one statement.
void insert_rows(sqlite3* db, std::int64_t rows, const std::vector<std::string>& words,
                 const char* first, double step) {
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
                       "(?1, 'Firefox, Code', strftime('%Y-%m-%d %H:%M:%f', ?3, '+' || ?2 || "
                       "' seconds'))",
                       -1, &st, nullptr);
    WordSource source(words, 7);
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::string text = source.utterance();
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 2, static_cast<double>(i) * step);
        sqlite3_bind_text(st, 3, first, -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
}

// speech_log rows in the store's schema, without the index (as a database from before it).
void fill(const fs::path& path, std::int64_t rows, const std::vector<std::string>& words) {
    {
        zuxa::Database schema(path.string(), {}, zuxa::Database::DEFAULT_BUSY_TIMEOUT,
                              zuxa::Database::Fts5::off);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "PRAGMA journal_mode = OFF");
    exec(db, "PRAGMA synchronous = OFF");
    insert_rows(db, rows, words, "2023-01-01 08:00:00", SECONDS_APART);
    sqlite3_close(db);
}

// One day of BUSY_DAY_ROWS utterances, indexed as they are saved.
void fill_busy_day(const fs::path& path, const std::vector<std::string>& words) {
    { zuxa::Database schema(path.string()); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "PRAGMA journal_mode = OFF");
    exec(db, "PRAGMA synchronous = OFF");
    insert_rows(db, BUSY_DAY_ROWS, words, "2024-06-01 00:00:00", 86000.0 / BUSY_DAY_ROWS);
    sqlite3_close(db);
}

void time_build(const fs::path& raw, const fs::path& indexed) {
    fs::copy_file(raw, indexed, fs::copy_options::overwrite_existing);
    zuxa::Database db(indexed.string());
    std::atomic<bool> done{false};
    double slowest_save = 0;
    int saves = 0;
    // Dictation saves through the same store object, as in the program.
    std::thread writer([&] {
        zuxa::Database& dictation = db;
        while (!done) {
            const auto start = Clock::now();
            dictation.save_speech("an utterance while the index is built");
            slowest_save = std::max(slowest_save, ms_since(start));
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    db.build_search_index();
    const double build_ms = ms_since(start);
    done = true;
    writer.join();
    std::printf(
        "index build: %.1f s for the existing rows; %d saves meanwhile, slowest %.1f ms%s\n",
        build_ms / 1000, saves, slowest_save, db.search_index_pending() ? " (NOT finished)" : "");
}

// The upgrade: an index of the earlier options (prefixes of two and three letters) built again
// beside itself, while a writer saves an utterance every 100 ms and a search runs every 100 ms
// (answered by the index in use): total time, the slowest save, the slowest search.
void time_upgrade(const fs::path& raw, const fs::path& dir, std::int64_t rows) {
    const fs::path earlier = dir / ("earlier_v1_" + std::to_string(rows) + ".db");
    if (!fs::exists(earlier)) {
        std::printf("indexing %lld rows with the earlier options...\n",
                    static_cast<long long>(rows));
        const fs::path part = earlier.string() + ".part";
        fs::copy_file(raw, part, fs::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        sqlite3_open(part.c_str(), &db);
        exec(db, "BEGIN");
        for (const zuxa::SearchIndexTable& table : zuxa::SEARCH_INDEX_TABLES) {
            exec(db, (std::string("CREATE VIRTUAL TABLE ") + table.index + " USING fts5(" +
                      table.column_list() + ", content='" + table.content +
                      "', content_rowid='id', tokenize='unicode61 remove_diacritics 2', "
                      "prefix='2 3')")
                         .c_str());
            for (const std::string& trigger : table.trigger_sqls()) exec(db, trigger.c_str());
            exec(db, (std::string("INSERT INTO ") + table.index + " (" + table.index +
                      ") VALUES ('rebuild')")
                         .c_str());
        }
        exec(db, "COMMIT");
        sqlite3_close(db);
        fs::rename(part, earlier);
    }
    const fs::path upgrading = dir / "upgrading.db";
    fs::copy_file(earlier, upgrading, fs::copy_options::overwrite_existing);
    zuxa::Database db(upgrading.string());
    std::atomic<bool> done{false};
    double slowest_save = 0;
    double slowest_search = 0;
    int saves = 0;
    int searches = 0;
    int empty_searches = 0;
    std::thread writer([&] {
        while (!done) {
            const auto start = Clock::now();
            db.save_speech("an utterance while the index is built again");
            slowest_save = std::max(slowest_save, ms_since(start));
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::thread reader([&] {
        zuxa::Database::Reader pages(db);
        while (!done) {
            const auto start = Clock::now();
            const auto page = pages.get_speech_paginated(1, 10, std::nullopt, "vopene");
            slowest_search = std::max(slowest_search, ms_since(start));
            ++searches;
            if (page.rows.empty()) ++empty_searches;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    db.build_search_index();
    const double build_ms = ms_since(start);
    done = true;
    writer.join();
    reader.join();
    fs::remove(upgrading);
    std::printf(
        "index built again beside the earlier one: %.1f s; %d saves meanwhile, slowest %.1f ms; "
        "%d searches, slowest %.1f ms, %d found nothing%s\n",
        build_ms / 1000, saves, slowest_save, searches, slowest_search, empty_searches,
        db.search_index_pending() ? " (NOT finished)" : "");
}

struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& text(int index, const std::string& value) {
        sqlite3_bind_text(st, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
};

// The floor: the records tab's first page as one bare FTS5 statement on a kept connection.
class Floor {
  public:
    explicit Floor(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("open");
    }
    ~Floor() { sqlite3_close(db_); }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // With a day, the day's id range first, as the store narrows the index to it.
    std::size_t page(const std::string& match, const std::optional<std::string>& day) {
        const std::string from = day ? *day : std::string();
        const std::string to = day ? *day + "~" : std::string();  // '~' sorts after any time
        std::int64_t first_id = 0;
        std::int64_t last_id = 0;
        if (day) {
            Statement ids(db_,
                          "SELECT MIN(id), MAX(id) FROM speech_log WHERE timestamp >= ?1 AND "
                          "timestamp < ?2");
            ids.text(1, from).text(2, to);
            if (sqlite3_step(ids.st) != SQLITE_ROW) return 0;
            first_id = sqlite3_column_int64(ids.st, 0);
            last_id = sqlite3_column_int64(ids.st, 1);
        }
        std::string sql =
            "SELECT s.id, s.speech_text, s.application_name, s.timestamp FROM speech_log_fts "
            "CROSS JOIN speech_log s ON s.id = speech_log_fts.rowid WHERE speech_log_fts MATCH ?1 ";
        if (day)
            sql +=
                "AND speech_log_fts.rowid BETWEEN ?2 AND ?3 AND s.timestamp >= ?4 AND "
                "s.timestamp < ?5 ";
        sql += "ORDER BY speech_log_fts.rowid DESC LIMIT 10";
        Statement page(db_, sql.c_str());
        page.text(1, match);
        if (day) {
            sqlite3_bind_int64(page.st, 2, first_id);
            sqlite3_bind_int64(page.st, 3, last_id);
            page.text(4, from).text(5, to);
        }
        std::size_t rows = 0;
        while (sqlite3_step(page.st) == SQLITE_ROW) ++rows;
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
};

struct Timing {
    double median = 0;
    double slowest = 0;
    int runs = 0;
};

// 50 runs, or fewer once they have taken 3 s (a paste may take seconds per run).
Timing time_runs(const std::function<void()>& run) {
    std::vector<double> times;
    const auto all = Clock::now();
    while (times.size() < 50 && (times.empty() || ms_since(all) < 3000)) {
        const auto start = Clock::now();
        run();
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back(), static_cast<int>(times.size())};
}

std::string shown(const std::string& query) {
    if (query.size() <= 22) return "\"" + query + "\"";
    return "paste of " + std::to_string(query.size() / 1024) + " KB";
}

void time_query(zuxa::Database& db, Floor& floor, const std::string& query,
                const std::optional<std::string>& day = std::nullopt) {
    // The details window's own path: a reader that keeps its connection.
    zuxa::Database::Reader reader(db);
    zuxa::RowPage<zuxa::SpeechLogRow> read;
    const Timing kept = time_runs([&] { read = reader.get_speech_paginated(1, 10, day, query); });
    const Timing per_call = time_runs([&] { db.get_speech_paginated(1, 10, day, query); });
    const std::string match = zuxa::fts_query(query).value_or("");
    const Timing bare = time_runs([&] { floor.page(match, day); });
    std::printf(
        "  %-24s %-10s %7lld%s matches, page of %2zu: median %6.2f ms, slowest %6.2f ms (%2d runs)"
        " | floor %6.2f ms | a connection per call %6.2f ms\n",
        shown(query).c_str(), day ? day->c_str() : "all days", static_cast<long long>(read.total),
        read.capped ? "+" : " ", read.rows.size(), kept.median, kept.slowest, kept.runs,
        bare.median, per_call.median);
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 1000000;
    bool rebuild = false;
    bool paste = true;
    bool upgrade = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rebuild") {
            rebuild = true;
        } else if (arg == "--upgrade") {
            upgrade = true;
        } else if (arg == "--no-paste") {
            paste = false;
        } else {
            rows = std::stoll(arg);
        }
    }
    const fs::path dir = fs::temp_directory_path() / "zuxa-search-bench";
    fs::create_directories(dir);
    const fs::path raw = dir / ("raw_v1_" + std::to_string(rows) + ".db");
    // v2: the index with prefixes of four letters.
    const fs::path indexed = dir / ("indexed_v2_" + std::to_string(rows) + ".db");
    const std::vector<std::string> words = vocabulary();
    if (!fs::exists(raw)) {
        std::printf("filling %lld rows...\n", static_cast<long long>(rows));
        fill(raw.string() + ".part", rows, words);
        fs::rename(raw.string() + ".part", raw);
    }
    if (rebuild || !fs::exists(indexed)) time_build(raw, indexed);
    if (upgrade) time_upgrade(raw, dir, rows);

    zuxa::Database db(indexed.string());
    Floor floor(indexed);
    // Zipf ranks: rank 1 is in about a third of all rows, rank 10 in about 1 in 20, rank 1000
    // in about 1 in 1000 (the index of a word in `words` is its rank - 1).
    std::printf("searches over %lld rows (first page of 10 and the count):\n",
                static_cast<long long>(rows));
    time_query(db, floor, words[999]);
    time_query(db, floor, words[99]);
    time_query(db, floor, words[9]);
    time_query(db, floor, words[0]);
    time_query(db, floor, words[99].substr(0, 3));  // a word being typed: a prefix
    time_query(db, floor, words[999] + " ");        // a trailing blank: whole words only
    time_query(db, floor, words[99] + " ");
    time_query(db, floor, words[99] + " " + words[199] + " " + words[299]);
    time_query(db, floor, words[9] + " " + words[19] + " " + words[29]);
    time_query(db, floor, words[0] + " " + words[1] + " " + words[2]);
    time_query(db, floor, words[99] + " " + words[199] + " " + words[299] + " ");
    time_query(db, floor, words[9] + " " + words[19] + " " + words[29] + " ");
    const std::string day = "2024-06-01";
    time_query(db, floor, words[99], day);
    time_query(db, floor, words[0] + " " + words[1] + " " + words[2], day);
    if (!paste) return 0;

    WordSource source(words, 11);
    const std::vector<std::string> pastes = {source.paste(1024), source.paste(10 * 1024),
                                             source.paste(100 * 1024)};
    for (const std::string& text : pastes) time_query(db, floor, text);
    const fs::path busy = dir / ("busy_day_v2_" + std::to_string(BUSY_DAY_ROWS) + ".db");
    if (!fs::exists(busy)) {
        std::printf("filling a day of %d rows...\n", BUSY_DAY_ROWS);
        fill_busy_day(busy.string() + ".part", words);
        fs::rename(busy.string() + ".part", busy);
    }
    zuxa::Database busy_db(busy.string());
    Floor busy_floor(busy);
    std::printf("searches over a day of %d rows:\n", BUSY_DAY_ROWS);
    time_query(busy_db, busy_floor, words[99], std::string(BUSY_DAY));
    time_query(busy_db, busy_floor, words[0] + " " + words[1] + " " + words[2],
               std::string(BUSY_DAY));
    for (const std::string& text : pastes)
        time_query(busy_db, busy_floor, text, std::string(BUSY_DAY));
    return 0;
}
