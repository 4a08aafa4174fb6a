#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zuxa {

// A prepared statement, finalized on every path. Values are only ever bound, never spliced in.
// Every failure throws SqliteError.
class SqlStatement {
  public:
    SqlStatement(sqlite3* db, std::string_view sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    SqlStatement& bind(int index, std::int64_t value);
    SqlStatement& bind(int index, const std::string& value);
    SqlStatement& bind(int index, const std::optional<std::string>& value);
    SqlStatement& bind(int index, std::optional<std::int64_t> value);

    // True while a row is available.
    bool step();
    void run();
    // Makes the statement ready to run again; the bindings stay until rebound.
    void reset();

    bool is_null(int col) const;
    std::int64_t integer(int col) const;
    std::string text(int col) const;
    // The same text without a copy: valid until the next step, reset or read of the column as
    // another type.
    std::string_view text_view(int col) const;
    std::optional<std::string> optional_text(int col) const;
    std::optional<std::int64_t> optional_integer(int col) const;
    // Stored 0 or null is false, any other number true.
    bool flag(int col) const;
    // Null or empty text reads as `fallback`.
    std::string text_or(int col, const char* fallback) const;

  private:
    void _check(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace zuxa
