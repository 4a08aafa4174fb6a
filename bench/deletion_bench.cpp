// Deletion figures: how long deleting utterances past a keeping time holds the database's
// write lock (it is one transaction, with the search entries), for logs of 100,000 and
// 1,000,000 utterances of which half go; and the slowest save of a writer that tries every
// 100 ms meanwhile, as dictation's queue does (its first try never waits; what waits is journaled
// and offered again).
//   deletion_bench [rows...]
// The fixture (indexed, as the program keeps it) is built once into the temp folder
// (zuxa-deletion-bench/) and copied for each run.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `rows` utterances of 12 words, one every 90 s from 2024-01-01 (a million span about three
// years), saved through the triggers so that each is indexed.
void fill(const fs::path& path, std::int64_t rows) {
    { zuxa::Database schema(path.string()); }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, "
                       "strftime('%Y-%m-%d %H:%M:%S', '2024-01-01 08:00:00', '+' || ?2 || "
                       "' seconds'))",
                       -1, &st, nullptr);
    static const char* WORDS[] = {"invoice",  "garden", "meeting",  "call",    "bank",
                                  "transfer", "remind", "tomorrow", "project", "draft",
                                  "review",   "budget", "client",   "lunch",   "friday"};
    std::uint64_t seed = 7;
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string text;
        for (int w = 0; w < 12; ++w) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            text += std::string(WORDS[(seed >> 33) % 15]) + " ";
        }
        text += std::to_string(i);
        sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, i * 90);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The day of the middle row: the keeping time that deletes half.
std::string middle_day(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT substr(timestamp, 1, 10) FROM speech_log ORDER BY id LIMIT 1 "
                       "OFFSET (SELECT COUNT(*) / 2 FROM speech_log)",
                       -1, &st, nullptr);
    std::string day;
    if (sqlite3_step(st) == SQLITE_ROW)
        day = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return day;
}

void run(std::int64_t rows) {
    const fs::path dir = fs::temp_directory_path() / "zuxa-deletion-bench";
    fs::create_directories(dir);
    const fs::path fixture = dir / ("indexed_v1_" + std::to_string(rows) + ".db");
    if (!fs::exists(fixture)) {
        std::printf("filling %lld rows...\n", static_cast<long long>(rows));
        fill(fixture.string() + ".part", rows);
        fs::rename(fixture.string() + ".part", fixture);
    }
    const fs::path copy = dir / "run.db";
    fs::copy_file(fixture, copy, fs::copy_options::overwrite_existing);
    const std::string first_kept = middle_day(copy);
    zuxa::Database db(copy.string());

    // A writer beside it, as dictation's queue: a first try that never waits, then one every
    // 100 ms that waits up to 250 ms, until it is stored.
    std::atomic<bool> done{false};
    double slowest_save = 0;
    int saves = 0, waited = 0;
    std::thread writer([&] {
        zuxa::Database other(copy.string());
        while (!done) {
            const auto start = Clock::now();
            const zuxa::PendingUtterance u{other.speech_timestamp(),
                                           "said while deleting " + std::to_string(saves),
                                           std::nullopt};
            if (other.store_utterances({u}, std::chrono::milliseconds(0))) {
                ++waited;
                while (other.store_utterances({u}, std::chrono::milliseconds(250)))
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            slowest_save = std::max(slowest_save, ms_since(start));
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    const zuxa::SpeechDeletion deleted = db.delete_speech_before(first_kept);
    const double took = ms_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    writer.join();
    std::printf(
        "%8lld rows: deleted %lld (before %s) in %.0f ms (%.0f rows/ms)%s; writer: %d saves, %d "
        "waited, slowest %.0f ms until stored\n",
        static_cast<long long>(rows), static_cast<long long>(deleted.rows), first_kept.c_str(),
        took, took > 0 ? static_cast<double>(deleted.rows) / took : 0.0,
        deleted.ok() ? "" : " FAILED", saves, waited, slowest_save);
    fs::remove(copy);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoll(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};
    for (const std::int64_t rows : sizes) run(rows);
}
