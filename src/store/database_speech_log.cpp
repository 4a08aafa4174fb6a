#include "store/database.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database_connection.h"
#include "store/fts_query.h"
#include "store/guarded.h"
#include "store/search_index_tables.h"
#include "store/sql_statement.h"
#include "store/utterance_text.h"
#include "store/write_transaction.h"
#include "store/write_turn.h"

namespace zuxa {

namespace {

// Shared by the single and the batched write.
constexpr const char* MARK_PROCESSED_SQL = "UPDATE speech_log SET ai_processed = 1 WHERE id = ?1";

constexpr const char* SPEECH_COLUMNS = "SELECT id, speech_text, application_name, timestamp ";

SpeechLogRow read_speech_row(const SqlStatement& s) {
    return SpeechLogRow{s.integer(0), s.text(1), s.optional_text(2), s.text(3)};
}

std::vector<SpeechLogRow> read_speech_rows(SqlStatement& s) {
    std::vector<SpeechLogRow> rows;
    while (s.step()) rows.push_back(read_speech_row(s));
    return rows;
}

// One calendar day as a half-open text range over the stored timestamps, so that the index
// serves it. DATE() reads the filter exactly as a DATE(timestamp) = DATE(?) comparison would (a
// non-date gives NULL and so no row). A stored timestamp lies on day D exactly when its text
// begins with D, i.e. D <= timestamp < D with its last digit raised by one; unlike "the next
// day" this bound needs no calendar arithmetic (DATE() keeps days such as 2024-02-30 as given
// and cannot step past 9999-12-31).
constexpr const char* DAY_RANGE =
    "timestamp >= DATE(?1) AND timestamp < "
    "substr(DATE(?1), 1, 9) || char(unicode(substr(DATE(?1), 10)) + 1)";

}  // namespace

void Database::save_speech(const std::optional<std::string>& speech_text,
                           const std::vector<std::string>& application_names) {
    save_speech(speech_text, joined_application_names(application_names));
}

void Database::save_speech(const std::optional<std::string>& speech_text,
                           const std::optional<std::string>& application_text) {
    guarded_void("saving speech to database", [&] {
        if (!speech_text) return;
        const std::string text = trimmed_speech_text(*speech_text);
        if (text.empty()) return;
        const std::string timestamp = _local_now_text(true);
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection();
        _write_indexed(conn, {SPEECH_LOG_INDEX}, [&] {
            conn.prepare(
                    "INSERT INTO speech_log (speech_text, application_name, timestamp) "
                    "VALUES (?1, ?2, ?3)")
                .bind(1, text)
                .bind(2, application_text)
                .bind(3, timestamp)
                .run();
        });
    });
}

std::optional<std::string> Database::store_utterances(
    const std::vector<PendingUtterance>& utterances, std::chrono::milliseconds busy_timeout) {
    if (utterances.empty()) return std::nullopt;
    try {
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection(busy_timeout);
        _write_indexed(conn, {SPEECH_LOG_INDEX}, [&] {
            // A journal entry may have reached the file just before a crash: store it once.
            SqlStatement insert = conn.prepare(
                "INSERT INTO speech_log (speech_text, application_name, timestamp) "
                "SELECT ?1, ?2, ?3 WHERE NOT EXISTS "
                "(SELECT 1 FROM speech_log WHERE timestamp = ?3 AND speech_text = ?1)");
            for (const PendingUtterance& u : utterances) {
                insert.bind(1, u.speech_text).bind(2, u.application_text).bind(3, u.timestamp);
                insert.run();
                insert.reset();
            }
        });
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::pair<std::vector<SpeechLogRow>, std::int64_t> Database::get_speech_paginated(
    std::int64_t page, std::int64_t per_page, const std::optional<std::string>& date_filter,
    const std::string& search_text) {
    using Page = std::pair<std::vector<SpeechLogRow>, std::int64_t>;
    return guarded("retrieving paginated speech", Page{}, [&] {
        Connection conn = _get_connection();
        RowPage<SpeechLogRow> read =
            _read_speech_page(conn, page, per_page, date_filter, search_text);
        return Page{std::move(read.rows), read.total};
    });
}

RowPage<SpeechLogRow> Database::_read_speech_page(Connection& conn, std::int64_t page,
                                                  std::int64_t per_page,
                                                  const std::optional<std::string>& date_filter,
                                                  const std::string& search_text) const {
    const std::int64_t offset = (page - 1) * per_page;
    const bool filtered = date_filter && !date_filter->empty();
    const std::optional<std::string> match = fts_query(search_text);
    if (match && (!_index_usable(SPEECH_LOG_INDEX) || match->empty())) return {};
    if (match)
        return _search_speech(conn, *match, filtered ? date_filter : std::nullopt, per_page,
                              offset);
    const std::string where = filtered ? std::string("WHERE ") + DAY_RANGE + " " : "";

    SqlStatement count = conn.prepare("SELECT COUNT(*) FROM speech_log " + where);
    if (filtered) count.bind(1, *date_filter);
    RowPage<SpeechLogRow> result;
    result.total = count.step() ? count.integer(0) : 0;

    SqlStatement rows = conn.prepare(std::string(SPEECH_COLUMNS) + "FROM speech_log " + where +
                                     "ORDER BY timestamp DESC LIMIT ?2 OFFSET ?3");
    if (filtered) rows.bind(1, *date_filter);
    rows.bind(2, per_page).bind(3, offset);
    result.rows = read_speech_rows(rows);
    return result;
}

RowPage<SpeechLogRow> Database::_search_speech(Connection& conn, const std::string& match,
                                               const std::optional<std::string>& day,
                                               std::int64_t per_page, std::int64_t offset) const {
    // Matches come newest first by id (the order of saving), which the index gives without
    // sorting; collecting every match to sort it by timestamp would cost a common word
    // hundreds of milliseconds. A day narrows the index to that day's id range first.
    std::string from =
        "FROM speech_log_fts CROSS JOIN speech_log s ON s.id = speech_log_fts.rowid "
        "WHERE speech_log_fts MATCH ?4 ";
    std::int64_t first_id = 0;
    std::int64_t last_id = 0;
    if (day) {
        SqlStatement ids =
            conn.prepare(std::string("SELECT MIN(id), MAX(id) FROM speech_log WHERE ") + DAY_RANGE);
        ids.bind(1, *day);
        if (!ids.step() || ids.is_null(0)) return {};
        first_id = ids.integer(0);
        last_id = ids.integer(1);
        // The id range may hold rows of other days too (a clock set back): the day decides.
        from += std::string("AND speech_log_fts.rowid BETWEEN ?5 AND ?6 AND ") + DAY_RANGE + " ";
    }
    const auto bind = [&](SqlStatement& statement) {
        statement.bind(4, match);
        if (day) statement.bind(1, *day).bind(5, first_id).bind(6, last_id);
    };
    const std::int64_t limit = search_count_limit(offset, per_page);
    RowPage<SpeechLogRow> result;
    const auto set_total = [&](std::int64_t counted) {
        result.capped = counted > limit;
        result.total = result.capped ? limit : counted;
    };
    // Without a day the index alone has the matches.
    const std::string matches =
        day ? from : std::string("FROM speech_log_fts WHERE speech_log_fts MATCH ?4 ");
    if (match.back() == '*') {
        // A word being typed: FTS5 gathers the matches of every word it begins anew for each
        // statement, so one pass gives both the count and the page: the ids of the matches,
        // newest first, as far as the count goes.
        SqlStatement ids = conn.prepare("SELECT speech_log_fts.rowid " + matches +
                                        "ORDER BY speech_log_fts.rowid DESC LIMIT ?7");
        bind(ids);
        ids.bind(7, limit + 1);
        std::vector<std::int64_t> found;
        while (ids.step()) found.push_back(ids.integer(0));
        set_total(static_cast<std::int64_t>(found.size()));
        SqlStatement row =
            conn.prepare(std::string(SPEECH_COLUMNS) + "FROM speech_log WHERE id = ?1");
        const std::int64_t first = std::max<std::int64_t>(offset, 0);
        for (std::int64_t i = first; i < std::min(first + per_page, result.total); ++i) {
            row.bind(1, found[static_cast<std::size_t>(i)]);
            if (row.step()) result.rows.push_back(read_speech_row(row));
            row.reset();
        }
        return result;
    }
    // Whole words: a count in the index's own order, which FTS5 steps through faster than
    // backwards, and the page.
    SqlStatement count = conn.prepare("SELECT COUNT(*) FROM (SELECT 1 " + matches + "LIMIT ?7)");
    bind(count);
    count.bind(7, limit + 1);
    set_total(count.step() ? count.integer(0) : 0);
    SqlStatement rows =
        conn.prepare("SELECT s.id, s.speech_text, s.application_name, s.timestamp " + from +
                     "ORDER BY speech_log_fts.rowid DESC LIMIT ?2 OFFSET ?3");
    bind(rows);
    rows.bind(2, per_page).bind(3, offset);
    result.rows = read_speech_rows(rows);
    return result;
}

std::vector<SpeechLogRow> Database::get_unprocessed_logs(std::int64_t limit) {
    return guarded("retrieving unprocessed logs", std::vector<SpeechLogRow>{}, [&] {
        Connection conn = _get_connection();
        SqlStatement s =
            conn.prepare(std::string(SPEECH_COLUMNS) +
                         "FROM speech_log WHERE ai_processed = 0 AND speech_text IS NOT "
                         "NULL AND speech_text != '' " +
                         _not_scratched() + "ORDER BY timestamp ASC LIMIT ?1");
        s.bind(1, limit);
        return read_speech_rows(s);
    });
}

std::vector<SpeechLogRow> Database::get_logs_from_time_range(const std::string& start_time,
                                                             const std::string& end_time,
                                                             bool unprocessed_only) {
    return guarded("retrieving logs from time range", std::vector<SpeechLogRow>{}, [&] {
        Connection conn = _get_connection();
        SqlStatement s = conn.prepare(
            std::string(SPEECH_COLUMNS) +
            "FROM speech_log WHERE timestamp >= ?1 AND timestamp < ?2 AND speech_text IS NOT NULL "
            "AND speech_text != '' " +
            _not_scratched() + (unprocessed_only ? "AND ai_processed = 0 " : "") +
            "ORDER BY timestamp ASC");
        s.bind(1, start_time).bind(2, end_time);
        return read_speech_rows(s);
    });
}

bool Database::mark_speech_scratched(const std::string& timestamp, const std::string& speech_text) {
    return guarded("marking a phrase as scratched", false, [&] {
        Connection conn = _get_connection();
        conn.prepare(
                "UPDATE speech_log SET scratched = 1 WHERE timestamp = ?1 AND speech_text = ?2")
            .bind(1, timestamp)
            .bind(2, speech_text)
            .run();
        return conn.changes() > 0;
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
            SqlStatement update = conn.prepare(MARK_PROCESSED_SQL);
            for (const std::int64_t id : log_ids) {
                run_batch_item(conn, update, "marking log as processed",
                               [&](SqlStatement& s) { s.bind(1, id); });
            }
        });
    });
}

bool Database::for_each_speech(const DayRange& range,
                               const std::function<void(const SpeechLogRow&)>& row) {
    return guarded("exporting speech", false, [&] {
        // The day bounds as text ranges over the timestamp index (see DAY_RANGE).
        std::string where;
        if (range.from_day) where = "WHERE timestamp >= DATE(?1) ";
        if (range.to_day) {
            where += where.empty() ? "WHERE " : "AND ";
            where +=
                "timestamp < substr(DATE(?2), 1, 9) || char(unicode(substr(DATE(?2), 10)) + 1) ";
        }
        Connection conn = _get_connection();
        SqlStatement s = conn.prepare(std::string(SPEECH_COLUMNS) + "FROM speech_log " + where +
                                      "ORDER BY timestamp ASC, id ASC");
        if (range.from_day) s.bind(1, *range.from_day);
        if (range.to_day) s.bind(2, *range.to_day);
        // One row object for all rows: its strings keep their room, so a million rows cost no
        // allocation each.
        SpeechLogRow current;
        while (s.step()) {
            current.id = s.integer(0);
            current.speech_text.assign(s.text_view(1));
            if (s.is_null(2)) {
                current.application_name.reset();
            } else {
                if (!current.application_name) current.application_name.emplace();
                current.application_name->assign(s.text_view(2));
            }
            current.timestamp.assign(s.text_view(3));
            row(current);
        }
        return true;
    });
}

}  // namespace zuxa
