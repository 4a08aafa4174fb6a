#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/sql_statement.h"

namespace zuxa {

// One connection for the length of one operation; closed on every path. Failures throw
// SqliteError.
class Database::Connection {
  public:
    // A read-only connection creates no file and writes nothing.
    Connection(const std::string& path, std::chrono::milliseconds busy_timeout,
               bool read_only = false);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    SqlStatement prepare(std::string_view sql);
    void exec(const char* sql);
    std::int64_t last_insert_id() const;
    bool in_transaction() const;
    // From now on a statement under way is abandoned as soon as `stop` answers true: it is
    // asked every few thousand steps of the engine (SQLITE_INTERRUPT) and while the statement
    // waits for a lock held elsewhere (SQLITE_BUSY, before the busy time-out).
    void interrupt_when(std::function<bool()> stop);

  private:
    struct Interrupt {
        std::function<bool()> stop;
        std::chrono::milliseconds busy_timeout;
        std::chrono::steady_clock::time_point waiting_since;
    };

    sqlite3* db_ = nullptr;
    std::chrono::milliseconds busy_timeout_;
    std::unique_ptr<Interrupt> interrupt_;  // its address is given to SQLite
};

}  // namespace zuxa
