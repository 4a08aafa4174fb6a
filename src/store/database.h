#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "store/action_record.h"
#include "store/extraction_batch.h"
#include "store/pending_utterance.h"
#include "store/row_page.h"
#include "store/speech_deletion.h"
#include "store/speech_log_row.h"
#include "store/task_record.h"

struct sqlite3;

namespace zuxa {
class SqlStatement;
}

namespace zuxa {

// The program's SQLite store. Holds no connection: every operation opens, uses and closes its own,
// so one object may be used from any number of threads at once. Only construction throws; every
// other operation logs its failure and returns the neutral result.
class Database {
  public:
    // The paged reads over one connection that the reader keeps (database_reader.h).
    class Reader;

    // Source of "now" for the local timestamps (speech log, default run bound).
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT{5000};
    // Full-text search needs SQLite's FTS5 module. `off` behaves exactly as an engine without it
    // (tests of that path use it).
    enum class Fts5 { when_available, off };

    // Creates the file and the schema when missing; throws std::runtime_error on failure.
    // An empty clock means the system clock. The search index is set up best-effort: a failure
    // there is logged and leaves search off, never the store.
    explicit Database(std::string db_path = "zuxa.db", Clock clock = {},
                      std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT,
                      Fts5 fts5 = Fts5::when_available);

    // For a tool that only reads (export): the file is opened read-only and read as it is; no
    // schema is made or migrated, the search index is left alone, and every write fails.
    // Throws std::runtime_error when the file is no SQLite database or lacks zuxa's tables.
    static Database open_read_only(std::string db_path,
                                   std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

    const std::string& db_path() const { return db_path_; }

    // A copy of this store (the same file, sharing its state) for work that has to end at
    // once when asked: its wait for a file locked by another program gives up as soon as
    // `stop_requested` answers true, and so does a long statement. Such an operation fails as
    // any other (logged, the neutral result, a write left undone). This store is left as it
    // is. `stop_requested` is called from the threads that use the copy.
    Database stoppable(std::function<bool()> stop_requested) const;

    // Search. A search text is matched word by word (all words, in any order; the last word also
    // as a prefix unless the text ends in white space), case and diacritics ignored. It is never
    // SQL nor FTS5 syntax: quotes, stars, AND/OR/NOT and the like are searched for as words. An
    // empty or blank text means no search. Without FTS5 a search finds nothing. A search counts
    // its matches only as far as search_count_limit (row_page.h): a total of that limit means
    // that many or more. A speech search of several words each in many rows counts, beyond
    // the page after the one it reads, only over the newest rows it can read in a few
    // milliseconds; its total is then what it found there, and RowPage says it is capped.
    //
    // The index never costs a row: a save that fails in it is made without it (its triggers
    // dropped, logged once), and that index finds nothing more until the next start rebuilds
    // it. A start finds an index that is missing a part, or was dropped by hand, and rebuilds
    // it the same way.
    bool search_available() const { return search_available_; }
    // True while rows that existed before the index still wait for build_search_index.
    bool search_index_pending();
    // Checks each index (FTS5's integrity-check; a damaged one is made anew) and indexes the
    // rows that wait, in short transactions, so that dictation's writes never wait long. The
    // check gives way to any write of this store (it is then left for the next start). Returns
    // when done, or soon after `stop_requested` answers true (it resumes at the next call,
    // also in a later process).
    void build_search_index(const std::function<bool()>& stop_requested = {});

    // Speech log.
    void save_speech(const std::optional<std::string>& speech_text,
                     const std::vector<std::string>& application_names);
    void save_speech(const std::optional<std::string>& speech_text,
                     const std::optional<std::string>& application_text = std::nullopt);
    // The current local time in the speech log's stored form.
    std::string speech_timestamp() const { return _local_now_text(true); }
    // Inserts the utterances, in order, in one transaction, each with its own timestamp; one
    // that is stored already (same time and text) is not stored again. Waits at most
    // `busy_timeout` for the file. Logs nothing: the failure's text is returned, nothing on
    // success.
    std::optional<std::string> store_utterances(const std::vector<PendingUtterance>& utterances,
                                                std::chrono::milliseconds busy_timeout);
    std::pair<std::vector<SpeechLogRow>, std::int64_t> get_speech_paginated(
        std::int64_t page = 1, std::int64_t per_page = 10,
        const std::optional<std::string>& date_filter = std::nullopt,
        const std::string& search_text = {});

    std::vector<SpeechLogRow> get_unprocessed_logs(std::int64_t limit = 50);
    std::vector<SpeechLogRow> get_logs_from_time_range(const std::string& start_time,
                                                       const std::string& end_time,
                                                       bool unprocessed_only = true);
    void mark_log_processed(std::int64_t log_id);
    // Marks the row of this utterance (its stored time and text) as taken back by the speaker:
    // it stays in the log, and the digests leave it out. False when no such row is stored.
    bool mark_speech_scratched(const std::string& timestamp, const std::string& speech_text);
    // Marks every row of the list in one transaction. A row whose update fails is logged and left
    // unmarked, the others are marked; a failure of the transaction itself marks none.
    void mark_logs_processed(const std::vector<std::int64_t>& log_ids);

    // Tasks and actions.
    std::optional<std::int64_t> save_task(
        std::optional<std::int64_t> speech_log_id, const std::optional<std::string>& title,
        const std::optional<std::string>& description,
        const std::optional<std::string>& priority = "medium",
        const std::optional<std::string>& status = "pending",
        const std::optional<std::string>& category = "Work",
        const std::optional<std::string>& due_date = std::nullopt);
    std::optional<std::int64_t> save_action(
        std::optional<std::int64_t> speech_log_id, const std::optional<std::string>& title,
        const std::optional<std::string>& status = "todo",
        const std::optional<std::string>& due_date = std::nullopt);
    // Saves one extraction's tasks and actions in one transaction, in list order (each task, then
    // its actions), all with `speech_log_id`, and returns the ids per item. An item whose insert
    // fails is logged under "saving task" / "saving action" and gets no id; the others are
    // stored. The speech-log rows `processed_log_ids` are marked processed in the same
    // transaction, so that an answer is never stored without its rows marked (which would store
    // it again with the next run); a row that cannot be marked fails the whole transaction.
    // nullopt when the transaction failed (open, lock, a mark, commit, or a failure that made
    // SQLite roll it back): logged, and nothing of the extraction is stored or marked.
    std::optional<std::vector<SavedTaskIds>> save_extraction(
        std::optional<std::int64_t> speech_log_id, const std::vector<ExtractedTask>& tasks,
        const std::vector<std::int64_t>& processed_log_ids = {});
    std::vector<TaskRecord> get_all_tasks();
    // For each given log id that some task carries: the priority (read-side default applied) of
    // the first such task in get_all_tasks order. Ids without a task are absent.
    std::map<std::int64_t, std::string> get_task_priorities(
        const std::vector<std::int64_t>& speech_log_ids);
    // The search text matches a task's title or description.
    std::pair<std::vector<TaskRecord>, std::int64_t> get_tasks_paginated(
        std::int64_t page = 1, std::int64_t per_page = 10, const std::string& search_text = {});
    std::pair<std::vector<ActionRecord>, std::int64_t> get_actions_paginated(
        std::int64_t page = 1, std::int64_t per_page = 10,
        const std::optional<std::string>& status_filter = std::nullopt,
        const std::string& search_text = {});
    void update_action_status(std::int64_t action_id, const std::string& status,
                              std::optional<bool> completed = std::nullopt);

    // Export: the rows whose local day lies in [from_day, to_day] ("YYYY-MM-DD"; an absent bound
    // is open), oldest first, handed to `row` one at a time, so that any number of rows takes
    // little memory. For tasks and actions the day is that of created_at in local time. False
    // when the read failed or `row` threw (logged); the rows handed over until then stay so.
    struct DayRange {
        std::optional<std::string> from_day;
        std::optional<std::string> to_day;
    };
    bool for_each_speech(const DayRange& range,
                         const std::function<void(const SpeechLogRow&)>& row);
    bool for_each_task(const DayRange& range, const std::function<void(const TaskRecord&)>& row);
    bool for_each_action(const DayRange& range,
                         const std::function<void(const ActionRecord&)>& row);

    // Deleting utterances. Each operation is one transaction: a row goes together with its
    // search entry, and a failure deletes nothing. Tasks and actions made from a row stay (their
    // speech_log_id then names no row; ids are never given out again). A row without a readable
    // timestamp is never deleted by day.
    //
    // Rows whose local day lies before `first_kept_day` ("YYYY-MM-DD").
    SpeechDeletion delete_speech_before(const std::string& first_kept_day);
    // Rows whose local day lies in [from_day, to_day]; `dry_run` only counts them.
    SpeechDeletion delete_speech_days(const std::string& from_day, const std::string& to_day,
                                      bool dry_run = false);
    // The one row (rows is 0 when it is not there).
    SpeechDeletion delete_speech_row(std::int64_t log_id);

    // Scheduled runs.
    std::optional<std::int64_t> get_or_create_scheduled_run(const std::string& scheduled_time);
    void mark_scheduled_run_completed(const std::string& scheduled_time,
                                      std::int64_t logs_processed);
    std::vector<std::pair<std::string, std::int64_t>> get_unprocessed_scheduled_runs(
        const std::optional<std::string>& before_time = std::nullopt);
    bool is_scheduled_run_processed(const std::string& scheduled_time);

  private:
    struct ReadOnly {};
    Database(ReadOnly, std::string db_path, std::chrono::milliseconds busy_timeout);
    void _init_database();
    void _init_search();
    void _check_index(std::size_t index, const std::function<bool()>& stop_requested);
    // RAII connection, closed on every path.
    class Connection;
    Connection _get_connection() const;
    Connection _get_connection(std::chrono::milliseconds busy_timeout) const;
    // One write transaction of `body` on rows of the content tables `indexed`. When it fails
    // in a way a damaged search index fails, it is made once more without their indexes.
    void _write_indexed(Connection& conn, std::initializer_list<std::size_t> indexed,
                        const std::function<void()>& body);
    // False once the index (a position in SEARCH_INDEX_TABLES) failed during this run.
    bool _index_usable(std::size_t index) const;
    std::string _local_now_text(bool with_fraction) const;
    // The digests' filter of phrases taken back ("" on a file without the column).
    const char* _not_scratched() const { return has_scratched_column_ ? "AND scratched = 0 " : ""; }
    // The paged reads on a connection of the caller's; failures throw.
    RowPage<SpeechLogRow> _read_speech_page(Connection& conn, std::int64_t page,
                                            std::int64_t per_page,
                                            const std::optional<std::string>& date_filter,
                                            const std::string& search_text) const;
    RowPage<SpeechLogRow> _search_speech(Connection& conn, const std::string& match,
                                         const std::optional<std::string>& day,
                                         std::int64_t per_page, std::int64_t offset) const;
    RowPage<TaskRecord> _read_task_page(Connection& conn, std::int64_t page, std::int64_t per_page,
                                        const std::string& search_text) const;
    RowPage<ActionRecord> _read_action_page(Connection& conn, std::int64_t page,
                                            std::int64_t per_page,
                                            const std::optional<std::string>& status_filter,
                                            const std::string& search_text) const;
    // Deletes (or counts) the speech_log rows that `where` selects (an SQL condition of fixed
    // text; its values bound by `bind`).
    SpeechDeletion _delete_speech(const char* context, const std::string& where,
                                  const std::function<void(SqlStatement&)>& bind, bool dry_run);
    static std::map<std::int64_t, std::string> _read_task_priorities(
        Connection& conn, const std::vector<std::int64_t>& speech_log_ids);

    std::string db_path_;
    Clock clock_;
    std::chrono::milliseconds busy_timeout_;
    std::function<bool()> stop_requested_;  // empty: waits are never cut short
    Fts5 fts5_;
    bool read_only_ = false;
    bool search_available_ = false;      // set once, during construction
    bool has_scratched_column_ = false;  // likewise
    // Per index: it failed during this run and is left alone until the next start.
    std::shared_ptr<std::array<std::atomic<bool>, 3>> index_failed_ =
        std::make_shared<std::array<std::atomic<bool>, 3>>();
    // Writes under way through this object (and its copies); see WriteTurn.
    std::shared_ptr<std::atomic<int>> writes_under_way_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace zuxa
