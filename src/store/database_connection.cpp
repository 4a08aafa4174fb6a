#include "store/database_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "store/sqlite_error.h"

namespace zuxa {

// The wait for a locked file when the caller can be stopped: SQLite's own busy time-out sleeps
// in steps of up to 100 ms and cannot be woken, so a quit would sit out the whole time-out.
struct Database::Connection::BusyWait {
    std::chrono::milliseconds limit;
    const std::function<bool()>* stop;
    std::chrono::steady_clock::time_point started;

    // SQLite's callback: nonzero to try the lock again (after sleeping here), 0 to give up.
    static int wait(void* self_ptr, int count) {
        using namespace std::chrono;
        auto& self = *static_cast<BusyWait*>(self_ptr);
        if (count == 0) self.started = steady_clock::now();
        if ((*self.stop)()) return 0;
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - self.started);
        if (waited >= self.limit) return 0;
        // Short at first, as SQLite does (most locks are brief), then a step small enough that
        // a stop is seen at once.
        constexpr int STEPS_MS[] = {1, 2, 5, 10, 15, 20};
        const milliseconds step{count < 6 ? STEPS_MS[count] : 25};
        std::this_thread::sleep_for(std::min(step, self.limit - waited));
        return (*self.stop)() ? 0 : 1;
    }
};

Database::Connection::Connection(const std::string& path, std::chrono::milliseconds busy_timeout,
                                 bool read_only, std::function<bool()> stop)
    : busy_timeout_(busy_timeout),
      stop_(stop ? std::make_unique<std::function<bool()>>(std::move(stop)) : nullptr) {
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("SQLite could not open the file: " + message, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    if (!stop_) {
        sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
        return;
    }
    busy_wait_ = std::make_unique<BusyWait>(BusyWait{busy_timeout, stop_.get(), {}});
    sqlite3_busy_handler(db_, &BusyWait::wait, busy_wait_.get());
    interrupt_when({});
}

Database::Connection::~Connection() {
    sqlite3_close(db_);
}

Database::Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      busy_timeout_(other.busy_timeout_),
      stop_(std::move(other.stop_)),
      interrupt_(std::move(other.interrupt_)),
      busy_wait_(std::move(other.busy_wait_)) {}

SqlStatement Database::Connection::prepare(std::string_view sql) {
    return SqlStatement(db_, sql);
}

void Database::Connection::exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(message, rc);
    }
}

std::int64_t Database::Connection::changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t Database::Connection::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}

bool Database::Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

void Database::Connection::interrupt_when(std::function<bool()> stop) {
    if (stop_) {
        // The connection's own stop counts as well.
        stop = [own = stop_.get(), also = std::move(stop)] { return (*own)() || (also && also()); };
    }
    interrupt_ = std::make_unique<std::function<bool()>>(std::move(stop));
    sqlite3_progress_handler(
        db_, 4000,
        [](void* stop_ptr) -> int {
            return (*static_cast<std::function<bool()>*>(stop_ptr))() ? 1 : 0;
        },
        interrupt_.get());
    // A wait for a lock held elsewhere asks the same stop between short sleeps.
    busy_wait_ = std::make_unique<BusyWait>(BusyWait{busy_timeout_, interrupt_.get(), {}});
    sqlite3_busy_handler(db_, &BusyWait::wait, busy_wait_.get());
}

}  // namespace zuxa
