// Search figures over a speech log of 1,000,000 utterances (or the count given):
//   search_bench [rows] [--rebuild]
// 1. Building the index for rows that existed before it (what the first start after an upgrade
//    does in the background), while a writer saves an utterance every 100 ms: total time and the
//    slowest save.
// 2. A one-word and a three-word search: the records tab's first page and count
//    (get_speech_paginated, connection included), median and slowest of 50 runs, for words of
//    several frequencies, and with a day filter.
//
// The corpus: 6 to 20 words per utterance drawn from 20,000 made-up words with Zipf frequencies
// (s = 1), so a few words are in a large part of the rows, as in real speech. Fixtures live in
// the temp folder (zuxa-search-bench/) and are reused; --rebuild times the build again.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int VOCABULARY = 20000;
constexpr int SECONDS_APART = 90;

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

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES "
                       "(?1, 'Firefox, Code', strftime('%Y-%m-%d %H:%M:%S', '2023-01-01 "
                       "08:00:00', '+' || ?2 || ' seconds'))",
                       -1, &st, nullptr);
    std::vector<double> cdf(words.size());
    double sum = 0;
    for (std::size_t i = 0; i < words.size(); ++i) cdf[i] = sum += 1.0 / static_cast<double>(i + 1);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, sum);
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string text;
        const int n = 6 + static_cast<int>(rng() % 15);
        for (int w = 0; w < n; ++w) {
            const auto k = std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin();
            if (w > 0) text += ' ';
            text += words[static_cast<std::size_t>(k)];
        }
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, i * SECONDS_APART);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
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

void time_query(zuxa::Database& db, const std::string& query,
                const std::optional<std::string>& day = std::nullopt) {
    std::vector<double> times;
    std::int64_t total = 0;
    std::size_t rows = 0;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        auto [page, count] = db.get_speech_paginated(1, 10, day, query);
        times.push_back(ms_since(start));
        total = count;
        rows = page.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("  %-28s %-12s %8lld matches, page of %zu: median %6.2f ms, slowest %6.2f ms\n",
                ("\"" + query + "\"").c_str(), day ? day->c_str() : "(all days)",
                static_cast<long long>(total), rows, times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 1000000;
    bool rebuild = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rebuild") {
            rebuild = true;
        } else {
            rows = std::stoll(arg);
        }
    }
    const fs::path dir = fs::temp_directory_path() / "zuxa-search-bench";
    fs::create_directories(dir);
    const fs::path raw = dir / ("raw_v1_" + std::to_string(rows) + ".db");
    const fs::path indexed = dir / ("indexed_v1_" + std::to_string(rows) + ".db");
    const std::vector<std::string> words = vocabulary();
    if (!fs::exists(raw)) {
        std::printf("filling %lld rows...\n", static_cast<long long>(rows));
        fill(raw.string() + ".part", rows, words);
        fs::rename(raw.string() + ".part", raw);
    }
    if (rebuild || !fs::exists(indexed)) time_build(raw, indexed);

    zuxa::Database db(indexed.string());
    // Zipf ranks: rank 1 is in about a third of all rows, rank 10 in about 1 in 20, rank 1000
    // in about 1 in 1000 (the index of a word in `words` is its rank - 1).
    std::printf("searches over %lld rows (first page of 10 and the count):\n",
                static_cast<long long>(rows));
    time_query(db, words[999]);
    time_query(db, words[99]);
    time_query(db, words[9]);
    time_query(db, words[0]);
    time_query(db, words[9].substr(0, 3));  // a word being typed: a prefix
    time_query(db, words[999] + " ");       // a trailing blank: whole words only
    time_query(db, words[99] + " ");
    time_query(db, words[99] + " " + words[199] + " " + words[299]);
    time_query(db, words[9] + " " + words[19] + " " + words[29]);
    time_query(db, words[0] + " " + words[1] + " " + words[2]);
    time_query(db, words[99] + " " + words[199] + " " + words[299] + " ");
    time_query(db, words[9] + " " + words[19] + " " + words[29] + " ");
    const std::string day = "2024-06-01";
    time_query(db, words[99], day);
    time_query(db, words[0] + " " + words[1] + " " + words[2], day);
    return 0;
}
