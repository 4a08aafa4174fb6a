#include "store/database_connection.h"

#include <sqlite3.h>

#include <thread>
#include <utility>

#include "store/sqlite_error.h"

namespace zuxa {

Database::Connection::Connection(const std::string& path, std::chrono::milliseconds busy_timeout,
                                 bool read_only)
    : busy_timeout_(busy_timeout) {
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("SQLite could not open the file: " + message, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
}

Database::Connection::~Connection() {
    sqlite3_close(db_);
}

Database::Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      busy_timeout_(other.busy_timeout_),
      interrupt_(std::move(other.interrupt_)) {}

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

std::int64_t Database::Connection::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}

bool Database::Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

void Database::Connection::interrupt_when(std::function<bool()> stop) {
    interrupt_ = std::make_unique<Interrupt>(Interrupt{std::move(stop), busy_timeout_, {}});
    sqlite3_progress_handler(
        db_, 4000,
        [](void* state) -> int { return static_cast<Interrupt*>(state)->stop() ? 1 : 0; },
        interrupt_.get());
    // In place of sqlite3_busy_timeout: the same wait, in short sleeps, each after asking.
    sqlite3_busy_handler(
        db_,
        [](void* state, int tries) -> int {
            auto& interrupt = *static_cast<Interrupt*>(state);
            const auto now = std::chrono::steady_clock::now();
            if (tries == 0) interrupt.waiting_since = now;
            if (interrupt.stop() || now - interrupt.waiting_since >= interrupt.busy_timeout)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(tries < 10 ? 1 : 5));
            return 1;
        },
        interrupt_.get());
}

}  // namespace zuxa
