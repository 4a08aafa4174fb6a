#pragma once

#include "shell/file_logger.h"
#include "store/sql_statement.h"
#include "store/sqlite_error.h"

namespace zuxa {

// Templates over the connection type because Database::Connection is private to Database and
// can only be named by its members.

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT; rolls back on any failure. The write lock is
// taken up front, so the busy time-out applies to it once and not to every statement.
template <typename Conn, typename Body>
void write_transaction(Conn& conn, Body&& body) {
    conn.exec("BEGIN IMMEDIATE");
    try {
        body();
        conn.exec("COMMIT");
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
            // SQLite may have rolled back already.
        }
        throw;
    }
}

// One item of a batch: binds and runs its statement. When the statement fails and the
// transaction is still open, SQLite has undone that statement alone: the failure is logged and
// the item is not created (false). When the failure ended the transaction (SQLite rolls back the
// whole of it on, e.g., a full disk or an I/O error), the items before it are gone as well, so
// the failure is thrown for the batch to count as not stored.
template <typename Conn, typename Bind>
bool run_batch_item(Conn& conn, SqlStatement& statement, const char* context, Bind&& bind) {
    try {
        bind(statement);
        statement.run();
        statement.reset();
        return true;
    } catch (const SqliteError& e) {
        statement.reset();
        if (!conn.in_transaction()) throw;
        log_exception(e, context);
        return false;
    }
}

}  // namespace zuxa
