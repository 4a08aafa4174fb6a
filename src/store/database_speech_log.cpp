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
#include "text/utf8.h"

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

// A search of several words counts its matches only over the newest rows whose index entries
// for those words come to about COUNT_ENTRIES (a few milliseconds to read): three words each in
// a tenth of a million-row log that meet in a few hundred rows would otherwise read every
// entry of all three for the count. One word needs no bound: its count stops at the limit.
constexpr std::int64_t COUNT_ENTRIES = 40000;
// A word's share of the rows is read from how far back its DENSITY_SAMPLE-th newest match lies.
constexpr std::int64_t DENSITY_SAMPLE = 64;

// The first id of the rows in [first_id, last_id] over which a search for `match` counts.
// Templates because Database::Connection is private to Database.
template <typename Conn>
std::int64_t count_window_start(Conn& conn, const std::string& match, std::int64_t first_id,
                                std::int64_t last_id) {
    const std::vector<std::string> phrases = fts_query_phrases(match);
    const auto span = static_cast<double>(last_id - first_id + 1);
    // Even words in every row would not cost more than the bound (a day, a small log).
    if (phrases.size() < 2 || span * static_cast<double>(phrases.size()) <= COUNT_ENTRIES)
        return first_id;
    double share = 0;
    for (const std::string& phrase : phrases) {
        // A longer prefix than the prefix indexes hold is gathered anew by every statement:
        // a sample would cost as much as the search.
        if (phrase.back() == '*' &&
            text::count_code_points(phrase) > SearchIndexTable::LONGEST_INDEXED_PREFIX + 3)
            continue;
        SqlStatement s = conn.prepare(
            "SELECT rowid FROM speech_log_fts WHERE speech_log_fts MATCH ?1 AND rowid BETWEEN "
            "?2 AND ?3 ORDER BY rowid DESC LIMIT 1 OFFSET ?4");
        s.bind(1, phrase).bind(2, first_id).bind(3, last_id).bind(4, DENSITY_SAMPLE - 1);
        // Fewer matches than the sample: a rare word, at most the sample's share of the range.
        const double reach = s.step() ? static_cast<double>(last_id - s.integer(0) + 1) : span;
        share += static_cast<double>(DENSITY_SAMPLE) / reach;
    }
    const double rows = share > 0 ? static_cast<double>(COUNT_ENTRIES) / share : span;
    if (rows >= span) return first_id;
    return last_id - static_cast<std::int64_t>(rows) + 1;
}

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
    // hundreds of milliseconds. The ids searched are those of the log (MIN and MAX apart, so
    // that each is read off an end of the table; together they would scan it), or of the day.
    SqlStatement ids = conn.prepare(
        day ? std::string("SELECT MIN(id), MAX(id) FROM speech_log WHERE ") + DAY_RANGE
            : std::string("SELECT (SELECT MIN(id) FROM speech_log), (SELECT MAX(id) FROM "
                          "speech_log)"));
    if (day) ids.bind(1, *day);
    if (!ids.step() || ids.is_null(0)) return {};
    const std::int64_t first_id = ids.integer(0);
    const std::int64_t last_id = ids.integer(1);
    // Without a day the index alone has the matches. The id range of a day may hold rows of
    // other days too (a clock set back): the day decides.
    std::string matches =
        "FROM speech_log_fts WHERE speech_log_fts MATCH ?4 AND speech_log_fts.rowid BETWEEN ?5 "
        "AND ?6 ";
    if (day) {
        matches = std::string(
                      "FROM speech_log_fts CROSS JOIN speech_log s ON s.id = "
                      "speech_log_fts.rowid WHERE speech_log_fts MATCH ?4 AND "
                      "speech_log_fts.rowid BETWEEN ?5 AND ?6 AND ") +
                  DAY_RANGE + " ";
    }
    const auto bind = [&](SqlStatement& statement, std::int64_t low, std::int64_t high) {
        statement.bind(4, match).bind(5, low).bind(6, high);
        if (day) statement.bind(1, *day);
    };
    const std::int64_t limit = search_count_limit(offset, per_page);
    const std::int64_t page_end =
        std::max<std::int64_t>(offset, 0) + std::max<std::int64_t>(per_page, 0);
    // The count looks at the newest rows it can afford, and at older ones only as far as the
    // page after the one read, so that every page can be reached.
    const std::int64_t window_start = count_window_start(conn, match, first_id, last_id);
    bool looked_at_all = window_start == first_id;
    // One pass gives both the count and the page: the ids of the matches, newest first, as far
    // as the count goes. (A word being typed is gathered by FTS5 anew for every statement,
    // unless a prefix index has it; and a page of a search that finds little reads as far as
    // its count would.)
    std::vector<std::int64_t> found;
    const auto collect = [&](std::int64_t low, std::int64_t high, std::int64_t most) {
        SqlStatement s = conn.prepare("SELECT speech_log_fts.rowid " + matches +
                                      "ORDER BY speech_log_fts.rowid DESC LIMIT ?7");
        bind(s, low, high);
        s.bind(7, most);
        std::int64_t n = 0;
        for (; s.step(); ++n) found.push_back(s.integer(0));
        return n;
    };
    collect(window_start, last_id, limit + 1);
    const auto in_window = static_cast<std::int64_t>(found.size());
    if (!looked_at_all && in_window <= page_end) {
        const std::int64_t wanted = page_end + 1 - in_window;
        looked_at_all = collect(first_id, window_start - 1, wanted) < wanted;
    }
    const auto counted = static_cast<std::int64_t>(found.size());
    RowPage<SpeechLogRow> result;
    SqlStatement row = conn.prepare(std::string(SPEECH_COLUMNS) + "FROM speech_log WHERE id = ?1");
    const std::int64_t first = std::max<std::int64_t>(offset, 0);
    for (std::int64_t i = first; i < std::min(first + per_page, counted); ++i) {
        row.bind(1, found[static_cast<std::size_t>(i)]);
        if (row.step()) result.rows.push_back(read_speech_row(row));
        row.reset();
    }
    result.capped = counted > limit || !looked_at_all;
    result.total = std::min(counted, limit);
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
