#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/ai_processor_options.h"
#include "ai/chat_client.h"
#include "ai/clock.h"
#include "ai/schedule_info.h"
#include "store/database.h"
#include "store/speech_log_row.h"

namespace zuxa {

// Turns recorded utterances into tasks and actions with the language model, on a fixed schedule
// of eight slots a day. Reports every step through the message sink, from whichever thread does
// the work; nothing here throws to its caller.
class AIProcessor {
  public:
    using MessageSink = std::function<void(const std::string&)>;
    using LogRows = std::vector<SpeechLogRow>;

    struct LogGroup {
        LocalTime start;
        LocalTime end;
        LogRows logs;
    };

    static constexpr const char* MODEL = "gpt-4o";
    static constexpr double TEMPERATURE = 0.5;
    static constexpr int MAX_TOKENS = 6000;
    // No real answer comes near these; past them an answer is refused as a whole.
    static constexpr std::size_t MAX_TEXT_FIELD_BYTES = 64 * 1024;
    static constexpr int MAX_ANSWER_DEPTH = 64;
    // How far back the start-up catch-up looks for slots that hold unprocessed rows but never
    // got a run row.
    static constexpr int CATCH_UP_LOOK_BACK_DAYS = 30;

    // Works on a stoppable copy of `database` (the dictation session's store): a quit or the
    // destructor cuts short its waits for a file another program holds locked. Without a sink,
    // lines go to the file log at level INFO.
    explicit AIProcessor(Database& database, MessageSink callback = nullptr,
                         AIProcessorOptions options = {});
    // Cancels any request in flight and joins the scheduler thread; reports nothing.
    ~AIProcessor();
    AIProcessor(const AIProcessor&) = delete;
    AIProcessor& operator=(const AIProcessor&) = delete;

    bool is_available() const { return client_ != nullptr; }
    const std::optional<std::string>& api_key() const { return api_key_; }
    const std::string& model() const { return model_; }
    const std::vector<std::pair<int, int>>& scheduled_times() const { return scheduled_times_; }

    // Task extraction.
    void _log(const std::string& message) const;
    LocalTime _parse_timestamp(const std::string& timestamp_str) const;
    std::string _generate_prompt_for_group(const LogRows& logs, LocalTime interval_start,
                                           LocalTime interval_end) const;
    std::optional<std::vector<nlohmann::json>> _parse_ai_response_group(
        const std::optional<std::string>& response_text) const;
    std::optional<nlohmann::json> _parse_ai_response(
        const std::optional<std::string>& response_text) const;
    bool process_log_group(const LogRows& logs, LocalTime interval_start, LocalTime interval_end);

    // Run scheduler.
    LocalTime get_next_scheduled_time() const;
    LocalTime _get_previous_scheduled_time(const std::string& scheduled_time_str) const;
    LogRows _get_logs_in_interval(LocalTime start_time, LocalTime end_time);
    std::vector<LogGroup> _group_logs_by_intervals(const std::string& scheduled_time_str);
    int process_logs_for_scheduled_time(const std::string& scheduled_time_str);
    // The start-up catch-up. The caller runs it on a thread of its own (the main window does),
    // beside the scheduler: the two never process one slot twice.
    int check_and_process_missed_runs();
    ScheduleInfo get_schedule_info() const;
    void log_schedule_info() const;
    void ensure_scheduled_run_exists(LocalTime scheduled_time);
    void start_scheduler();
    // Clears the run flag, cancels the request in flight and the store's waits, wakes the
    // scheduler thread at once and joins it, waiting at most SCHEDULER_STOP_WAIT (a thread
    // that does not end by then is left to end by itself and joined by the destructor). Meant
    // for quitting: a catch-up still running stops at its next step.
    void stop_scheduler();
    static constexpr std::chrono::milliseconds SCHEDULER_STOP_WAIT{300};
    bool scheduler_running() const { return scheduler_running_.load(); }

  private:
    void _log_trace(const std::exception& error, const char* where) const;
    // `text` unchanged; throws std::invalid_argument when it nests deeper than MAX_ANSWER_DEPTH.
    static const std::string& _shallow(const std::string& text);
    // Appends task element `number` (from 1) of the answer with its action items to the batch;
    // throws, naming the element, when it is not of the expected shape or a text is too long.
    void _collect_task(const nlohmann::json& task, std::size_t number,
                       std::vector<ExtractedTask>& batch) const;
    LocalTime _next_slot_after(LocalTime time) const;
    // Creates the run row of every past slot within the look-back that holds unprocessed rows.
    // Returns whether any log is still unprocessed.
    bool _ensure_runs_for_waiting_logs(LocalTime now);
    // The unprocessed rows before `before` (within the look-back) whose slot has run already:
    // saved late (from the journal, with their own times) or left by a run that failed. One group
    // per such slot, with that slot's interval, oldest first.
    std::vector<LogGroup> _late_log_groups(LocalTime before);
    int _process_slot_once(const std::string& slot_text, const std::vector<std::string>& announce);
    void _scheduler_loop();
    void _scheduler_pass();
    void _sleep(std::chrono::microseconds duration);
    void _cancel_all();
    std::string _slot_text(LocalTime day, std::pair<int, int> slot) const;

    Database database_;
    MessageSink callback_;
    std::optional<std::string> api_key_;
    std::unique_ptr<ai::ChatClient> client_;
    std::string model_;
    std::vector<std::pair<int, int>> scheduled_times_;
    std::shared_ptr<Clock> clock_;

    std::thread scheduler_thread_;
    std::atomic<bool> scheduler_running_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex state_mutex_;  // with state_cv_: the scheduler's sleeps; with done_cv_: its end
    std::condition_variable state_cv_;
    std::condition_variable done_cv_;
    bool scheduler_done_ = true;
    std::mutex lifecycle_mutex_;  // start/stop of the scheduler thread
    // Held around "is the slot processed? process it, mark it" so that the catch-up and the
    // scheduler thread never send one slot's rows twice.
    std::mutex run_mutex_;
};

}  // namespace zuxa
