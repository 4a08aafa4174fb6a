/*
 * Keeps the scheduled_ai_runs table, in which the text of a scheduled time identifies a run. A run
 * is inserted with processed 0, is listed as unprocessed once its time lies before the bound, and
 * leaves that list when it is marked with 1. The methods open a connection per call, so they share
 * no state but the table.
 */
#include "store/database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database_connection.h"
#include "store/guarded.h"
#include "store/sql_statement.h"
#include "store/write_transaction.h"

namespace zuxa {

std::optional<std::int64_t> Database::get_or_create_scheduled_run(
    const std::string& scheduled_time) {
    return guarded("getting/creating scheduled run", std::optional<std::int64_t>{}, [&] {
        Connection conn = _get_connection();
        auto find = [&]() -> std::optional<std::int64_t> {
            SqlStatement s =
                conn.prepare("SELECT id FROM scheduled_ai_runs WHERE scheduled_time = ?1");
            s.bind(1, scheduled_time);
            if (s.step()) return s.integer(0);
            return std::nullopt;
        };
        // The row almost always exists: a plain read needs no write lock, so another writer
        // holding the file does not make the lookup fail.
        if (auto id = find()) return id;
        // Lookup and insert under one write lock, so two threads creating the same slot both
        // get its id instead of one of them failing on the unique column.
        std::optional<std::int64_t> id;
        write_transaction(conn, [&] {
            // Another thread may have inserted the slot since the first lookup. Say A and B both
            // miss and A inserts id 7: B gets the lock afterwards, finds 7 here and skips the
            // insert.
            id = find();
            if (id) return;
            conn.prepare("INSERT INTO scheduled_ai_runs (scheduled_time, processed) VALUES (?1, 0)")
                .bind(1, scheduled_time)
                .run();
            // Must be asked of the inserting connection, as SQLite keeps the last rowid per
            // connection.
            id = conn.last_insert_id();
        });
        return id;
    });
}

void Database::mark_scheduled_run_completed(const std::string& scheduled_time,
                                            std::int64_t logs_processed) {
    guarded_void("marking scheduled run as completed", [&] {
        Connection conn = _get_connection();
        // A time without a row updates nothing and raises no error. CURRENT_TIMESTAMP is in UTC.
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
        // An absent and an empty bound both fall back to _local_now_text. The comparison below is
        // strict and on text, so a bound must have the format of the stored times: with runs at
        // 09:00 and 10:00 and a bound of 10:00, only 09:00 is returned.
        const std::string bound =
            before_time && !before_time->empty() ? *before_time : _local_now_text(false);
        Connection conn = _get_connection();
        SqlStatement s = conn.prepare(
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
        SqlStatement s =
            conn.prepare("SELECT processed FROM scheduled_ai_runs WHERE scheduled_time = ?1");
        s.bind(1, scheduled_time);
        // A missing row, a NULL and a 0 all count as not processed.
        return s.step() && !s.is_null(0) && s.integer(0) == 1;
    });
}

}  // namespace zuxa
