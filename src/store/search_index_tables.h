#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zuxa {

// One full-text index: an FTS5 table over columns of a content table (external content, so the
// text is stored once), kept in step by three triggers. All names are fixed here; nothing from
// outside goes into these statements.
struct SearchIndexTable {
    const char* content;  // the content table, rowid = its id
    const char* index;    // the FTS5 table
    std::vector<const char*> columns;

    std::string column_list(const char* prefix = "") const {
        std::string list;
        for (const char* column : columns) {
            if (!list.empty()) list += ", ";
            list += std::string(prefix) + column;
        }
        return list;
    }
    std::string trigger_name(const char* kind) const {
        return std::string(index) + "_after_" + kind;
    }
    std::string building_trigger_name(const char* kind) const {
        return std::string(index) + "_building_after_" + kind;
    }
    // While an index is built (or built again beside the one in use), the table it is built in:
    // the index itself, or this one, which then takes the index's place once complete.
    std::string next_index() const { return std::string(index) + "_next"; }
    // The index the one built beside it took the place of, until it is emptied and dropped.
    std::string retired_index() const { return std::string(index) + "_retired"; }
    // What follows USING in the index's definition; an index stored with other options is built
    // again.
    std::string module_arguments() const {
        // remove_diacritics 2 folds every diacritic, also of code points made of several parts.
        // The prefix indexes serve the word being typed: without one of its length FTS5 merges
        // the lists of every word the prefix begins, thousands for two letters and still tens
        // for four.
        return "fts5(" + column_list() + ", content='" + content +
               "', content_rowid='id', tokenize='unicode61 remove_diacritics 2', "
               "prefix='2 3 4')";
    }
    // The longest of those prefix indexes, in characters.
    static constexpr std::size_t LONGEST_INDEXED_PREFIX = 4;
    std::string create_sql(const std::string& name) const {
        return "CREATE VIRTUAL TABLE IF NOT EXISTS " + name + " USING " + module_arguments();
    }
    std::string create_sql() const { return create_sql(index); }
    std::string delete_all_sql() const {
        return std::string("INSERT INTO ") + index + " (" + index + ") VALUES ('delete-all')";
    }
    // Indexes the content rows with ?1 < id <= ?2 in `target`.
    std::string backfill_sql(const std::string& target) const {
        return "INSERT INTO " + target + " (rowid, " + column_list() + ") SELECT id, " +
               column_list() + " FROM " + content + " WHERE id > ?1 AND id <= ?2";
    }
    std::string backfill_sql() const { return backfill_sql(index); }
    // During a build, a row the build has passed already that is deleted or changed is taken
    // out of `target` (and put in again) by these; the rows it has not reached yet it reads as
    // they are when it gets there.
    std::vector<std::string> building_trigger_sqls(const std::string& target) const {
        const std::string passed = std::string(
                                       " WHEN old.id <= (SELECT indexed_upto FROM "
                                       "search_index_build WHERE table_name = '") +
                                   content + "')";
        const std::string delete_old = "INSERT INTO " + target + " (" + target + ", rowid, " +
                                       column_list() + ") VALUES ('delete', old.id, " +
                                       column_list("old.") + ");";
        const std::string insert_new = "INSERT INTO " + target + " (rowid, " + column_list() +
                                       ") VALUES (new.id, " + column_list("new.") + ");";
        return {
            "CREATE TRIGGER IF NOT EXISTS " + building_trigger_name("delete") +
                " AFTER DELETE ON " + content + passed + " BEGIN " + delete_old + " END",
            "CREATE TRIGGER IF NOT EXISTS " + building_trigger_name("update") +
                " AFTER UPDATE OF " + column_list() + " ON " + content + passed + " BEGIN " +
                delete_old + " " + insert_new + " END",
        };
    }
    std::vector<std::string> trigger_sqls() const {
        const std::string insert_new = std::string("INSERT INTO ") + index + " (rowid, " +
                                       column_list() + ") VALUES (new.id, " + column_list("new.") +
                                       ");";
        const std::string delete_old = std::string("INSERT INTO ") + index + " (" + index +
                                       ", rowid, " + column_list() +
                                       ") VALUES ('delete', old.id, " + column_list("old.") + ");";
        // Only a change of an indexed column touches the index (a status change does not).
        return {
            "CREATE TRIGGER IF NOT EXISTS " + trigger_name("insert") + " AFTER INSERT ON " +
                content + " BEGIN " + insert_new + " END",
            "CREATE TRIGGER IF NOT EXISTS " + trigger_name("delete") + " AFTER DELETE ON " +
                content + " BEGIN " + delete_old + " END",
            "CREATE TRIGGER IF NOT EXISTS " + trigger_name("update") + " AFTER UPDATE OF " +
                column_list() + " ON " + content + " BEGIN " + delete_old + " " + insert_new +
                " END",
        };
    }
};

// Positions in SEARCH_INDEX_TABLES.
constexpr std::size_t SPEECH_LOG_INDEX = 0;
constexpr std::size_t TASKS_INDEX = 1;
constexpr std::size_t ACTIONS_INDEX = 2;

inline const std::array<SearchIndexTable, 3> SEARCH_INDEX_TABLES = {{
    {"speech_log", "speech_log_fts", {"speech_text"}},
    {"tasks", "tasks_fts", {"title", "description"}},
    {"actions", "actions_fts", {"title"}},
}};

}  // namespace zuxa
