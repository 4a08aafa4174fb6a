#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "shell/file_logger.h"
#include "store/database.h"
#include "store/database_connection.h"
#include "store/search_index_tables.h"
#include "store/sql_statement.h"
#include "store/sqlite_error.h"
#include "store/write_turn.h"

namespace zuxa {
namespace {

// A timestamp that reads as no date (empty, mangled by another tool) never falls before or
// inside a day range as text would have it: such a row is never deleted by day.
constexpr const char* DATED = "DATE(timestamp) IS NOT NULL";

bool is_lock(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

SpeechDeletion Database::delete_speech_before(const std::string& first_kept_day) {
    return _delete_speech(
        "deleting utterances past their keeping time",
        std::string(DATED) + " AND timestamp < DATE(?1)",
        [&](SqlStatement& s) { s.bind(1, first_kept_day); }, false);
}

SpeechDeletion Database::delete_speech_days(const std::string& from_day, const std::string& to_day,
                                            bool dry_run) {
    // The last day's end as in the day filter: the day's text with its last digit raised.
    return _delete_speech(
        dry_run ? "counting utterances of days" : "deleting utterances of days",
        std::string(DATED) +
            " AND timestamp >= DATE(?1) AND timestamp < substr(DATE(?2), 1, 9) "
            "|| char(unicode(substr(DATE(?2), 10)) + 1)",
        [&](SqlStatement& s) { s.bind(1, from_day).bind(2, to_day); }, dry_run);
}

SpeechDeletion Database::delete_speech_row(std::int64_t log_id) {
    return _delete_speech(
        "deleting an utterance", "id = ?1", [&](SqlStatement& s) { s.bind(1, log_id); }, false);
}

SpeechDeletion Database::_delete_speech(const char* context, const std::string& where,
                                        const std::function<void(SqlStatement&)>& bind,
                                        bool dry_run) {
    SpeechDeletion result;
    const auto count = [&](Connection& conn) {
        // What a digest has not sent yet, as far as the file tells: a file of an earlier version
        // (opened read-only for a dry run) may lack either column.
        std::string unprocessed = "1";
        SqlStatement columns = conn.prepare(
            "SELECT name FROM pragma_table_info('speech_log') "
            "WHERE name IN ('ai_processed', 'scratched')");
        while (columns.step()) {
            unprocessed += columns.text(0) == "scratched" ? " AND COALESCE(scratched, 0) = 0"
                                                          : " AND COALESCE(ai_processed, 0) = 0";
        }
        SqlStatement s = conn.prepare("SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + unprocessed +
                                      " THEN 1 ELSE 0 END), 0) FROM speech_log WHERE " + where);
        bind(s);
        s.step();
        result.rows = s.integer(0);
        result.unprocessed = s.integer(1);
    };
    try {
        if (dry_run) {
            Connection conn = _get_connection();
            count(conn);
            return result;
        }
        const WriteTurn turn(*writes_under_way_);
        Connection conn = _get_connection();
        _write_indexed(conn, {SPEECH_LOG_INDEX}, [&] {
            count(conn);
            if (result.rows == 0) return;
            // The index follows by its triggers, those of a build under way included (they take
            // out the entries of rows the build has passed); taking them out here as well would
            // delete them twice and damage the index.
            SqlStatement remove = conn.prepare("DELETE FROM speech_log WHERE " + where);
            bind(remove);
            remove.run();
        });
        return result;
    } catch (const std::exception& e) {
        log_exception(e, context);
        const auto* sqlite = dynamic_cast<const SqliteError*>(&e);
        return SpeechDeletion{0, 0, std::string(e.what()), sqlite && is_lock(sqlite->code())};
    }
}

}  // namespace zuxa
