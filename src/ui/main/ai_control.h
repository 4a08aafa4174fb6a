#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zuxa {

class Database;

// What the main window needs of the AI processor: availability, the start-up catch-up and the
// scheduler. Start-up adapts the real processor to it.
class AiControl {
  public:
    virtual ~AiControl() = default;
    virtual bool is_available() = 0;
    // Runs on the catch-up thread; returns the number of runs processed. May throw.
    virtual int check_and_process_missed_runs() = 0;
    virtual void start_scheduler() = 0;
    virtual void log_schedule_info() = 0;
    virtual void stop_scheduler() = 0;
    // The local time of the next scheduled run, "YYYY-MM-DD HH:MM:SS"; empty when not known.
    virtual std::string next_run_time() { return {}; }
};

// Creates the AI processor on the session's store with the window's message sink. May throw.
using AiFactory = std::function<std::shared_ptr<AiControl>(
    std::shared_ptr<Database> database, std::function<void(const std::string&)> callback)>;

}  // namespace zuxa
