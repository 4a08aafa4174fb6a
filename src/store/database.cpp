#include "store/database.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "shell/file_logger.h"
#include "shell/log_lock.h"
#include "store/database_connection.h"
#include "store/sqlite_error.h"

namespace zuxa {

namespace {

// The schema. Table order and column definitions are part of the file format other tools read.
constexpr const char* CREATE_SPEECH_LOG = R"(CREATE TABLE IF NOT EXISTS speech_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    speech_text TEXT NOT NULL,
    application_name TEXT,
    timestamp DATETIME DEFAULT CURRENT_TIMESTAMP
))";

constexpr const char* CREATE_TASKS = R"(CREATE TABLE IF NOT EXISTS tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    speech_log_id INTEGER,
    title TEXT NOT NULL,
    description TEXT,
    priority TEXT DEFAULT 'medium',
    status TEXT DEFAULT 'pending',
    category TEXT DEFAULT 'Work',
    due_date TEXT,
    completed INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (speech_log_id) REFERENCES speech_log (id)
))";

constexpr const char* CREATE_ACTIONS = R"(CREATE TABLE IF NOT EXISTS actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    speech_log_id INTEGER,
    title TEXT NOT NULL,
    status TEXT DEFAULT 'todo',
    due_date TEXT,
    completed INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (speech_log_id) REFERENCES speech_log (id)
))";

constexpr const char* ADD_AI_PROCESSED =
    "ALTER TABLE speech_log ADD COLUMN ai_processed INTEGER DEFAULT 0";

// A phrase taken back by voice ("scratch that") keeps its row; only the digests skip it. Added
// the way ai_processed was, so older files open unchanged and older readers ignore it.
constexpr const char* ADD_SCRATCHED =
    "ALTER TABLE speech_log ADD COLUMN scratched INTEGER DEFAULT 0";

constexpr const char* CREATE_SCHEDULED_AI_RUNS = R"(CREATE TABLE IF NOT EXISTS scheduled_ai_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scheduled_time DATETIME NOT NULL UNIQUE,
    processed INTEGER DEFAULT 0,
    processed_at DATETIME,
    logs_processed INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// The records tab pages and counts by timestamp on the window thread; without this index a
// million-row log costs a full scan and sort per page.
constexpr const char* CREATE_TIMESTAMP_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_speech_log_timestamp ON speech_log (timestamp)";

// The task and action lists page newest first (created_at DESC, id DESC); with these the page
// is read off the index instead of sorting the whole table for every page.
constexpr const char* CREATE_TASK_ORDER_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_tasks_created_at_id ON tasks (created_at, id)";
constexpr const char* CREATE_ACTION_ORDER_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_actions_created_at_id ON actions (created_at, id)";

}  // namespace

Database::Connection Database::_get_connection() const {
    return _get_connection(busy_timeout_);
}

Database::Connection Database::_get_connection(std::chrono::milliseconds busy_timeout) const {
    return Connection(db_path_, busy_timeout, read_only_, stop_requested_);
}

Database Database::stoppable(std::function<bool()> stop_requested) const {
    Database copy = *this;
    copy.stop_requested_ = std::move(stop_requested);
    return copy;
}

Database::Database(std::string db_path, Clock clock, std::chrono::milliseconds busy_timeout,
                   Fts5 fts5)
    : db_path_(std::move(db_path)),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::system_clock::now)),
      busy_timeout_(busy_timeout),
      fts5_(fts5) {
    try {
        _init_database();
    } catch (const std::exception& e) {
        throw std::runtime_error("The database '" + db_path_ +
                                 "' cannot be opened or set up: " + e.what());
    }
    _init_search();
}

Database Database::open_read_only(std::string db_path, std::chrono::milliseconds busy_timeout) {
    return Database(ReadOnly{}, std::move(db_path), busy_timeout);
}

Database::Database(ReadOnly, std::string db_path, std::chrono::milliseconds busy_timeout)
    : db_path_(std::move(db_path)),
      clock_(&std::chrono::system_clock::now),
      busy_timeout_(busy_timeout),
      fts5_(Fts5::off),
      read_only_(true) {
    try {
        Connection conn = _get_connection();
        // Reading the schema is what tells a database from any other file.
        SqlStatement tables = conn.prepare(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
            "name IN ('speech_log', 'tasks', 'actions')");
        if (!tables.step() || tables.integer(0) != 3) {
            throw std::runtime_error(
                "it is no Zuxa database (it lacks the speech_log, tasks and actions tables)");
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("The database '" + db_path_ + "' cannot be read: " + e.what());
    }
}

void Database::_init_database() {
    Connection conn = _get_connection();
    // One transaction, so a half-made schema is never left behind. Deferred: on a current file
    // every statement below is a no-op and takes no write lock.
    conn.exec("BEGIN");
    try {
        conn.exec(CREATE_SPEECH_LOG);
        conn.exec(CREATE_TASKS);
        conn.exec(CREATE_ACTIONS);
        try {
            conn.exec(ADD_AI_PROCESSED);
        } catch (const SqliteError& e) {
            // Only "the column exists already" is expected here.
            if (std::string_view(e.what()).find("duplicate column name") ==
                std::string_view::npos) {
                throw;
            }
        }
        conn.exec(CREATE_SCHEDULED_AI_RUNS);
        conn.exec("COMMIT");
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    // A file that cannot take the column (read-only, say) is used without taking phrases back.
    try {
        conn.exec(ADD_SCRATCHED);
    } catch (const SqliteError& e) {
        if (std::string_view(e.what()).find("duplicate column name") == std::string_view::npos)
            log_exception(e, "adding the scratched column (phrases cannot be taken back)");
    }
    {
        SqlStatement column = conn.prepare(
            "SELECT COUNT(*) FROM pragma_table_info('speech_log') WHERE name = 'scratched'");
        column.step();
        has_scratched_column_ = column.integer(0) > 0;
    }
    // The indexes only make reads faster: a file that cannot take them (read-only, say) is
    // used without them.
    try {
        conn.exec("BEGIN");
        conn.exec(CREATE_TIMESTAMP_INDEX);
        conn.exec(CREATE_TASK_ORDER_INDEX);
        conn.exec(CREATE_ACTION_ORDER_INDEX);
        conn.exec("COMMIT");
    } catch (const SqliteError& e) {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
        }
        log_exception(e, "creating the database indexes (the store works without them)");
    }
}

std::string Database::_local_now_text(bool with_fraction) const {
    using namespace std::chrono;
    const system_clock::time_point now = clock_();
    const auto seconds = floor<std::chrono::seconds>(now);
    const auto micros = duration_cast<microseconds>(now - seconds).count();
    const std::tm tm = local_tm(system_clock::to_time_t(seconds));
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string text = buf;
    if (with_fraction && micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        text += frac;
    }
    return text;
}

}  // namespace zuxa
