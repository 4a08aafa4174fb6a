#include "store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/file_logger.h"
#include "app/log_lock.h"

namespace zuxa {

namespace {

// Statements shared by the single and the batched writes.
constexpr const char* INSERT_TASK_SQL =
    "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, due_date, "
    "completed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)";
constexpr const char* INSERT_ACTION_SQL =
    "INSERT INTO actions (speech_log_id, title, status, due_date, completed) "
    "VALUES (?1, ?2, ?3, ?4, 0)";
constexpr const char* MARK_PROCESSED_SQL = "UPDATE speech_log SET ai_processed = 1 WHERE id = ?1";

// A failed SQLite call, with the engine's own message.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(WHITE_SPACE);
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(WHITE_SPACE);
    return std::string(text.substr(begin, end - begin + 1));
}

// A prepared statement, finalized on every path. Values are only ever bound, never spliced in.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        const int rc =
            sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            throw SqliteError(
                "SQLite could not prepare a statement: " + std::string(sqlite3_errmsg(db)), rc);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value) {
        _check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        _check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
        return *this;
    }
    Statement& bind(int index, const std::optional<std::string>& value) {
        if (!value) {
            _check(sqlite3_bind_null(stmt_, index));
            return *this;
        }
        return bind(index, *value);
    }
    Statement& bind(int index, std::optional<std::int64_t> value) {
        if (!value) {
            _check(sqlite3_bind_null(stmt_, index));
            return *this;
        }
        return bind(index, *value);
    }

    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqliteError("SQLite statement failed: " + std::string(sqlite3_errmsg(db_)), rc);
    }
    void run() {
        while (step()) {
        }
    }
    // Makes the statement ready to run again; the bindings stay until rebound.
    void reset() { sqlite3_reset(stmt_); }

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        if (data == nullptr) return {};
        return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    std::optional<std::string> optional_text(int col) const {
        if (is_null(col)) return std::nullopt;
        return text(col);
    }
    std::optional<std::int64_t> optional_integer(int col) const {
        if (is_null(col)) return std::nullopt;
        return integer(col);
    }
    // Stored 0 or null is false, any other number true.
    bool flag(int col) const {
        switch (sqlite3_column_type(stmt_, col)) {
            case SQLITE_NULL:
                return false;
            case SQLITE_INTEGER:
                return sqlite3_column_int64(stmt_, col) != 0;
            default:
                return sqlite3_column_double(stmt_, col) != 0.0;
        }
    }
    // Null or empty text reads as `fallback`.
    std::string text_or(int col, const char* fallback) const {
        std::string value = text(col);
        return value.empty() ? std::string(fallback) : value;
    }

  private:
    void _check(int rc) {
        if (rc != SQLITE_OK) {
            throw SqliteError("SQLite could not bind a value: " + std::string(sqlite3_errmsg(db_)),
                              rc);
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* SPEECH_COLUMNS = "SELECT id, speech_text, application_name, timestamp ";

SpeechLogRow read_speech_row(const Statement& s) {
    return SpeechLogRow{s.integer(0), s.text(1), s.optional_text(2), s.text(3)};
}

std::vector<SpeechLogRow> read_speech_rows(Statement& s) {
    std::vector<SpeechLogRow> rows;
    while (s.step()) rows.push_back(read_speech_row(s));
    return rows;
}

constexpr const char* TASK_COLUMNS =
    "SELECT id, speech_log_id, title, description, priority, status, category, due_date, "
    "completed, created_at FROM tasks ";

TaskRecord read_task(const Statement& s) {
    TaskRecord t;
    t.id = s.integer(0);
    t.speech_log_id = s.optional_integer(1);
    t.title = s.text(2);
    t.description = s.optional_text(3);
    t.priority = s.text_or(4, "medium");
    t.status = s.text_or(5, "pending");
    t.category = s.text_or(6, "Work");
    t.due = s.text(7);
    t.completed = s.flag(8);
    t.created_at = s.text(9);
    return t;
}

constexpr const char* ACTION_COLUMNS =
    "SELECT id, speech_log_id, title, status, due_date, completed, created_at FROM actions ";

ActionRecord read_action(const Statement& s) {
    ActionRecord a;
    a.id = s.integer(0);
    a.speech_log_id = s.optional_integer(1);
    a.title = s.text(2);
    a.status = s.text_or(3, "todo");
    a.due = s.text(4);
    a.completed = s.flag(5);
    a.created_at = s.text(6);
    return a;
}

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

// One calendar day as a half-open text range over the stored timestamps, so that the index
// serves it. DATE() reads the filter exactly as a DATE(timestamp) = DATE(?) comparison would (a
// non-date gives NULL and so no row). A stored timestamp lies on day D exactly when its text
// begins with D, i.e. D <= timestamp < D with its last digit raised by one; unlike "the next
// day" this bound needs no calendar arithmetic (DATE() keeps days such as 2024-02-30 as given
// and cannot step past 9999-12-31).
constexpr const char* DAY_RANGE =
    "timestamp >= DATE(?1) AND timestamp < "
    "substr(DATE(?1), 1, 9) || char(unicode(substr(DATE(?1), 10)) + 1)";

template <typename Result, typename Body>
Result guarded(const char* context, Result neutral, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        log_exception(e, context);
    } catch (...) {
        log_exception(std::current_exception(), context);
    }
    return neutral;
}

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
bool run_batch_item(Conn& conn, Statement& statement, const char* context, Bind&& bind) {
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

template <typename Body>
void guarded_void(const char* context, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        log_exception(e, context);
    } catch (...) {
        log_exception(std::current_exception(), context);
    }
}

}  // namespace

// One connection for the length of one operation; closed on every path.
class Database::Connection {
  public:
    Connection(const std::string& path, std::chrono::milliseconds busy_timeout) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw SqliteError("SQLite could not open the file: " + message, rc);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    void exec(const char* sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            std::string message = error != nullptr ? error : sqlite3_errstr(rc);
            sqlite3_free(error);
            throw SqliteError(message, rc);
        }
    }
    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

  private:
    sqlite3* db_ = nullptr;
};

Database::Connection Database::_get_connection() const {
    return Connection(db_path_, busy_timeout_);
}

Database::Database(std::string db_path, Clock clock, std::chrono::milliseconds busy_timeout)
    : db_path_(std::move(db_path)),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::system_clock::now)),
      busy_timeout_(busy_timeout) {
    try {
        _init_database();
    } catch (const std::exception& e) {
        throw std::runtime_error("The database '" + db_path_ +
                                 "' cannot be opened or set up: " + e.what());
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
        conn.exec(CREATE_TIMESTAMP_INDEX);
        conn.exec(CREATE_TASK_ORDER_INDEX);
        conn.exec(CREATE_ACTION_ORDER_INDEX);
        conn.exec("COMMIT");
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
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

// ---- Speech log ----

void Database::save_speech(const std::optional<std::string>& speech_text,
                           const std::vector<std::string>& application_names) {
    std::optional<std::string> joined;
    if (!application_names.empty()) {
        joined.emplace();
        for (std::size_t i = 0; i < application_names.size(); ++i) {
            if (i > 0) *joined += ", ";
            *joined += application_names[i];
        }
    }
    save_speech(speech_text, joined);
}

void Database::save_speech(const std::optional<std::string>& speech_text,
                           const std::optional<std::string>& application_text) {
    guarded_void("saving speech to database", [&] {
        if (!speech_text) return;
        const std::string text = trimmed(*speech_text);
        if (text.empty()) return;
        Connection conn = _get_connection();
        conn.prepare(
                "INSERT INTO speech_log (speech_text, application_name, timestamp) "
                "VALUES (?1, ?2, ?3)")
            .bind(1, text)
            .bind(2, application_text)
            .bind(3, _local_now_text(true))
            .run();
    });
}

std::pair<std::vector<SpeechLogRow>, std::int64_t> Database::get_speech_paginated(
    std::int64_t page, std::int64_t per_page, const std::optional<std::string>& date_filter) {
    using Page = std::pair<std::vector<SpeechLogRow>, std::int64_t>;
    return guarded("retrieving paginated speech", Page{}, [&] {
        const std::int64_t offset = (page - 1) * per_page;
        const bool filtered = date_filter && !date_filter->empty();
        const std::string where = filtered ? std::string("WHERE ") + DAY_RANGE + " " : "";
        Connection conn = _get_connection();

        Statement count = conn.prepare("SELECT COUNT(*) FROM speech_log " + where);
        if (filtered) count.bind(1, *date_filter);
        const std::int64_t total = count.step() ? count.integer(0) : 0;

        Statement rows = conn.prepare(std::string(SPEECH_COLUMNS) + "FROM speech_log " + where +
                                      "ORDER BY timestamp DESC LIMIT ?2 OFFSET ?3");
        if (filtered) rows.bind(1, *date_filter);
        rows.bind(2, per_page).bind(3, offset);
        return Page{read_speech_rows(rows), total};
    });
}

std::vector<SpeechLogRow> Database::get_unprocessed_logs(std::int64_t limit) {
    return guarded("retrieving unprocessed logs", std::vector<SpeechLogRow>{}, [&] {
        Connection conn = _get_connection();
        Statement s = conn.prepare(std::string(SPEECH_COLUMNS) +
                                   "FROM speech_log WHERE ai_processed = 0 AND speech_text IS NOT "
                                   "NULL AND speech_text != '' ORDER BY timestamp ASC LIMIT ?1");
        s.bind(1, limit);
        return read_speech_rows(s);
    });
}

std::vector<SpeechLogRow> Database::get_logs_from_time_range(const std::string& start_time,
                                                             const std::string& end_time,
                                                             bool unprocessed_only) {
    return guarded("retrieving logs from time range", std::vector<SpeechLogRow>{}, [&] {
        Connection conn = _get_connection();
        Statement s = conn.prepare(
            std::string(SPEECH_COLUMNS) +
            "FROM speech_log WHERE timestamp >= ?1 AND timestamp < ?2 AND speech_text IS NOT NULL "
            "AND speech_text != '' " +
            (unprocessed_only ? "AND ai_processed = 0 " : "") + "ORDER BY timestamp ASC");
        s.bind(1, start_time).bind(2, end_time);
        return read_speech_rows(s);
    });
}

void Database::mark_log_processed(std::int64_t log_id) {
    guarded_void("marking log as processed", [&] {
        Connection conn = _get_connection();
        conn.prepare(MARK_PROCESSED_SQL).bind(1, log_id).run();
    });
}

void Database::mark_logs_processed(const std::vector<std::int64_t>& log_ids) {
    if (log_ids.empty()) return;
    guarded_void("marking log as processed", [&] {
        Connection conn = _get_connection();
        write_transaction(conn, [&] {
            Statement update = conn.prepare(MARK_PROCESSED_SQL);
            for (const std::int64_t id : log_ids) {
                run_batch_item(conn, update, "marking log as processed",
                               [&](Statement& s) { s.bind(1, id); });
            }
        });
    });
}

// ---- Tasks and actions ----

std::optional<std::int64_t> Database::save_task(std::optional<std::int64_t> speech_log_id,
                                                const std::optional<std::string>& title,
                                                const std::optional<std::string>& description,
                                                const std::optional<std::string>& priority,
                                                const std::optional<std::string>& status,
                                                const std::optional<std::string>& category,
                                                const std::optional<std::string>& due_date) {
    return guarded("saving task", std::optional<std::int64_t>{}, [&] {
        Connection conn = _get_connection();
        conn.prepare(INSERT_TASK_SQL)
            .bind(1, speech_log_id)
            .bind(2, title)
            .bind(3, description)
            .bind(4, priority)
            .bind(5, status)
            .bind(6, category)
            .bind(7, due_date)
            .run();
        return std::optional<std::int64_t>(conn.last_insert_id());
    });
}

std::optional<std::int64_t> Database::save_action(std::optional<std::int64_t> speech_log_id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& status,
                                                  const std::optional<std::string>& due_date) {
    return guarded("saving action", std::optional<std::int64_t>{}, [&] {
        Connection conn = _get_connection();
        conn.prepare(INSERT_ACTION_SQL)
            .bind(1, speech_log_id)
            .bind(2, title)
            .bind(3, status)
            .bind(4, due_date)
            .run();
        return std::optional<std::int64_t>(conn.last_insert_id());
    });
}

std::optional<std::vector<SavedTaskIds>> Database::save_extraction(
    std::optional<std::int64_t> speech_log_id, const std::vector<ExtractedTask>& tasks) {
    std::vector<SavedTaskIds> ids(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        ids[i].action_ids.resize(tasks[i].actions.size());
    if (tasks.empty()) return ids;
    // A failure of the whole transaction is logged under the context of what was being written.
    const char* context = "saving task";
    try {
        Connection conn = _get_connection();
        write_transaction(conn, [&] {
            Statement insert_task = conn.prepare(INSERT_TASK_SQL);
            Statement insert_action = conn.prepare(INSERT_ACTION_SQL);
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                const ExtractedTask& task = tasks[i];
                context = "saving task";
                if (run_batch_item(conn, insert_task, context, [&](Statement& s) {
                        s.bind(1, speech_log_id)
                            .bind(2, task.title)
                            .bind(3, task.description)
                            .bind(4, task.priority)
                            .bind(5, task.status)
                            .bind(6, task.category)
                            .bind(7, task.due_date);
                    })) {
                    ids[i].task_id = conn.last_insert_id();
                }
                context = "saving action";
                for (std::size_t a = 0; a < task.actions.size(); ++a) {
                    const ExtractedAction& action = task.actions[a];
                    if (run_batch_item(conn, insert_action, context, [&](Statement& s) {
                            s.bind(1, speech_log_id)
                                .bind(2, action.title)
                                .bind(3, action.status)
                                .bind(4, action.due_date);
                        })) {
                        ids[i].action_ids[a] = conn.last_insert_id();
                    }
                }
            }
            context = "saving task";
        });
    } catch (...) {
        log_exception(std::current_exception(), context);
        return std::nullopt;  // rolled back: nothing of the extraction is stored
    }
    return ids;
}

std::vector<TaskRecord> Database::get_all_tasks() {
    return guarded("retrieving tasks", std::vector<TaskRecord>{}, [&] {
        Connection conn = _get_connection();
        Statement s = conn.prepare(std::string(TASK_COLUMNS) + "ORDER BY created_at DESC, id DESC");
        std::vector<TaskRecord> tasks;
        while (s.step()) tasks.push_back(read_task(s));
        return tasks;
    });
}

std::map<std::int64_t, std::string> Database::get_task_priorities(
    const std::vector<std::int64_t>& speech_log_ids) {
    using Priorities = std::map<std::int64_t, std::string>;
    return guarded("retrieving task priorities", Priorities{}, [&] {
        std::vector<std::int64_t> wanted = speech_log_ids;
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        Priorities priorities;
        if (wanted.empty()) return priorities;
        Connection conn = _get_connection();
        // Only the placeholders' count goes into the text; the ids are bound. Chunks keep far
        // below SQLite's parameter limit; a page of the actions tab is one chunk.
        constexpr std::size_t CHUNK = 500;
        for (std::size_t from = 0; from < wanted.size(); from += CHUNK) {
            const std::size_t count = std::min(CHUNK, wanted.size() - from);
            std::string placeholders;
            for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ", ?";
            // The same order as get_all_tasks, so the first row per log id is its first task.
            // "+created_at" keeps the planner from walking the whole created_at index for the
            // order: one pass over the table and a sort of the few matching rows is cheaper.
            Statement s =
                conn.prepare("SELECT speech_log_id, priority FROM tasks WHERE speech_log_id IN (" +
                             placeholders + ") ORDER BY +created_at DESC, id DESC");
            for (std::size_t i = 0; i < count; ++i)
                s.bind(static_cast<int>(i + 1), wanted[from + i]);
            while (s.step()) priorities.try_emplace(s.integer(0), s.text_or(1, "medium"));
        }
        return priorities;
    });
}

std::pair<std::vector<TaskRecord>, std::int64_t> Database::get_tasks_paginated(
    std::int64_t page, std::int64_t per_page) {
    using Page = std::pair<std::vector<TaskRecord>, std::int64_t>;
    return guarded("retrieving paginated tasks", Page{}, [&] {
        Connection conn = _get_connection();
        Statement count = conn.prepare("SELECT COUNT(*) FROM tasks");
        const std::int64_t total = count.step() ? count.integer(0) : 0;
        Statement s = conn.prepare(std::string(TASK_COLUMNS) +
                                   "ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2");
        s.bind(1, per_page).bind(2, (page - 1) * per_page);
        Page result{{}, total};
        while (s.step()) result.first.push_back(read_task(s));
        return result;
    });
}

std::pair<std::vector<ActionRecord>, std::int64_t> Database::get_actions_paginated(
    std::int64_t page, std::int64_t per_page, const std::optional<std::string>& status_filter) {
    using Page = std::pair<std::vector<ActionRecord>, std::int64_t>;
    return guarded("retrieving paginated actions", Page{}, [&] {
        const bool filtered = status_filter && !status_filter->empty();
        const std::string where = filtered ? "WHERE status = ?3 " : "";
        Connection conn = _get_connection();
        Statement count = conn.prepare("SELECT COUNT(*) FROM actions " + where);
        if (filtered) count.bind(3, *status_filter);
        const std::int64_t total = count.step() ? count.integer(0) : 0;
        Statement s = conn.prepare(std::string(ACTION_COLUMNS) + where +
                                   "ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2");
        if (filtered) s.bind(3, *status_filter);
        s.bind(1, per_page).bind(2, (page - 1) * per_page);
        Page result{{}, total};
        while (s.step()) result.first.push_back(read_action(s));
        return result;
    });
}

void Database::update_action_status(std::int64_t action_id, const std::string& status,
                                    std::optional<bool> completed) {
    guarded_void("updating action status", [&] {
        Connection conn = _get_connection();
        if (completed) {
            conn.prepare("UPDATE actions SET status = ?1, completed = ?2 WHERE id = ?3")
                .bind(1, status)
                .bind(2, std::int64_t{*completed ? 1 : 0})
                .bind(3, action_id)
                .run();
        } else {
            conn.prepare("UPDATE actions SET status = ?1 WHERE id = ?2")
                .bind(1, status)
                .bind(2, action_id)
                .run();
        }
    });
}

// ---- Scheduled runs ----

std::optional<std::int64_t> Database::get_or_create_scheduled_run(
    const std::string& scheduled_time) {
    return guarded("getting/creating scheduled run", std::optional<std::int64_t>{}, [&] {
        Connection conn = _get_connection();
        // Lookup and insert under one write lock, so two threads creating the same slot both
        // get its id instead of one of them failing on the unique column.
        conn.exec("BEGIN IMMEDIATE");
        try {
            Statement find =
                conn.prepare("SELECT id FROM scheduled_ai_runs WHERE scheduled_time = ?1");
            find.bind(1, scheduled_time);
            std::optional<std::int64_t> id;
            if (find.step()) {
                id = find.integer(0);
            } else {
                conn.prepare(
                        "INSERT INTO scheduled_ai_runs (scheduled_time, processed) VALUES (?1, 0)")
                    .bind(1, scheduled_time)
                    .run();
                id = conn.last_insert_id();
            }
            conn.exec("COMMIT");
            return id;
        } catch (...) {
            try {
                conn.exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    });
}

void Database::mark_scheduled_run_completed(const std::string& scheduled_time,
                                            std::int64_t logs_processed) {
    guarded_void("marking scheduled run as completed", [&] {
        Connection conn = _get_connection();
        conn.prepare(
                "UPDATE scheduled_ai_runs SET processed = 1, logs_processed = ?1, "
                "processed_at = CURRENT_TIMESTAMP WHERE scheduled_time = ?2")
            .bind(1, logs_processed)
            .bind(2, scheduled_time)
            .run();
    });
}

std::vector<std::pair<std::string, std::int64_t>> Database::get_unprocessed_scheduled_runs(
    const std::optional<std::string>& before_time) {
    using Runs = std::vector<std::pair<std::string, std::int64_t>>;
    return guarded("getting unprocessed scheduled runs", Runs{}, [&] {
        const std::string bound =
            before_time && !before_time->empty() ? *before_time : _local_now_text(false);
        Connection conn = _get_connection();
        Statement s = conn.prepare(
            "SELECT scheduled_time, id FROM scheduled_ai_runs WHERE processed = 0 AND "
            "scheduled_time < ?1 ORDER BY scheduled_time ASC");
        s.bind(1, bound);
        Runs runs;
        while (s.step()) runs.emplace_back(s.text(0), s.integer(1));
        return runs;
    });
}

bool Database::is_scheduled_run_processed(const std::string& scheduled_time) {
    return guarded("checking scheduled run status", false, [&] {
        Connection conn = _get_connection();
        Statement s =
            conn.prepare("SELECT processed FROM scheduled_ai_runs WHERE scheduled_time = ?1");
        s.bind(1, scheduled_time);
        return s.step() && !s.is_null(0) && s.integer(0) == 1;
    });
}

}  // namespace zuxa
