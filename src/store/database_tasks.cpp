/*
 * Stores and reads the tasks and actions that come out of speech logs. The public methods open
 * their own connection and turn failures into a logged message and a neutral result; the `_read_`
 * methods work on a connection the caller passes in and let errors through to it. Writers first
 * take a WriteTurn; the inserts then run inside `_write_indexed`, naming the search indexes their
 * triggers touch. Paged reads run two statements over the same condition, one for the total and
 * one for the rows, and a text search goes through the FTS5 tables.
 */
#include "store/database.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database_connection.h"
#include "store/fts_query.h"
#include "store/guarded.h"
#include "store/search_index_tables.h"
#include "store/sql_statement.h"
#include "store/write_transaction.h"
#include "store/write_turn.h"

namespace zuxa {

namespace {

// Statements shared by the single and the batched writes.
constexpr const char* INSERT_TASK_SQL =
    "INSERT INTO tasks (speech_log_id, title, description, priority, status, category, due_date, "
    "completed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)";
// An action carries only the speech log id, with no column pointing to its task. `completed` is a
// literal 0, so a new row starts as not completed whatever status is bound.
constexpr const char* INSERT_ACTION_SQL =
    "INSERT INTO actions (speech_log_id, title, status, due_date, completed) "
    "VALUES (?1, ?2, ?3, ?4, 0)";
constexpr const char* MARK_PROCESSED_SQL = "UPDATE speech_log SET ai_processed = 1 WHERE id = ?1";

// The column order is a contract with read_task, which reads by position from 0. The trailing
// space lets callers append WHERE or ORDER BY directly.
constexpr const char* TASK_COLUMNS =
    "SELECT id, speech_log_id, title, description, priority, status, category, due_date, "
    "completed, created_at FROM tasks ";

// The fallbacks for priority, status and category are the same values as the defaults in
// ExtractedTask. Keep the two in step, or a row without a value will read differently from one
// stored with the default.
TaskRecord read_task(const SqlStatement& s) {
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

// Read by position in read_action. Without description, priority and category, the positions after
// the title differ from those of TASK_COLUMNS: status is 3 here and 5 there.
constexpr const char* ACTION_COLUMNS =
    "SELECT id, speech_log_id, title, status, due_date, completed, created_at FROM actions ";

ActionRecord read_action(const SqlStatement& s) {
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

// A created_at (UTC) whose local day lies in the range ?1 .. ?2; an absent bound is bound as
// null and leaves that side open.
constexpr const char* LOCAL_DAY_RANGE =
    "WHERE (?1 IS NULL OR DATE(created_at, 'localtime') >= DATE(?1)) "
    "AND (?2 IS NULL OR DATE(created_at, 'localtime') <= DATE(?2)) ";

// The count of the rows that `from_where` selects. A search's counts only as far as the limit
// bound to `limit_parameter`: counting every match of a common word is what made it slow.
std::string counting_sql(const std::string& from_where, std::optional<int> limit_parameter) {
    // `from_where` has to end in a space, because LIMIT is appended straight to it. With parameter
    // 4 a task search becomes SELECT COUNT(*) FROM (SELECT 1 FROM tasks_fts WHERE tasks_fts MATCH
    // ?3 LIMIT ?4).
    if (!limit_parameter) return "SELECT COUNT(*) " + from_where;
    return "SELECT COUNT(*) FROM (SELECT 1 " + from_where + "LIMIT ?" +
           std::to_string(*limit_parameter) + ")";
}

// The count from `count`; past `limit` (a search's) only that it is more.
template <typename Row>
void set_total(RowPage<Row>& page, SqlStatement& count, std::optional<std::int64_t> limit) {
    // Callers bind limit + 1 in the counting statement, so one row too many is the sign that there
    // are more. With a limit of 1000, a count of 1001 gives total 1000 and capped, while exactly
    // 1000 gives total 1000 and not capped.
    const std::int64_t counted = count.step() ? count.integer(0) : 0;
    page.capped = limit && counted > *limit;
    page.total = page.capped ? *limit : counted;
}

}  // namespace

std::optional<std::int64_t> Database::save_task(std::optional<std::int64_t> speech_log_id,
                                                const std::optional<std::string>& title,
                                                const std::optional<std::string>& description,
                                                const std::optional<std::string>& priority,
                                                const std::optional<std::string>& status,
                                                const std::optional<std::string>& category,
                                                const std::optional<std::string>& due_date) {
    // The id is returned only once `_write_indexed` has come back without throwing; any failure is
    // logged and gives nullopt.
    return guarded("saving task", std::optional<std::int64_t>{}, [&] {
        // Declared before the connection and therefore destroyed after it: the turn is held until
        // the connection object is gone.
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection();
        // Lives outside the body because `_write_indexed` may run the body a second time; the
        // second insert then overwrites the id of the first.
        std::int64_t id = 0;
        _write_indexed(conn, {TASKS_INDEX}, [&] {
            conn.prepare(INSERT_TASK_SQL)
                .bind(1, speech_log_id)
                .bind(2, title)
                .bind(3, description)
                .bind(4, priority)
                .bind(5, status)
                .bind(6, category)
                .bind(7, due_date)
                .run();
            // Read on the same connection straight after the insert, before another insert can
            // replace the value.
            id = conn.last_insert_id();
        });
        return std::optional<std::int64_t>(id);
    });
}

std::optional<std::int64_t> Database::save_action(std::optional<std::int64_t> speech_log_id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& status,
                                                  const std::optional<std::string>& due_date) {
    return guarded("saving action", std::optional<std::int64_t>{}, [&] {
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection();
        std::int64_t id = 0;
        // The insert trigger on actions writes to actions_fts, hence the index named here.
        _write_indexed(conn, {ACTIONS_INDEX}, [&] {
            conn.prepare(INSERT_ACTION_SQL)
                .bind(1, speech_log_id)
                .bind(2, title)
                .bind(3, status)
                .bind(4, due_date)
                .run();
            id = conn.last_insert_id();
        });
        return std::optional<std::int64_t>(id);
    });
}

// Stores a whole extraction in one transaction and marks its logs as processed. There are two
// levels of failure: an item that run_batch_item reports as not stored leaves a nullopt in its
// place and the rest goes on, while an exception that leaves the body undoes everything and gives
// nullopt for the whole call.
std::optional<std::vector<SavedTaskIds>> Database::save_extraction(
    std::optional<std::int64_t> speech_log_id, const std::vector<ExtractedTask>& tasks,
    const std::vector<std::int64_t>& processed_log_ids) {
    std::vector<SavedTaskIds> ids(tasks.size());
    // Gives the result its full shape up front, with every id empty, so that later code only fills
    // in positions. Two tasks with 2 and 0 actions give two entries whose action_ids have sizes 2
    // and 0.
    for (std::size_t i = 0; i < tasks.size(); ++i)
        ids[i].action_ids.resize(tasks[i].actions.size());
    // With nothing to write, no write turn is taken. An extraction without tasks but with log ids
    // goes on, since those logs still have to be marked.
    if (tasks.empty() && processed_log_ids.empty()) return ids;
    // A failure of the whole transaction is logged under the context of what was being written.
    const char* context = "saving task";
    // Not guarded(), which takes one fixed context: here the context changes as the work moves on,
    // and the handler logs the value it had at the moment of failure.
    try {
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection();
        _write_indexed(conn, {TASKS_INDEX, ACTIONS_INDEX}, [&] {
            // Made again from the start when the first try failed in a search index.
            for (SavedTaskIds& saved : ids) {
                // Ids from a first try belong to rows that were rolled back. Only the values are
                // cleared; the sizes of the vectors stay, because the loops below write by index.
                saved.task_id.reset();
                for (auto& action_id : saved.action_ids) action_id.reset();
            }
            // Each statement is prepared once per try and reused for every item.
            SqlStatement insert_task = conn.prepare(INSERT_TASK_SQL);
            SqlStatement insert_action = conn.prepare(INSERT_ACTION_SQL);
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                const ExtractedTask& task = tasks[i];
                context = "saving task";
                if (run_batch_item(conn, insert_task, context, [&](SqlStatement& s) {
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
                // Actions are tried even when their task was not stored; they need only the speech
                // log id.
                context = "saving action";
                for (std::size_t a = 0; a < task.actions.size(); ++a) {
                    const ExtractedAction& action = task.actions[a];
                    if (run_batch_item(conn, insert_action, context, [&](SqlStatement& s) {
                            s.bind(1, speech_log_id)
                                .bind(2, action.title)
                                .bind(3, action.status)
                                .bind(4, action.due_date);
                        })) {
                        ids[i].action_ids[a] = conn.last_insert_id();
                    }
                }
            }
            context = "marking log as processed";
            SqlStatement mark = conn.prepare(MARK_PROCESSED_SQL);
            for (const std::int64_t id : processed_log_ids) {
                // Unlike the items above, a failure here is not confined to one id: it leaves the
                // body and takes the tasks and actions back with it.
                mark.bind(1, id).run();
                // SQLite rejects new bindings on a statement that has been stepped and not reset,
                // so this must come before the next round's bind.
                mark.reset();
            }
            // The body is done, so whatever still fails in `_write_indexed` after it is logged as
            // saving, not as marking.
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
        // The id breaks ties between rows created at the same time, which keeps the order stable
        // from call to call.
        SqlStatement s =
            conn.prepare(std::string(TASK_COLUMNS) + "ORDER BY created_at DESC, id DESC");
        std::vector<TaskRecord> tasks;
        while (s.step()) tasks.push_back(read_task(s));
        return tasks;
    });
}

std::map<std::int64_t, std::string> Database::get_task_priorities(
    const std::vector<std::int64_t>& speech_log_ids) {
    using Priorities = std::map<std::int64_t, std::string>;
    return guarded("retrieving task priorities", Priorities{}, [&] {
        // An empty list needs no connection.
        if (speech_log_ids.empty()) return Priorities{};
        Connection conn = _get_connection();
        return _read_task_priorities(conn, speech_log_ids);
    });
}

// Maps each log id to the priority of its newest task. Rows come newest first and try_emplace
// ignores later rows for a key it already has. A log without tasks has no entry in the map.
std::map<std::int64_t, std::string> Database::_read_task_priorities(
    Connection& conn, const std::vector<std::int64_t>& speech_log_ids) {
    std::vector<std::int64_t> wanted = speech_log_ids;
    // std::unique removes only neighbouring duplicates, so the sort has to come first: 7, 3, 7
    // becomes 3, 7. Distinct ids also mean that all tasks of one log fall into the same chunk, so
    // the order within a chunk is enough to find the newest.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::map<std::int64_t, std::string> priorities;
    // Only the placeholders' count goes into the text; the ids are bound. Chunks keep far
    // below SQLite's parameter limit; a page of the actions tab is one chunk.
    constexpr std::size_t CHUNK = 500;
    // 1200 distinct ids are read in chunks of 500, 500 and 200.
    for (std::size_t from = 0; from < wanted.size(); from += CHUNK) {
        const std::size_t count = std::min(CHUNK, wanted.size() - from);
        std::string placeholders;
        for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ", ?";
        // The same order as get_all_tasks, so the first row per log id is its first task.
        // "+created_at" keeps the planner from walking the whole created_at index for the
        // order: one pass over the table and a sort of the few matching rows is cheaper.
        SqlStatement s =
            conn.prepare("SELECT speech_log_id, priority FROM tasks WHERE speech_log_id IN (" +
                         placeholders + ") ORDER BY +created_at DESC, id DESC");
        // SQLite numbers parameters from 1, the vector from 0.
        for (std::size_t i = 0; i < count; ++i) s.bind(static_cast<int>(i + 1), wanted[from + i]);
        while (s.step()) priorities.try_emplace(s.integer(0), s.text_or(1, "medium"));
    }
    return priorities;
}

std::pair<std::vector<TaskRecord>, std::int64_t> Database::get_tasks_paginated(
    std::int64_t page, std::int64_t per_page, const std::string& search_text) {
    using Page = std::pair<std::vector<TaskRecord>, std::int64_t>;
    return guarded("retrieving paginated tasks", Page{}, [&] {
        Connection conn = _get_connection();
        RowPage<TaskRecord> read = _read_task_page(conn, page, per_page, search_text);
        // The pair has no room for `capped`, so for a capped search the caller sees the limit as
        // the total.
        return Page{std::move(read.rows), read.total};
    });
}

RowPage<TaskRecord> Database::_read_task_page(Connection& conn, std::int64_t page,
                                              std::int64_t per_page,
                                              const std::string& search_text) const {
    // Three cases: nullopt means no search and lists all tasks, an empty expression means that no
    // word can match, and anything else is bound to MATCH.
    const std::optional<std::string> match = fts_query(search_text);
    // An empty page with total 0, also when the index cannot be used; the search does not fall
    // back to scanning the table.
    if (match && (!_index_usable(TASKS_INDEX) || match->empty())) return {};
    // ?1 and ?2 are kept for LIMIT and OFFSET of the row statement, so the search text is ?3 in
    // both statements.
    const std::string where =
        match ? "WHERE id IN (SELECT rowid FROM tasks_fts WHERE tasks_fts MATCH ?3) " : "";
    // Pages count from 1: page 3 of 50 rows starts at offset 100. Its end, 150, gives a counting
    // limit of 1000; page 20 ends at exactly 1000 and gets 2000, so the following page is still
    // counted.
    const std::int64_t offset = (page - 1) * per_page;
    const std::int64_t limit = search_count_limit(offset, per_page);
    RowPage<TaskRecord> result;
    // Words alone are counted by the index alone.
    SqlStatement count =
        conn.prepare(match ? counting_sql("FROM tasks_fts WHERE tasks_fts MATCH ?3 ", 4)
                           : counting_sql("FROM tasks ", std::nullopt));
    // ?4 exists only in the counting statement of a search. The extra row is what lets set_total
    // tell "exactly the limit" from "more".
    if (match) count.bind(3, *match).bind(4, limit + 1);
    set_total(result, count, match ? std::optional(limit) : std::nullopt);
    // Matches are listed by creation time like the plain list, not by relevance.
    SqlStatement s = conn.prepare(std::string(TASK_COLUMNS) + where +
                                  "ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2");
    if (match) s.bind(3, *match);
    s.bind(1, per_page).bind(2, offset);
    while (s.step()) result.rows.push_back(read_task(s));
    return result;
}

std::pair<std::vector<ActionRecord>, std::int64_t> Database::get_actions_paginated(
    std::int64_t page, std::int64_t per_page, const std::optional<std::string>& status_filter,
    const std::string& search_text) {
    using Page = std::pair<std::vector<ActionRecord>, std::int64_t>;
    return guarded("retrieving paginated actions", Page{}, [&] {
        Connection conn = _get_connection();
        RowPage<ActionRecord> read =
            _read_action_page(conn, page, per_page, status_filter, search_text);
        return Page{std::move(read.rows), read.total};
    });
}

RowPage<ActionRecord> Database::_read_action_page(Connection& conn, std::int64_t page,
                                                  std::int64_t per_page,
                                                  const std::optional<std::string>& status_filter,
                                                  const std::string& search_text) const {
    // A missing filter and an empty one both mean every status.
    const bool filtered = status_filter && !status_filter->empty();
    const std::optional<std::string> match = fts_query(search_text);
    if (match && (!_index_usable(ACTIONS_INDEX) || match->empty())) return {};
    // With filter and search this becomes WHERE status = ?3 AND id IN (...); with neither it stays
    // empty. actions_fts holds only the title, so as soon as a status is asked for, the count has
    // to go through the actions table too.
    std::string where = filtered ? "WHERE status = ?3 " : "";
    if (match) {
        where += filtered ? "AND " : "WHERE ";
        where += "id IN (SELECT rowid FROM actions_fts WHERE actions_fts MATCH ?4) ";
    }
    const std::int64_t offset = (page - 1) * per_page;
    const std::int64_t limit = search_count_limit(offset, per_page);
    RowPage<ActionRecord> result;
    // Words alone are counted by the index alone.
    SqlStatement count = conn.prepare(
        match && !filtered
            ? counting_sql("FROM actions_fts WHERE actions_fts MATCH ?4 ", 5)
            : counting_sql("FROM actions " + where, match ? std::optional(5) : std::nullopt));
    // Each value is bound only if its placeholder is in the text; the numbers stay the same in all
    // combinations, so ?4 is the search even without a filter.
    if (filtered) count.bind(3, *status_filter);
    if (match) count.bind(4, *match).bind(5, limit + 1);
    // Without a search there is no limit, so a list filtered only by status gets its exact total.
    set_total(result, count, match ? std::optional(limit) : std::nullopt);
    SqlStatement s = conn.prepare(std::string(ACTION_COLUMNS) + where +
                                  "ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2");
    if (filtered) s.bind(3, *status_filter);
    if (match) s.bind(4, *match);
    s.bind(1, per_page).bind(2, offset);
    while (s.step()) result.rows.push_back(read_action(s));
    return result;
}

// An absent `completed` leaves that column as it is; it is not derived from the status. An unknown
// id changes no row and is not reported, and a failure is only logged.
void Database::update_action_status(std::int64_t action_id, const std::string& status,
                                    std::optional<bool> completed) {
    guarded_void("updating action status", [&] {
        // Needs the write turn but not `_write_indexed`: the update trigger on actions fires only
        // for a change of title, so the index is not touched.
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection();
        if (completed) {
            conn.prepare("UPDATE actions SET status = ?1, completed = ?2 WHERE id = ?3")
                .bind(1, status)
                .bind(2, std::int64_t{*completed ? 1 : 0})
                .bind(3, action_id)
                .run();
        } else {
            // The id is ?2 here and ?3 in the statement above.
            conn.prepare("UPDATE actions SET status = ?1 WHERE id = ?2")
                .bind(1, status)
                .bind(2, action_id)
                .run();
        }
    });
}

// Hands the tasks over one at a time, oldest first, without collecting them. `row` runs while the
// statement is still open, and the record is a temporary, so it must copy what it wants to keep.
// If `row` throws, the export stops, the error is logged and the result is false, though earlier
// rows have been delivered. A range without tasks gives true.
bool Database::for_each_task(const DayRange& range,
                             const std::function<void(const TaskRecord&)>& row) {
    return guarded("exporting tasks", false, [&] {
        Connection conn = _get_connection();
        SqlStatement s = conn.prepare(std::string(TASK_COLUMNS) + LOCAL_DAY_RANGE +
                                      "ORDER BY created_at ASC, id ASC");
        // Both bounds are inclusive and compared as local days: at two hours ahead of UTC, a task
        // created at 23:30 UTC belongs to the next day.
        s.bind(1, range.from_day).bind(2, range.to_day);
        while (s.step()) row(read_task(s));
        return true;
    });
}

// Works as for_each_task does, with the same rules for `row` and for the result.
bool Database::for_each_action(const DayRange& range,
                               const std::function<void(const ActionRecord&)>& row) {
    return guarded("exporting actions", false, [&] {
        Connection conn = _get_connection();
        SqlStatement s = conn.prepare(std::string(ACTION_COLUMNS) + LOCAL_DAY_RANGE +
                                      "ORDER BY created_at ASC, id ASC");
        s.bind(1, range.from_day).bind(2, range.to_day);
        while (s.step()) row(read_action(s));
        return true;
    });
}

}  // namespace zuxa
