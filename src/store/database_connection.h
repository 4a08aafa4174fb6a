#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/sql_statement.h"

namespace zuxa {

// One connection for the length of one operation; closed on every path. Failures throw
// SqliteError.
class Database::Connection {
  public:
    Connection(const std::string& path, std::chrono::milliseconds busy_timeout);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    SqlStatement prepare(std::string_view sql);
    void exec(const char* sql);
    std::int64_t last_insert_id() const;
    bool in_transaction() const;

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace zuxa
