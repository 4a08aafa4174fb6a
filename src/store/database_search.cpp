#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "shell/file_logger.h"
#include "store/database.h"
#include "store/database_connection.h"
#include "store/guarded.h"
#include "store/search_index_tables.h"
#include "store/sql_statement.h"
#include "store/sqlite_error.h"
#include "store/write_transaction.h"

namespace zuxa {
namespace {

// Rows per build step: a step holds the write lock for about 35 ms.
constexpr std::int64_t BUILD_CHUNK = 2500;
// Between steps the build waits while a write of this store is under way (WriteTurn), so a save
// that arrives during a step gets the lock right after it. The pause leaves writers of other
// store objects a gap too (SQLite's busy handler retries every 5 to 15 ms in its first 50 ms).
constexpr std::chrono::milliseconds BUILD_PAUSE{15};

// While an index is being built for rows that existed before it, its table has a row here: the
// highest content id indexed so far. The triggers are created in the step that indexes the last
// row, so every later row is indexed by them and none twice.
constexpr const char* CREATE_BUILD_STATE =
    "CREATE TABLE IF NOT EXISTS search_index_build (table_name TEXT PRIMARY KEY, "
    "indexed_upto INTEGER NOT NULL)";

// Templates because Database::Connection is private to Database.
template <typename Conn>
bool has_all_triggers(Conn& conn, const SearchIndexTable& table) {
    SqlStatement s = conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1, ?2, ?3)");
    s.bind(1, table.trigger_name("insert"))
        .bind(2, table.trigger_name("delete"))
        .bind(3, table.trigger_name("update"));
    return s.step() && s.integer(0) == 3;
}

template <typename Conn>
std::int64_t pending_rows(Conn& conn, const SearchIndexTable& table, std::int64_t after_id) {
    SqlStatement s =
        conn.prepare(std::string("SELECT COUNT(*) FROM ") + table.content + " WHERE id > ?1");
    s.bind(1, after_id);
    return s.step() ? s.integer(0) : 0;
}

}  // namespace

void Database::_init_search() {
    try {
        Connection conn = _get_connection();
        if (fts5_ == Fts5::off) throw SqliteError("no such module: fts5", 1);
        write_transaction(conn, [&] {
            conn.exec(CREATE_BUILD_STATE);
            for (const SearchIndexTable& table : SEARCH_INDEX_TABLES) {
                conn.exec(table.create_sql().c_str());
                if (has_all_triggers(conn, table)) continue;
                SqlStatement state = conn.prepare(
                    "SELECT indexed_upto FROM search_index_build WHERE table_name = ?1");
                state.bind(1, std::string(table.content));
                if (state.step()) continue;  // a build under way: build_search_index resumes it
                // A new index, or one left behind by a start without FTS5: from scratch.
                conn.exec(table.delete_all_sql().c_str());
                if (pending_rows(conn, table, 0) == 0) {
                    for (const std::string& trigger : table.trigger_sqls())
                        conn.exec(trigger.c_str());
                } else {
                    conn.prepare(
                            "INSERT INTO search_index_build (table_name, indexed_upto) "
                            "VALUES (?1, 0)")
                        .bind(1, std::string(table.content))
                        .run();
                }
            }
        });
        search_available_ = true;
    } catch (const std::exception& e) {
        search_available_ = false;
        const bool no_module =
            std::string_view(e.what()).find("no such module") != std::string_view::npos;
        if (no_module) {
            log("Full-text search is off: this SQLite has no FTS5 module", "WARNING");
        } else {
            log_exception(e, "setting up the search index");
        }
        // Triggers of an earlier start with FTS5 would make every insert fail here; without
        // them the index goes stale and is rebuilt from scratch when FTS5 is back.
        guarded_void("setting up the search index", [&] {
            Connection conn = _get_connection();
            write_transaction(conn, [&] {
                for (const SearchIndexTable& table : SEARCH_INDEX_TABLES) {
                    for (const char* kind : {"insert", "delete", "update"}) {
                        conn.exec(("DROP TRIGGER IF EXISTS " + table.trigger_name(kind)).c_str());
                    }
                }
                conn.exec(CREATE_BUILD_STATE);
                conn.exec("DELETE FROM search_index_build");
            });
        });
    }
}

bool Database::search_index_pending() {
    if (!search_available_) return false;
    return guarded("checking the search index", false, [&] {
        Connection conn = _get_connection();
        SqlStatement s = conn.prepare("SELECT COUNT(*) FROM search_index_build");
        return s.step() && s.integer(0) > 0;
    });
}

void Database::build_search_index(const std::function<bool()>& stop_requested) {
    if (!search_available_) return;
    guarded_void("building the search index", [&] {
        const auto stopped = [&] { return stop_requested && stop_requested(); };
        Connection conn = _get_connection();
        for (const SearchIndexTable& table : SEARCH_INDEX_TABLES) {
            const std::string name(table.content);
            bool logged = false;
            const auto started = std::chrono::steady_clock::now();
            for (;;) {
                // Writers first, but a store written without a break still gets indexed.
                const auto yield_until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                while (writes_under_way_->load() > 0 && !stopped() &&
                       std::chrono::steady_clock::now() < yield_until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (stopped()) return;
                bool finished = true;
                const auto step = [&] {
                    SqlStatement state = conn.prepare(
                        "SELECT indexed_upto FROM search_index_build WHERE table_name = ?1");
                    state.bind(1, name);
                    if (!state.step()) return;  // nothing to do
                    const std::int64_t done = state.integer(0);
                    if (!logged) {
                        log("Building the search index of " + name + ": " +
                                std::to_string(pending_rows(conn, table, done)) + " rows",
                            "INFO");
                        logged = true;
                    }
                    SqlStatement last =
                        conn.prepare(std::string("SELECT MAX(id), COUNT(*) FROM (SELECT id FROM ") +
                                     table.content + " WHERE id > ?1 ORDER BY id LIMIT ?2)");
                    last.bind(1, done).bind(2, BUILD_CHUNK);
                    last.step();
                    const std::int64_t count = last.integer(1);
                    if (count > 0) {
                        const std::int64_t upto = last.integer(0);
                        conn.prepare(table.backfill_sql()).bind(1, done).bind(2, upto).run();
                        conn.prepare(
                                "UPDATE search_index_build SET indexed_upto = ?2 "
                                "WHERE table_name = ?1")
                            .bind(1, name)
                            .bind(2, upto)
                            .run();
                    }
                    if (count < BUILD_CHUNK) {
                        // Under the same write lock as the last rows: no insert falls between.
                        for (const std::string& trigger : table.trigger_sqls())
                            conn.exec(trigger.c_str());
                        conn.prepare("DELETE FROM search_index_build WHERE table_name = ?1")
                            .bind(1, name)
                            .run();
                    } else {
                        finished = false;
                    }
                };
                try {
                    write_transaction(conn, step);
                } catch (const SqliteError& e) {
                    // Busy writers come first; the build tries again later.
                    if ((e.code() & 0xFF) != SQLITE_BUSY) throw;
                    finished = false;
                }
                if (finished) break;
                std::this_thread::sleep_for(BUILD_PAUSE);
            }
            if (logged) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count();
                log("Search index of " + name + " built in " + std::to_string(ms) + " ms", "INFO");
            }
        }
    });
}

}  // namespace zuxa
