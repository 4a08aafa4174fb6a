#pragma once

#include <sqlite3.h>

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

// One item of a batch: binds and runs its statement. When the item itself is refused (a
// constraint, a value too big or of the wrong type) and the transaction is still open, SQLite has
// undone that statement alone: the failure is logged and the item is not created (false). Any
// other failure is the batch's and is thrown: one that ended the transaction (SQLite rolls back
// the whole of it on, e.g., a full disk or an I/O error) took the items before it too, and one
// of the store (a damaged search index, say) would refuse every item alike.
template <typename Conn, typename Bind>
bool run_batch_item(Conn& conn, SqlStatement& statement, const char* context, Bind&& bind) {
    try {
        bind(statement);
        statement.run();
        statement.reset();
        return true;
    } catch (const SqliteError& e) {
        statement.reset();
        const int primary = e.code() & 0xFF;
        const bool refused =
            primary == SQLITE_CONSTRAINT || primary == SQLITE_TOOBIG || primary == SQLITE_MISMATCH;
        if (!refused || !conn.in_transaction()) throw;
        log_exception(e, context);
        return false;
    }
}

}  // namespace zuxa
