/*
 * Gives tests raw SQLite access to the database file that the owned Database object uses. Each
 * call opens its own connection on the path db_ reports, runs its SQL and closes the connection on
 * return, so it sees only committed data and holds no lock between calls. log_processed() and
 * count() build on text(), which yields the first column of the first row. A failure to open or
 * prepare is thrown as std::runtime_error.
 */
#include "ai/temp_store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace zuxa::testing {
namespace {

struct Conn {
    sqlite3* db = nullptr;
    explicit Conn(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
        // Waits up to 5 seconds for a lock held by another connection, such as the store's own,
        // before SQLite reports busy.
        sqlite3_busy_timeout(db, 5000);
    }
    ~Conn() { sqlite3_close(db); }
};

// Must be declared after the Conn it uses: locals are destroyed in reverse order, and
// sqlite3_close refuses to close a connection that still has an unfinalized statement.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db));
        }
    }
    ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

// dir_ is declared before db_, so the folder is there when the path is formed and goes only after
// the Database is destroyed.
TempStore::TempStore(std::chrono::milliseconds busy_timeout)
    : db_(std::make_unique<Database>(dir_.file("zuxa.db"), Database::Clock{}, busy_timeout)) {}

TempStore::~TempStore() = default;

std::int64_t TempStore::add_log(const std::string& text, const std::string& timestamp,
                                const std::optional<std::string>& apps) {
    Conn c(db_->db_path());
    Stmt st(c.db,
            "INSERT INTO speech_log (speech_text, application_name, timestamp) VALUES (?, ?, ?)");
    sqlite3_bind_text(st.s, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    if (apps) {
        sqlite3_bind_text(st.s, 2, apps->c_str(), -1, SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(st.s, 2);
    }
    sqlite3_bind_text(st.s, 3, timestamp.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) throw std::runtime_error("insert");
    // The last rowid is kept per connection, so it has to be read from the one that did the
    // insert.
    return sqlite3_last_insert_rowid(c.db);
}

bool TempStore::log_processed(std::int64_t id) {
    // A missing row or a NULL flag gives nullopt, which differs from "1" and so counts as not
    // processed.
    return text("SELECT ai_processed FROM speech_log WHERE id = " + std::to_string(id)) == "1";
}

std::int64_t TempStore::count(const std::string& table) {
    // A table name cannot be a bound parameter, hence the concatenation.
    return std::stoll(text("SELECT COUNT(*) FROM " + table).value_or("0"));
}

std::optional<int> TempStore::run_processed(const std::string& scheduled_time) {
    Conn c(db_->db_path());
    Stmt st(c.db, "SELECT processed FROM scheduled_ai_runs WHERE scheduled_time = ?");
    sqlite3_bind_text(st.s, 1, scheduled_time.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
    // A NULL column reads as 0 here.
    return sqlite3_column_int(st.s, 0);
}

std::optional<std::int64_t> TempStore::run_logs(const std::string& scheduled_time) {
    Conn c(db_->db_path());
    Stmt st(c.db, "SELECT logs_processed FROM scheduled_ai_runs WHERE scheduled_time = ?");
    sqlite3_bind_text(st.s, 1, scheduled_time.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(st.s, 0);
}

std::optional<std::string> TempStore::text(const std::string& sql) {
    Conn c(db_->db_path());
    Stmt st(c.db, sql);
    if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
    const auto* v = sqlite3_column_text(st.s, 0);
    if (v == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(v));
}

void TempStore::exec(const std::string& sql) {
    Conn c(db_->db_path());
    char* error = nullptr;
    if (sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied first, because sqlite3_free releases the buffer that error points to.
        const std::string message = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("exec: " + message);
    }
}

}  // namespace zuxa::testing
