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
    // A read-only connection creates no file and writes nothing. With `stop`, a wait for a
    // locked file gives up as soon as `stop` answers true, and so does a long statement.
    Connection(const std::string& path, std::chrono::milliseconds busy_timeout,
               bool read_only = false, std::function<bool()> stop = {});
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    SqlStatement prepare(std::string_view sql);
    void exec(const char* sql);
    std::int64_t last_insert_id() const;
    // Rows changed by the last statement.
    std::int64_t changes() const;
    bool in_transaction() const;
    // From now on a statement under way is abandoned as soon as `stop` (or the connection's
    // own stop) answers true: it is asked every few thousand steps of the engine
    // (SQLITE_INTERRUPT) and while the statement waits for a lock held elsewhere (SQLITE_BUSY,
    // before the busy time-out).
    void interrupt_when(std::function<bool()> stop);

  private:
    struct BusyWait;

    sqlite3* db_ = nullptr;
    std::chrono::milliseconds busy_timeout_;
    // Their addresses are given to SQLite, so they stay put when the connection moves.
    std::unique_ptr<std::function<bool()>> stop_;
    std::unique_ptr<std::function<bool()>> interrupt_;
    std::unique_ptr<BusyWait> busy_wait_;
};

}  // namespace zuxa
