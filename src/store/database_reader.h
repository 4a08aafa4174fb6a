#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/action_record.h"
#include "store/database.h"
#include "store/row_page.h"
#include "store/speech_log_row.h"
#include "store/task_record.h"

namespace zuxa {

// The paged reads of a window that reads page after page, over one connection kept for the
// reader's life rather than one opened per read. A reader belongs to the thread that made it:
// it is used and destroyed there, so its connection is never shared. The connection opens at
// the first read; a read that fails is logged and gives the neutral result, and the next one
// opens the connection anew. The reads are those of Database, with the same arguments, and
// they tell a search's capped count (RowPage).
class Database::Reader {
  public:
    explicit Reader(Database store);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // From now on a read under way is abandoned as soon as `stop` answers true, also while it
    // waits for a lock (asked every few thousand steps of the engine, and between short
    // sleeps). It then gives the neutral result and logs nothing.
    void interrupt_when(std::function<bool()> stop);

    RowPage<SpeechLogRow> get_speech_paginated(
        std::int64_t page = 1, std::int64_t per_page = 10,
        const std::optional<std::string>& date_filter = std::nullopt,
        const std::string& search_text = {});
    RowPage<TaskRecord> get_tasks_paginated(std::int64_t page = 1, std::int64_t per_page = 10,
                                            const std::string& search_text = {});
    RowPage<ActionRecord> get_actions_paginated(
        std::int64_t page = 1, std::int64_t per_page = 10,
        const std::optional<std::string>& status_filter = std::nullopt,
        const std::string& search_text = {});
    std::map<std::int64_t, std::string> get_task_priorities(
        const std::vector<std::int64_t>& speech_log_ids);

  private:
    Connection& _connection();
    template <typename Result, typename Body>
    Result _guarded(const char* context, Body&& body);

    Database store_;
    std::unique_ptr<Connection> connection_;
    std::function<bool()> stop_;
};

}  // namespace zuxa
