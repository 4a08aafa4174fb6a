#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/file_logger.h"
#include "store/database.h"
#include "support/fake_clock.h"
#include "support/line_collector.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::test {

namespace fs = std::filesystem;

// The instant whose local wall-clock reading is the given one (in the current TZ).
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour,
                                                        int minute, int second, int micros = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(t) + std::chrono::microseconds(micros);
}

// Sets TZ for the test's lifetime.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

// While alive, the process acts as an ordinary user, so that permission bits hold: root passes
// them all. What the test makes beforehand must belong to that user (hand_over).
class AsOrdinaryUser {
  public:
    static constexpr uid_t UID = 65534;  // nobody
    static constexpr gid_t GID = 65534;
    AsOrdinaryUser() {
        if (::geteuid() != 0) return;
        if (::setegid(GID) != 0 || ::seteuid(UID) != 0) throw std::runtime_error("seteuid");
        dropped_ = true;
    }
    ~AsOrdinaryUser() {
        if (!dropped_) return;
        [[maybe_unused]] const int a = ::seteuid(0);
        [[maybe_unused]] const int b = ::setegid(0);
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    // Gives `path` and everything below it to the ordinary user (only needed when root).
    static void hand_over(const fs::path& path) {
        if (::geteuid() != 0) return;
        [[maybe_unused]] int rc = ::chown(path.c_str(), UID, GID);
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::recursive_directory_iterator(path)) {
                rc = ::chown(entry.path().c_str(), UID, GID);
            }
        }
    }

  private:
    bool dropped_ = false;
};

// Direct SQL on the same file, for arranging and inspecting what the store cannot.
class RawDb {
  public:
    explicit RawDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err != nullptr ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql);
        }
    }

    using Row = std::vector<std::optional<std::string>>;
    // Every value as text (null stays null); binds the given texts to ?1, ?2, ...
    std::vector<Row> query(const std::string& sql, const std::vector<std::string>& args = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(),
                              static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
        }
        std::vector<Row> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                } else {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row.emplace_back(std::string(p, sqlite3_column_bytes(st, c)));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return rows;
    }
    std::string scalar(const std::string& sql, const std::vector<std::string>& args = {}) {
        auto rows = query(sql, args);
        if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<null>";
        return *rows[0][0];
    }
    sqlite3* handle() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// The process-wide log, pointed at a file of this test program; reads what was added since mark().
class LogTail {
  public:
    LogTail() {
        if (std::getenv("ZUXA_LOG_DIR") == nullptr) {
            static TempDir dir;  // outlives every test of the program
            ::setenv("ZUXA_LOG_DIR", dir.path().c_str(), 1);
        }
        static std::shared_ptr<FileLogger> logger =
            initialize_logging("store_tests_" + std::to_string(::getpid()) + ".log");
        // One file per test process (tests run in parallel); kept only when something failed.
        static struct Cleanup {
            fs::path path;
            ~Cleanup() {
                std::error_code ec;
                if (::testing::UnitTest::GetInstance()->Passed()) fs::remove(path, ec);
            }
        } cleanup{logger->log_file_path()};
        path_ = logger->log_file_path();
        mark();
    }
    void mark() { offset_ = size(); }
    std::string added() const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::uintmax_t size() const {
        std::error_code ec;
        const auto s = fs::file_size(path_, ec);
        return ec ? 0 : s;
    }
    fs::path path_;
    std::uintmax_t offset_ = 0;
};

}  // namespace zuxa::test
