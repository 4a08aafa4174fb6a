/*
 * Fills a store file with rows of the caller's choosing over a SQLite connection of its own. The
 * constructor lets Database create the tables and then opens the same file; after that each add
 * call prepares, binds and steps one INSERT through the nested Statement and returns the new row's
 * id. Calls between begin() and commit() share one transaction, while an insert outside of one is
 * committed by itself. A refused open, prepare, insert or exec is thrown as std::runtime_error,
 * which fails the test that caused it.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "store/database.h"

namespace zuxa::testing {

// Writes rows straight into a store file made by Database, so that tests can choose the
// creation times and timestamps that the store would otherwise stamp itself.
class DetailsSeed {
  public:
    explicit DetailsSeed(const std::string& path) {
        // Needed only for what its construction does to the file: the INSERT statements below rely
        // on the tables being there. It is gone again when the constructor returns.
        Database schema(path);
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    }
    // An open transaction is rolled back here, so rows added after begin() last only if commit()
    // was called.
    ~DetailsSeed() { sqlite3_close(db_); }
    // A copy would share db_, and the connection would be closed twice.
    DetailsSeed(const DetailsSeed&) = delete;
    DetailsSeed& operator=(const DetailsSeed&) = delete;

    // One transaction for many rows saves a commit per row. Other connections see none of the rows
    // until commit().
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }

    // Takes the category before the priority, while the statement binds priority as 4 and category
    // as 5. Both are strings, so the compiler does not notice when a caller swaps them.
    std::int64_t add_task(const std::string& title, const std::optional<std::string>& description,
                          const std::string& created_at, const std::string& category = "Work",
                          const std::string& priority = "medium", bool completed = false,
                          std::optional<std::int64_t> speech_log_id = std::nullopt) {
        Statement st(db_,
                     "INSERT INTO tasks (speech_log_id, title, description, priority, category, "
                     "completed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
        bind_optional(st.get(), 1, speech_log_id);
        // SQLITE_TRANSIENT makes SQLite copy the text, and -1 makes it read up to the terminating
        // zero.
        sqlite3_bind_text(st.get(), 2, title.c_str(), -1, SQLITE_TRANSIENT);
        if (description)
            sqlite3_bind_text(st.get(), 3, description->c_str(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st.get(), 3);
        sqlite3_bind_text(st.get(), 4, priority.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st.get(), 5, category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st.get(), 6, completed ? 1 : 0);
        sqlite3_bind_text(st.get(), 7, created_at.c_str(), -1, SQLITE_TRANSIENT);
        return st.run(db_);
    }

    std::int64_t add_action(const std::string& title, const std::string& status, bool completed,
                            const std::string& created_at,
                            std::optional<std::int64_t> speech_log_id = std::nullopt) {
        Statement st(db_,
                     "INSERT INTO actions (speech_log_id, title, status, completed, created_at) "
                     "VALUES (?, ?, ?, ?, ?)");
        bind_optional(st.get(), 1, speech_log_id);
        sqlite3_bind_text(st.get(), 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st.get(), 3, status.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st.get(), 4, completed ? 1 : 0);
        sqlite3_bind_text(st.get(), 5, created_at.c_str(), -1, SQLITE_TRANSIENT);
        return st.run(db_);
    }

    // The timestamp is stored exactly as given, with or without a fraction of a second.
    std::int64_t add_speech(const std::string& text, const std::optional<std::string>& apps,
                            const std::string& timestamp) {
        Statement st(db_,
                     "INSERT INTO speech_log (speech_text, application_name, timestamp) "
                     "VALUES (?, ?, ?)");
        sqlite3_bind_text(st.get(), 1, text.c_str(), -1, SQLITE_TRANSIENT);
        if (apps)
            sqlite3_bind_text(st.get(), 2, apps->c_str(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st.get(), 2);
        sqlite3_bind_text(st.get(), 3, timestamp.c_str(), -1, SQLITE_TRANSIENT);
        return st.run(db_);
    }

    // (status, completed) of one action as stored.
    std::pair<std::string, int> action_state(std::int64_t id) {
        Statement st(db_, "SELECT status, completed FROM actions WHERE id = ?");
        sqlite3_bind_int64(st.get(), 1, id);
        if (sqlite3_step(st.get()) != SQLITE_ROW) throw std::runtime_error("no such action");
        // The pointer belongs to the statement and dies with it. The returned pair copies the text
        // before st is finalized, and a NULL status becomes an empty string.
        const auto* status = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        return {status ? status : "", sqlite3_column_int(st.get(), 1)};
    }

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

  private:
    // Finalizes its statement when the scope ends, also when run() throws. sqlite3_close() refuses
    // to close a connection that still has statements.
    class Statement {
      public:
        Statement(sqlite3* db, const char* sql) {
            if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
                throw std::runtime_error(sqlite3_errmsg(db));
        }
        ~Statement() { sqlite3_finalize(st_); }
        sqlite3_stmt* get() const { return st_; }
        // An INSERT without results is done after one step. The row id is kept per connection, so
        // db must be the connection the statement was prepared on.
        std::int64_t run(sqlite3* db) {
            if (sqlite3_step(st_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            return sqlite3_last_insert_rowid(db);
        }

      private:
        sqlite3_stmt* st_ = nullptr;
    };

    // An empty optional is stored as NULL, meaning a row without a speech log entry.
    static void bind_optional(sqlite3_stmt* st, int index, std::optional<std::int64_t> value) {
        if (value)
            sqlite3_bind_int64(st, index, *value);
        else
            sqlite3_bind_null(st, index);
    }

    sqlite3* db_ = nullptr;
};

}  // namespace zuxa::testing
