#include <sqlite3.h>

#include <array>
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

static_assert(SEARCH_INDEX_TABLES.size() == 3, "one failure flag per index (database.h)");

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

// The tables in which FTS5 keeps an index with external content.
constexpr std::array<const char*, 4> SHADOW_TABLES = {"data", "idx", "docsize", "config"};
constexpr std::array<const char*, 3> TRIGGER_KINDS = {"insert", "delete", "update"};
constexpr std::array<const char*, 2> BUILDING_TRIGGER_KINDS = {"delete", "update"};
// An index taken out of use is emptied this many rows of its big tables a step (about 2 MB of
// pages), so that no step holds the file long; dropping it whole would take a second.
constexpr std::array<std::pair<const char*, std::int64_t>, 2> RETIRE_CHUNKS = {
    {{"data", 500}, {"docsize", 20000}}};
// A build logs how far it is at each tenth of the ids it found waiting.
constexpr std::int64_t PROGRESS_STEPS = 10;

bool is_no_module(const std::exception& e) {
    return std::string_view(e.what()).find("no such module") != std::string_view::npos;
}

// How a missing or damaged FTS5 index fails a statement: a missing table or a shadow table
// that does not answer (SQLITE_ERROR), a structure that does not read (SQLITE_CORRUPT). A lock,
// a full disk or a read-only file fail otherwise, and an index is no cure for those.
bool is_index_damage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_ERROR || primary == SQLITE_CORRUPT;
}

// Templates because Database::Connection is private to Database.
template <typename Conn>
bool in_schema(Conn& conn, const char* type, const std::string& name) {
    SqlStatement s = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2");
    s.bind(1, std::string(type)).bind(2, name);
    return s.step();
}

template <typename Conn>
int trigger_count(Conn& conn, const SearchIndexTable& table) {
    SqlStatement s = conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1, ?2, ?3)");
    s.bind(1, table.trigger_name("insert"))
        .bind(2, table.trigger_name("delete"))
        .bind(3, table.trigger_name("update"));
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

template <typename Conn>
int building_trigger_count(Conn& conn, const SearchIndexTable& table) {
    SqlStatement s = conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1, ?2)");
    s.bind(1, table.building_trigger_name("delete")).bind(2, table.building_trigger_name("update"));
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

// The options an index was made with, as the schema keeps them (the name before them may be
// quoted after a rename).
template <typename Conn>
bool made_as_now(Conn& conn, const SearchIndexTable& table, const std::string& name) {
    SqlStatement s =
        conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.bind(1, name);
    if (!s.step()) return false;
    const std::string sql = s.text(0);
    const std::string wanted = " USING " + table.module_arguments();
    return sql.size() >= wanted.size() &&
           sql.compare(sql.size() - wanted.size(), wanted.size(), wanted) == 0;
}

template <typename Conn>
bool build_under_way(Conn& conn, const SearchIndexTable& table) {
    if (!in_schema(conn, "table", "search_index_build")) return false;
    SqlStatement s = conn.prepare("SELECT 1 FROM search_index_build WHERE table_name = ?1");
    s.bind(1, std::string(table.content));
    return s.step();
}

template <typename Conn>
std::int64_t pending_rows(Conn& conn, const SearchIndexTable& table, std::int64_t after_id) {
    SqlStatement s =
        conn.prepare(std::string("SELECT COUNT(*) FROM ") + table.content + " WHERE id > ?1");
    s.bind(1, after_id);
    return s.step() ? s.integer(0) : 0;
}

// Those of a build as well.
template <typename Conn>
void drop_triggers(Conn& conn, const SearchIndexTable& table) {
    for (const char* kind : TRIGGER_KINDS)
        conn.exec(("DROP TRIGGER IF EXISTS " + table.trigger_name(kind)).c_str());
    for (const char* kind : BUILDING_TRIGGER_KINDS)
        conn.exec(("DROP TRIGGER IF EXISTS " + table.building_trigger_name(kind)).c_str());
}

// The damage that keeps an FTS5 table from being used, or "" when it is whole and opens.
// Throws when the FTS5 module is missing and on failures of the file itself.
template <typename Conn>
std::string fts_table_damage(Conn& conn, const std::string& name) {
    for (const char* shadow : SHADOW_TABLES) {
        const std::string part = name + "_" + shadow;
        if (!in_schema(conn, "table", part)) return "its table " + part + " is missing";
    }
    try {
        // Opening the index reads its configuration and its structure record.
        conn.prepare("SELECT rowid FROM " + name + " WHERE rowid = 0").step();
    } catch (const SqliteError& e) {
        if (is_no_module(e) || !is_index_damage(e.code())) throw;
        return e.what();
    }
    return {};
}

// What a start finds of one index.
struct IndexFinding {
    bool exists = false;  // the FTS5 table is in the schema
    std::string damage;   // why it cannot be used; empty when it is whole and opens
    int triggers = 0;
    int building_triggers = 0;
    bool building = false;
    bool made_as_now = false;  // with the options of this version
    // The index is being built again beside the one in use (next_index); empty or its damage.
    bool next_exists = false;
    std::string next_damage;

    // A build in place (into an index that answers for the rows it has reached), a build beside
    // an index in use, or an index that is complete.
    bool in_order() const {
        if (!exists || !damage.empty()) return false;
        if (!building) return triggers == 3 && made_as_now && !next_exists;
        if (building_triggers != 2) return false;
        return next_exists ? next_damage.empty() && triggers == 3 : triggers == 0 && made_as_now;
    }
    // Whole and complete, only made with other options: built again beside itself.
    bool outdated() const {
        return exists && damage.empty() && !building && triggers == 3 && !made_as_now &&
               !next_exists;
    }
};

// Reads only. Throws when the FTS5 module is missing and on failures of the file itself.
template <typename Conn>
IndexFinding inspect(Conn& conn, const SearchIndexTable& table) {
    IndexFinding f;
    f.triggers = trigger_count(conn, table);
    f.building = build_under_way(conn, table);
    f.building_triggers = building_trigger_count(conn, table);
    f.exists = in_schema(conn, "table", table.index);
    if (!f.exists) {
        if (f.triggers > 0) f.damage = "it is missing, its triggers are not";
        return f;
    }
    f.damage = fts_table_damage(conn, table.index);
    f.made_as_now = made_as_now(conn, table, table.index);
    f.next_exists = in_schema(conn, "table", table.next_index());
    if (f.next_exists) f.next_damage = fts_table_damage(conn, table.next_index());
    return f;
}

// Drops an FTS5 table and its own tables. SQLite opens an index to drop it, so one that no
// longer opens goes another way: its own tables one by one, then its schema entry, which owns
// no pages.
template <typename Conn>
void drop_fts_table(Conn& conn, const std::string& index) {
    try {
        conn.exec(("DROP TABLE IF EXISTS " + index).c_str());
        return;
    } catch (const SqliteError& e) {
        if (!is_index_damage(e.code()) || !conn.in_transaction()) throw;
    }
    for (const char* shadow : SHADOW_TABLES)
        conn.exec(("DROP TABLE IF EXISTS " + index + "_" + shadow).c_str());
    conn.exec("PRAGMA writable_schema = ON");
    try {
        conn.prepare("DELETE FROM sqlite_master WHERE type = 'table' AND name = ?1")
            .bind(1, index)
            .run();
        // A new schema version makes every connection, this one too, read the schema anew.
        SqlStatement version = conn.prepare("PRAGMA schema_version");
        const std::int64_t current = version.step() ? version.integer(0) : 0;
        conn.exec(("PRAGMA schema_version = " + std::to_string(current + 1)).c_str());
    } catch (...) {
        conn.exec("PRAGMA writable_schema = OFF");
        throw;
    }
    conn.exec("PRAGMA writable_schema = OFF");
}

// Drops the index, the one being built beside it, their tables and their triggers.
template <typename Conn>
void remove_index(Conn& conn, const SearchIndexTable& table) {
    drop_triggers(conn, table);
    drop_fts_table(conn, table.retired_index());
    drop_fts_table(conn, table.next_index());
    drop_fts_table(conn, table.index);
}

template <typename Conn>
void start_build(Conn& conn, const SearchIndexTable& table, const std::string& target) {
    conn.prepare("INSERT INTO search_index_build (table_name, indexed_upto) VALUES (?1, 0)")
        .bind(1, std::string(table.content))
        .run();
    for (const std::string& trigger : table.building_trigger_sqls(target))
        conn.exec(trigger.c_str());
}

// An empty index in place of whatever was there; the rows that exist are left to the build.
// Inside a write transaction.
template <typename Conn>
void make_index_anew(Conn& conn, const SearchIndexTable& table) {
    conn.exec(CREATE_BUILD_STATE);
    remove_index(conn, table);
    conn.exec(table.create_sql().c_str());
    conn.prepare("DELETE FROM search_index_build WHERE table_name = ?1")
        .bind(1, std::string(table.content))
        .run();
    if (pending_rows(conn, table, 0) == 0) {
        for (const std::string& trigger : table.trigger_sqls()) conn.exec(trigger.c_str());
    } else {
        start_build(conn, table, table.index);
    }
}

// An index made with other options is built again beside itself, and answers searches until
// the new one takes its place (build_search_index). Inside a write transaction.
template <typename Conn>
void start_rebuild_beside(Conn& conn, const SearchIndexTable& table) {
    if (pending_rows(conn, table, 0) == 0) {
        make_index_anew(conn, table);
        return;
    }
    conn.exec(CREATE_BUILD_STATE);
    conn.prepare("DELETE FROM search_index_build WHERE table_name = ?1")
        .bind(1, std::string(table.content))
        .run();
    conn.exec(table.create_sql(table.next_index()).c_str());
    start_build(conn, table, table.next_index());
}

// The last step of a build, under the lock of its last rows: the index complete, kept in step
// by its triggers from here on.
template <typename Conn>
void finish_build(Conn& conn, const SearchIndexTable& table, bool beside) {
    drop_triggers(conn, table);
    if (beside) {
        // The old index goes later, in steps (retire_index).
        drop_fts_table(conn, table.retired_index());
        conn.exec(
            ("ALTER TABLE " + std::string(table.index) + " RENAME TO " + table.retired_index())
                .c_str());
        conn.exec(("ALTER TABLE " + table.next_index() + " RENAME TO " + table.index).c_str());
    }
    for (const std::string& trigger : table.trigger_sqls()) conn.exec(trigger.c_str());
    conn.prepare("DELETE FROM search_index_build WHERE table_name = ?1")
        .bind(1, std::string(table.content))
        .run();
}

// Waits while a write of this store is under way, as long as writes go on at most.
template <typename Stopped>
void give_way(const std::atomic<int>& writes, const Stopped& stopped) {
    // Writers first, but a store written without a break still gets its turn.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (writes.load() > 0 && !stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Empties an index taken out of use in short steps, then drops it. False when stopped first
// (the next start goes on).
template <typename Conn, typename Stopped>
bool retire_index(Conn& conn, const SearchIndexTable& table, const std::atomic<int>& writes,
                  const Stopped& stopped) {
    const std::string retired = table.retired_index();
    while (in_schema(conn, "table", retired)) {
        give_way(writes, stopped);
        if (stopped()) return false;
        try {
            write_transaction(conn, [&] {
                std::int64_t removed = 0;
                for (const auto& [shadow, chunk] : RETIRE_CHUNKS) {
                    const std::string part = retired + "_" + shadow;
                    if (!in_schema(conn, "table", part)) continue;
                    conn.prepare("DELETE FROM " + part + " WHERE rowid IN (SELECT rowid FROM " +
                                 part + " LIMIT ?1)")
                        .bind(1, chunk)
                        .run();
                    removed += conn.changes();
                }
                if (removed == 0) drop_fts_table(conn, retired);
            });
        } catch (const SqliteError& e) {
            if ((e.code() & 0xFF) != SQLITE_BUSY) throw;
        }
        std::this_thread::sleep_for(BUILD_PAUSE);
    }
    return true;
}

}  // namespace

void Database::_init_search() {
    try {
        if (fts5_ == Fts5::off) throw SqliteError("no such module: fts5", SQLITE_ERROR);
        // A look that takes no write lock: starting on sound indexes changes nothing, so a lock
        // held elsewhere does not hold the start.
        std::array<IndexFinding, SEARCH_INDEX_TABLES.size()> findings;
        {
            Connection conn = _get_connection();
            for (std::size_t i = 0; i < SEARCH_INDEX_TABLES.size(); ++i)
                findings[i] = inspect(conn, SEARCH_INDEX_TABLES[i]);
        }
        for (std::size_t i = 0; i < SEARCH_INDEX_TABLES.size(); ++i) {
            if (findings[i].in_order()) continue;
            const SearchIndexTable& table = SEARCH_INDEX_TABLES[i];
            Connection conn = _get_connection();
            try {
                write_transaction(conn, [&] {
                    const IndexFinding f = inspect(conn, table);  // again, under the lock
                    if (f.in_order()) return;
                    if (f.outdated()) {
                        log("The search index of " + std::string(table.content) +
                                " is built again with new options in the background; the one "
                                "it has answers until then",
                            "INFO");
                        start_rebuild_beside(conn, table);
                        return;
                    }
                    if (!f.damage.empty()) {
                        log("The search index of " + std::string(table.content) + " is damaged (" +
                                f.damage + "): it is built anew in the background",
                            "WARNING");
                    }
                    // New, damaged, or left without triggers by a start without FTS5 or by a
                    // save that failed in it: from scratch.
                    make_index_anew(conn, table);
                });
            } catch (const SqliteError& e) {
                const int code = e.code() & 0xFF;
                if (is_no_module(e) || code == SQLITE_BUSY || code == SQLITE_LOCKED) throw;
                // This index is off for the run; saves never need it (see _write_indexed).
                log_exception(e, "setting up the search index of " + std::string(table.content) +
                                     " (its search is off until the next start)");
                (*index_failed_)[i] = true;
            }
        }
        search_available_ = true;
    } catch (const std::exception& e) {
        search_available_ = false;
        if (!is_no_module(e)) {
            // A lock held elsewhere, say. The indexes stay as they are, their triggers too, so
            // that no row is left out of them; the next start sets them up.
            log_exception(e, "setting up the search index (search is off until the next start)");
            return;
        }
        log("Full-text search is off: this SQLite has no FTS5 module", "WARNING");
        // Triggers of an earlier start with FTS5 would make every insert fail here; without
        // them the index goes stale and is rebuilt from scratch when FTS5 is back.
        guarded_void("setting up the search index", [&] {
            Connection conn = _get_connection();
            write_transaction(conn, [&] {
                for (const SearchIndexTable& table : SEARCH_INDEX_TABLES)
                    drop_triggers(conn, table);
                conn.exec(CREATE_BUILD_STATE);
                conn.exec("DELETE FROM search_index_build");
            });
        });
    }
}

bool Database::_index_usable(std::size_t index) const {
    return search_available_ && !(*index_failed_)[index].load();
}

void Database::_write_indexed(Connection& conn, std::initializer_list<std::size_t> indexed,
                              const std::function<void()>& body) {
    std::exception_ptr first;
    std::string first_text;
    try {
        write_transaction(conn, body);
        return;
    } catch (const SqliteError& e) {
        if (!is_index_damage(e.code())) throw;
        first = std::current_exception();
        first_text = e.what();
    }
    bool triggers = false;
    for (const std::size_t i : indexed)
        triggers = triggers || trigger_count(conn, SEARCH_INDEX_TABLES[i]) > 0;
    if (!triggers) std::rethrow_exception(first);
    // The same write without the indexes. Their triggers go in the same transaction, so a
    // failure that remains leaves them as they were; a start without them builds them anew.
    write_transaction(conn, [&] {
        for (const std::size_t i : indexed) drop_triggers(conn, SEARCH_INDEX_TABLES[i]);
        body();
    });
    for (const std::size_t i : indexed) {
        if ((*index_failed_)[i].exchange(true)) continue;
        log("The search index of " + std::string(SEARCH_INDEX_TABLES[i].content) +
                " failed while saving (" + first_text +
                "): saved without it; its search finds nothing until the next start, which "
                "builds the index anew in the background",
            "WARNING");
    }
}

bool Database::search_index_pending() {
    if (!search_available_) return false;
    return guarded("checking the search index", false, [&] {
        Connection conn = _get_connection();
        if (!in_schema(conn, "table", "search_index_build")) return false;
        SqlStatement s = conn.prepare("SELECT COUNT(*) FROM search_index_build");
        return s.step() && s.integer(0) > 0;
    });
}

void Database::_check_index(std::size_t index, const std::function<bool()>& stop_requested) {
    const SearchIndexTable& table = SEARCH_INDEX_TABLES[index];
    std::string damage;
    {
        // The check reads the whole index under the write lock (about 5 s for a million rows),
        // so it gives way to every write of this store; it is then left for the next start.
        Connection conn = _get_connection();
        bool gave_way = false;
        conn.interrupt_when([&] {
            gave_way = writes_under_way_->load() > 0;
            return gave_way || (stop_requested && stop_requested());
        });
        try {
            conn.exec((std::string("INSERT INTO ") + table.index + " (" + table.index +
                       ") VALUES ('integrity-check')")
                          .c_str());
            return;
        } catch (const SqliteError& e) {
            if (gave_way) {
                log("The check of the search index of " + std::string(table.content) +
                        " gave way to a write; it is left for the next start",
                    "INFO");
            }
            if (!is_index_damage(e.code())) return;  // stopped, or a lock held elsewhere
            damage = e.what();
        }
    }
    log("The search index of " + std::string(table.content) + " is damaged (" + damage +
            "): it is built anew",
        "WARNING");
    Connection conn = _get_connection();
    write_transaction(conn, [&] { make_index_anew(conn, table); });
}

void Database::build_search_index(const std::function<bool()>& stop_requested) {
    if (!search_available_) return;
    guarded_void("building the search index", [&] {
        const auto stopped = [&] { return stop_requested && stop_requested(); };
        Connection conn = _get_connection();
        for (std::size_t index = 0; index < SEARCH_INDEX_TABLES.size(); ++index) {
            const SearchIndexTable& table = SEARCH_INDEX_TABLES[index];
            if (!_index_usable(index)) continue;
            if (!retire_index(conn, table, *writes_under_way_, stopped)) return;
            if (!build_under_way(conn, table)) {
                _check_index(index, stop_requested);
                if (!build_under_way(conn, table)) continue;
            }
            const std::string name(table.content);
            bool logged = false;
            // How far the build is, by ids: from where its first step began to the last id then.
            std::int64_t first_done = 0;
            std::int64_t last_id = 0;
            std::int64_t progress_logged = 0;
            const auto started = std::chrono::steady_clock::now();
            for (;;) {
                give_way(*writes_under_way_, stopped);
                if (stopped()) return;
                bool finished = true;
                const auto step = [&] {
                    SqlStatement state = conn.prepare(
                        "SELECT indexed_upto FROM search_index_build WHERE table_name = ?1");
                    state.bind(1, name);
                    if (!state.step()) return;  // nothing to do
                    const std::int64_t done = state.integer(0);
                    const bool beside = in_schema(conn, "table", table.next_index());
                    const std::string target = beside ? table.next_index() : table.index;
                    if (!logged) {
                        log("Building the search index of " + name + ": " +
                                std::to_string(pending_rows(conn, table, done)) + " rows",
                            "INFO");
                        logged = true;
                        first_done = done;
                        SqlStatement max = conn.prepare("SELECT MAX(id) FROM " + name);
                        last_id = max.step() ? max.integer(0) : 0;
                    } else if (last_id > first_done) {
                        const std::int64_t tenth =
                            (done - first_done) * PROGRESS_STEPS / (last_id - first_done);
                        if (tenth > progress_logged && tenth < PROGRESS_STEPS) {
                            progress_logged = tenth;
                            log("Building the search index of " + name + ": " +
                                    std::to_string(tenth * 100 / PROGRESS_STEPS) + "% done",
                                "INFO");
                        }
                    }
                    SqlStatement last =
                        conn.prepare(std::string("SELECT MAX(id), COUNT(*) FROM (SELECT id FROM ") +
                                     table.content + " WHERE id > ?1 ORDER BY id LIMIT ?2)");
                    last.bind(1, done).bind(2, BUILD_CHUNK);
                    last.step();
                    const std::int64_t count = last.integer(1);
                    if (count > 0) {
                        const std::int64_t upto = last.integer(0);
                        conn.prepare(table.backfill_sql(target)).bind(1, done).bind(2, upto).run();
                        conn.prepare(
                                "UPDATE search_index_build SET indexed_upto = ?2 "
                                "WHERE table_name = ?1")
                            .bind(1, name)
                            .bind(2, upto)
                            .run();
                    }
                    if (count < BUILD_CHUNK) {
                        // Under the same write lock as the last rows: no insert falls between.
                        // A table is dropped only with no read of this connection under way.
                        state.reset();
                        last.reset();
                        finish_build(conn, table, beside);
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
            if (!retire_index(conn, table, *writes_under_way_, stopped)) return;
        }
    });
}

}  // namespace zuxa
