/*
 * Wraps one SQLite prepared statement: the constructor prepares it, the bind overloads fill its
 * parameters, step() moves from row to row and the column readers take values from the current
 * row. Result codes of preparing, binding and stepping other than success become exceptions
 * carrying SQLite's message and code. Parameters count from 1, columns from 0. To run it again,
 * call reset() before binding new values.
 */
#include "store/sql_statement.h"

#include <sqlite3.h>

#include "store/sqlite_error.h"

namespace zuxa {

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) : db_(db) {
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run after this throw, and nothing leaks: SQLite leaves the
        // statement pointer null when preparing fails.
        throw SqliteError(
            "SQLite could not prepare a statement: " + std::string(sqlite3_errmsg(db)), rc);
    }
}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(stmt_);
}

SqlStatement& SqlStatement::bind(int index, std::int64_t value) {
    _check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be gone before the
    // statement runs.
    _check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, const std::optional<std::string>& value) {
    if (!value) {
        _check(sqlite3_bind_null(stmt_, index));
        return *this;
    }
    return bind(index, *value);
}

SqlStatement& SqlStatement::bind(int index, std::optional<std::int64_t> value) {
    if (!value) {
        _check(sqlite3_bind_null(stmt_, index));
        return *this;
    }
    return bind(index, *value);
}

bool SqlStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteError("SQLite statement failed: " + std::string(sqlite3_errmsg(db_)), rc);
}

void SqlStatement::run() {
    while (step()) {
    }
}

void SqlStatement::reset() {
    // The code returned here only repeats the error of the last step, which step() has already
    // thrown.
    sqlite3_reset(stmt_);
}

bool SqlStatement::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::int64_t SqlStatement::integer(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

std::string SqlStatement::text(int col) const {
    return std::string(text_view(col));
}

std::string_view SqlStatement::text_view(int col) const {
    // The text is fetched before its length, since fetching may convert the value and the length
    // must be that of the converted text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (data == nullptr) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::string> SqlStatement::optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

std::optional<std::int64_t> SqlStatement::optional_integer(int col) const {
    if (is_null(col)) return std::nullopt;
    return integer(col);
}

bool SqlStatement::flag(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL:
            return false;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(stmt_, col) != 0;
        default:
            // Text goes through SQLite's conversion to a number: '0.5' is true, while 'yes'
            // converts to 0.0 and is false.
            return sqlite3_column_double(stmt_, col) != 0.0;
    }
}

std::string SqlStatement::text_or(int col, const char* fallback) const {
    std::string value = text(col);
    return value.empty() ? std::string(fallback) : value;
}

void SqlStatement::_check(int rc) {
    if (rc != SQLITE_OK) {
        throw SqliteError("SQLite could not bind a value: " + std::string(sqlite3_errmsg(db_)), rc);
    }
}

}  // namespace zuxa
