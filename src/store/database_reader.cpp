/*
 * Serves pages of speech, tasks and actions, and task priorities, over one SQLite connection
 * opened on first use. The public reads pass their query as a lambda to _guarded, and the lambda
 * itself calls _connection(), so a failure to open is handled like a failure to read. The stop
 * predicate links the two sides: it cuts a statement short, then tells _guarded that the exception
 * was wanted.
 */
#include "store/database_reader.h"

#include <exception>
#include <utility>

#include "shell/file_logger.h"
#include "store/database_connection.h"

namespace zuxa {

Database::Reader::Reader(Database store) : store_(std::move(store)) {}

// Defined here because destroying the unique_ptr needs the complete Connection type, which the
// header does not include.
Database::Reader::~Reader() = default;

void Database::Reader::interrupt_when(std::function<bool()> stop) {
    stop_ = std::move(stop);
    if (connection_ && stop_) connection_->interrupt_when(stop_);
}

Database::Connection& Database::Reader::_connection() {
    if (!connection_) {
        connection_ = std::make_unique<Connection>(store_._get_connection());
        // SQLite's handlers belong to one connection, so one reopened after a failure must be
        // given the stop again.
        if (stop_) connection_->interrupt_when(stop_);
    }
    return *connection_;
}

template <typename Result, typename Body>
Result Database::Reader::_guarded(const char* context, Body&& body) {
    // The stop is asked again after an exception of whatever type. When it answers true the
    // connection is kept, since an interrupted statement leaves it usable.
    try {
        return body();
    } catch (...) {
        // An abandoned read is no failure.
        if (stop_ && stop_()) return Result{};
        log_exception(std::current_exception(), context);
        // Whatever went wrong (the file replaced, say), the next read starts afresh.
        connection_.reset();
    }
    return Result{};
}

RowPage<SpeechLogRow> Database::Reader::get_speech_paginated(
    std::int64_t page, std::int64_t per_page, const std::optional<std::string>& date_filter,
    const std::string& search_text) {
    return _guarded<RowPage<SpeechLogRow>>("retrieving paginated speech", [&] {
        return store_._read_speech_page(_connection(), page, per_page, date_filter, search_text);
    });
}

RowPage<TaskRecord> Database::Reader::get_tasks_paginated(std::int64_t page, std::int64_t per_page,
                                                          const std::string& search_text) {
    return _guarded<RowPage<TaskRecord>>("retrieving paginated tasks", [&] {
        return store_._read_task_page(_connection(), page, per_page, search_text);
    });
}

RowPage<ActionRecord> Database::Reader::get_actions_paginated(
    std::int64_t page, std::int64_t per_page, const std::optional<std::string>& status_filter,
    const std::string& search_text) {
    return _guarded<RowPage<ActionRecord>>("retrieving paginated actions", [&] {
        return store_._read_action_page(_connection(), page, per_page, status_filter, search_text);
    });
}

std::map<std::int64_t, std::string> Database::Reader::get_task_priorities(
    const std::vector<std::int64_t>& speech_log_ids) {
    using Priorities = std::map<std::int64_t, std::string>;
    return _guarded<Priorities>("retrieving task priorities", [&] {
        // Returns before _connection(), so an empty list opens no file.
        if (speech_log_ids.empty()) return Priorities{};
        return _read_task_priorities(_connection(), speech_log_ids);
    });
}

}  // namespace zuxa
