// The schedule half of AIProcessor: slots, runs, the start-up catch-up and the scheduler thread.
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "ai/ai_processor.h"
#include "ai/chat_client.h"
#include "ai/time_text.h"
#include "shell/file_logger.h"
#include "shell/number_text.h"

namespace zuxa {
namespace {

using namespace std::chrono;
namespace tt = time_text;

const std::string SEPARATOR(60, '=');

// Only the date of `day` counts: 14:20 with slot {15, 0} gives 15:00 of the same day.
LocalTime at_slot(LocalTime day, std::pair<int, int> slot) {
    return tt::day_start(day) + hours(slot.first) + minutes(slot.second);
}

// "minute lies 0 to 5 minutes before the current minute" within the same hour.
bool in_window(LocalTime now, std::pair<int, int> slot) {
    // For the slot 09:00 this accepts 09:00 up to the end of 09:05 and refuses 08:59 and 09:06.
    // The hours must match, so a slot at minute 58 would have its window cut off at the turn of
    // the hour.
    const int diff = tt::minute_of(now) - slot.second;
    return slot.first == tt::hour_of(now) && diff >= 0 && diff <= 5;
}

// Negative when `to` lies before `from`; the scheduler's sleep loop relies on this to end.
double seconds_between(LocalTime from, LocalTime to) {
    return duration<double>(to - from).count();
}

}  // namespace

// This text is the key of a slot's run row, so lookups and creation must use the same format.
std::string AIProcessor::_slot_text(LocalTime day, std::pair<int, int> slot) const {
    return tt::format_datetime(at_slot(day, slot));
}

LocalTime AIProcessor::get_next_scheduled_time() const {
    return _next_slot_after(clock_->now());
}

// Strictly later than `time`, and dependent on the ascending slot list: 10:15 gives 12:00, and
// exactly 09:00 also gives 12:00.
LocalTime AIProcessor::_next_slot_after(LocalTime time) const {
    for (const auto& slot : scheduled_times_) {
        const LocalTime t = at_slot(time, slot);
        if (t > time) return t;
    }
    // From 21:00 on no slot is left on this date, so 21:30 gives 00:00 of the next day.
    return at_slot(time + days(1), scheduled_times_.front());
}

bool AIProcessor::_ensure_runs_for_waiting_logs(LocalTime now) {
    const LocalTime oldest = now - days(CATCH_UP_LOOK_BACK_DAYS);
    const auto first = database_.get_unprocessed_logs(1);
    if (!first.empty() && first.front().timestamp < tt::format_datetime(oldest)) {
        _log("Unprocessed logs older than " + std::to_string(CATCH_UP_LOOK_BACK_DAYS) +
             " days are left as they are");
    }
    // A set, because many rows can share one slot and a single run row is enough for them.
    std::set<std::string> slots;
    for (const SpeechLogRow& row : database_.get_logs_from_time_range(
             tt::format_datetime(oldest), tt::format_datetime(now), true)) {
        try {
            const LocalTime slot = _next_slot_after(_parse_timestamp(row.timestamp));
            // A slot still to come is left to the scheduler: at 11:00 a row from 10:15 belongs to
            // 12:00 and gets no run here.
            if (slot <= now) slots.insert(tt::format_datetime(slot));
        } catch (const std::exception&) {
            // A timestamp in another form belongs to no slot; the remaining-logs run reports it.
        }
    }
    // Creating does nothing where a row exists, so a slot that ran already is not run again.
    for (const std::string& slot : slots) database_.get_or_create_scheduled_run(slot);
    // Tells what was found on entry, including rows older than the look-back, for which no run was
    // created.
    return !first.empty();
}

// 12:00 gives 09:00, and 00:00 gives 21:00 of the day before. A time that is no slot, such as the
// 10:17 of a remaining-logs run, also falls through to 21:00 of the day before, so its interval
// spans several slots.
LocalTime AIProcessor::_get_previous_scheduled_time(const std::string& scheduled_time_str) const {
    const LocalTime t = tt::parse_datetime(scheduled_time_str);
    const int h = tt::hour_of(t);
    const int m = tt::minute_of(t);
    for (std::size_t i = 0; i < scheduled_times_.size(); ++i) {
        if (scheduled_times_[i].first == h && scheduled_times_[i].second == m) {
            if (i > 0) return at_slot(t, scheduled_times_[i - 1]);
            break;
        }
    }
    return at_slot(t - days(1), scheduled_times_.back());
}

AIProcessor::LogRows AIProcessor::_get_logs_in_interval(LocalTime start_time, LocalTime end_time) {
    return database_.get_logs_from_time_range(tt::format_datetime(start_time),
                                              tt::format_datetime(end_time), true);
}

std::vector<AIProcessor::LogGroup> AIProcessor::_group_logs_by_intervals(
    const std::string& scheduled_time_str) {
    const LocalTime start = _get_previous_scheduled_time(scheduled_time_str);
    const LocalTime end = tt::parse_datetime(scheduled_time_str);
    // Late rows are looked for only up to the start of this slot's own interval, and their groups
    // go first, so older speech is sent before newer.
    std::vector<LogGroup> groups = _late_log_groups(start);
    LogRows logs = _get_logs_in_interval(start, end);
    if (!logs.empty()) groups.push_back(LogGroup{start, end, std::move(logs)});
    return groups;
}

std::vector<AIProcessor::LogGroup> AIProcessor::_late_log_groups(LocalTime before) {
    const LocalTime oldest = clock_->now() - days(CATCH_UP_LOOK_BACK_DAYS);
    // A run older than the look-back has no late rows to search for, and the range would be
    // reversed.
    if (oldest >= before) return {};
    // Keyed by the slot text, which sorts by time: the oldest slot goes first.
    std::map<std::string, LogGroup> by_slot;
    for (SpeechLogRow& row : _get_logs_in_interval(oldest, before)) {
        LocalTime slot;
        try {
            slot = _next_slot_after(_parse_timestamp(row.timestamp));
        } catch (const std::exception&) {
            continue;  // a timestamp in another form belongs to no slot
        }
        const std::string text = tt::format_datetime(slot);
        auto it = by_slot.find(text);
        if (it == by_slot.end()) {
            // The group gets the interval of the row's own slot, not of the current run: a row
            // from 10:15 is filed under 12:00 with the interval 09:00 to 12:00.
            it =
                by_slot.emplace(text, LogGroup{_get_previous_scheduled_time(text), slot, {}}).first;
        }
        it->second.logs.push_back(std::move(row));
    }
    std::vector<LogGroup> groups;
    for (auto& [text, group] : by_slot) {
        // A slot that has not run keeps its rows for its own run (a missed run of the catch-up).
        if (database_.is_scheduled_run_processed(text)) groups.push_back(std::move(group));
    }
    return groups;
}

// Returns how many groups were stored. Zero can mean no rows, no client, a stop, or groups that
// all failed.
int AIProcessor::process_logs_for_scheduled_time(const std::string& scheduled_time_str) {
    if (!is_available()) return 0;
    try {
        const std::vector<LogGroup> groups = _group_logs_by_intervals(scheduled_time_str);
        if (groups.empty()) {
            _log("No unprocessed logs found for scheduled run at " + scheduled_time_str);
            // An empty slot is marked too, otherwise it would come up as a missed run at the next
            // start.
            database_.mark_scheduled_run_completed(scheduled_time_str, 0);
            return 0;
        }
        int processed = 0;
        std::int64_t rows = 0;
        for (const LogGroup& group : groups) {
            if (cancelled_) break;
            _log("Processing " + std::to_string(group.logs.size()) + " logs from interval: " +
                 tt::format_datetime(group.start) + " to " + tt::format_datetime(group.end));
            // Counts the rows handed over, including blank ones and those of groups that fail.
            rows += static_cast<std::int64_t>(group.logs.size());
            if (process_log_group(group.logs, group.start, group.end)) ++processed;
        }
        // A run cut short by quitting is not done: it stays a missed run for the next start.
        if (cancelled_) return 0;
        // Marked even when a group failed. The failed rows stay unprocessed, and because their
        // slot now counts as run, _late_log_groups offers them to a later run.
        database_.mark_scheduled_run_completed(scheduled_time_str, rows);
        if (processed > 0) {
            _log("Successfully processed " + std::to_string(processed) +
                 " interval(s) for scheduled run at " + scheduled_time_str);
        } else {
            _log("No intervals processed for scheduled run at " + scheduled_time_str);
        }
        return processed;
    } catch (const std::exception& e) {
        // An exception skips the marking, so the slot stays open and is found again as a missed
        // run.
        _log("Error processing logs for scheduled time " + scheduled_time_str + ": " + e.what());
        _log_trace(e, "process_logs_for_scheduled_time");
    }
    return 0;
}

int AIProcessor::_process_slot_once(const std::string& slot_text,
                                    const std::vector<std::string>& announce) {
    // Held through the whole run, model request included. A second thread waits here and then
    // finds the slot processed.
    std::lock_guard lock(run_mutex_);
    // Tested after the lock is taken, because a stop may have come while this thread was waiting
    // for it.
    if (cancelled_) return 0;
    // Repeated under the lock: the other thread may have just finished this slot.
    if (database_.is_scheduled_run_processed(slot_text)) return 0;
    // Marking only updates a row: without one, a slot run just after a start would stay unmarked.
    database_.get_or_create_scheduled_run(slot_text);
    // Logged only now, so a slot the other thread has already dealt with is not announced.
    for (const auto& line : announce) _log(line);
    return process_logs_for_scheduled_time(slot_text);
}

void AIProcessor::ensure_scheduled_run_exists(LocalTime scheduled_time) {
    database_.get_or_create_scheduled_run(tt::format_datetime(scheduled_time));
}

int AIProcessor::check_and_process_missed_runs() {
    if (!is_available()) return 0;
    _log(SEPARATOR);
    _log("Checking for missed scheduled AI processing runs...");
    _log(SEPARATOR);

    const LocalTime now = clock_->now();
    for (const auto& slot : scheduled_times_) {
        if (cancelled_) return 0;
        // Gives today's past slots a run row even when they hold no logs: at 10:00 these are
        // 00:00, 03:00, 06:00 and 09:00.
        if (at_slot(now, slot) < now) ensure_scheduled_run_exists(at_slot(now, slot));
    }
    for (const auto& slot : scheduled_times_) {
        // Adds what the strict comparison above leaves out, a slot that equals `now` exactly; for
        // the other slots in the window the row already exists.
        if (in_window(now, slot)) ensure_scheduled_run_exists(at_slot(now, slot));
    }
    if (cancelled_) return 0;
    // Must come before the query for missed runs, which would otherwise not see the rows created
    // here.
    const bool unprocessed_logs = _ensure_runs_for_waiting_logs(now);
    if (cancelled_) return 0;
    const auto missed =
        database_.get_unprocessed_scheduled_runs(tt::format_datetime(clock_->now()));

    if (missed.empty() && !unprocessed_logs) {
        _log("No missed scheduled runs found and no unprocessed logs");
        _log(SEPARATOR);
        return 0;
    }
    if (!missed.empty()) {
        _log("Found " + std::to_string(missed.size()) + " missed scheduled run(s)");
    }
    if (unprocessed_logs) _log("Found unprocessed logs that need to be processed");
    _log("");

    int count = 0;
    // The list is a snapshot, and the scheduler may finish one of its slots meanwhile;
    // _process_slot_once checks again and then returns 0, which is not counted.
    for (const auto& [run_text, id] : missed) {
        (void)id;
        if (cancelled_) return count;
        if (_process_slot_once(run_text,
                               {"Processing missed run scheduled for " + run_text + "..."}) > 0) {
            ++count;
        }
    }
    if (cancelled_) return count;
    // What can be left: groups that failed, timestamps that fit no slot, and rows older than the
    // look-back.
    if (!database_.get_unprocessed_logs(1).empty()) {
        _log("");
        _log("Processing remaining unprocessed logs...");
        // Uses the time read at the start of the check, so speech recorded since then is left for
        // its own slot.
        const std::string now_text = tt::format_datetime(now);
        ensure_scheduled_run_exists(tt::parse_datetime(now_text));
        _process_slot_once(now_text, {});
        ++count;
    }
    _log("");
    _log("Completed processing " + std::to_string(count) + " missed scheduled run(s)");
    _log(SEPARATOR);
    return count;
}

ScheduleInfo AIProcessor::get_schedule_info() const {
    const LocalTime now = clock_->now();
    const LocalTime next = get_next_scheduled_time();
    const double seconds = seconds_between(now, next);
    ScheduleInfo info;
    info.current_time = tt::format_datetime(now);
    info.next_run_time = tt::format_datetime(next);
    info.next_run_time_display = tt::format_display(next);
    // Both fields express the whole span and are not parts to be added: 5400 seconds give 1.5
    // hours and 90 minutes.
    info.hours_until_next = seconds / 3600.0;
    info.minutes_until_next = seconds / 60.0;
    for (const auto& [h, m] : scheduled_times_) {
        info.all_scheduled_times.push_back(tt::format_12h(h, m));
    }
    return info;
}

void AIProcessor::log_schedule_info() const {
    if (!is_available()) return;
    const ScheduleInfo info = get_schedule_info();
    _log(SEPARATOR);
    _log("AI Processing Schedule");
    _log(SEPARATOR);
    _log("Current time: " + info.current_time);
    _log("");
    _log("Scheduled run times (daily):");
    for (std::size_t i = 0; i < info.all_scheduled_times.size(); ++i) {
        _log("  " + std::to_string(i + 1) + ". " + info.all_scheduled_times[i]);
    }
    _log("");
    _log("Next scheduled run: " + info.next_run_time_display);
    // Whole units from the whole seconds, so 120 s never reads as 1 minute.
    const auto total = static_cast<long long>(std::floor(info.minutes_until_next * 60.0 + 1e-6));
    const long long hours_part = total / 3600;
    const long long minutes_part = (total % 3600) / 60;
    if (hours_part > 0) {
        _log("Time until next run: " + std::to_string(hours_part) + " hour(s) and " +
             std::to_string(minutes_part) + " minute(s)");
    } else {
        _log("Time until next run: " + std::to_string(minutes_part) + " minute(s)");
    }
    _log(SEPARATOR);
}

void AIProcessor::start_scheduler() {
    if (!is_available()) {
        _log("AI processing not available, scheduler not started");
        return;
    }
    std::lock_guard lock(lifecycle_mutex_);
    if (scheduler_running_) {
        _log("Scheduler already running");
        return;
    }
    if (scheduler_thread_.joinable()) scheduler_thread_.join();  // an earlier, stopped thread
    // Cleared before the thread exists: with the flag of an earlier stop still set,
    // _process_slot_once would return without doing anything.
    cancelled_ = false;
    // Calls the client's own reset through the pointer; client_.reset() would destroy the client.
    client_->reset();
    // Set before the thread starts, since the loop tests it first and would end at once.
    scheduler_running_ = true;
    {
        std::lock_guard state(state_mutex_);
        // Also set before the thread starts, so that it cannot overwrite the true of a thread that
        // ends quickly.
        scheduler_done_ = false;
    }
    scheduler_thread_ = std::thread([this] {
        // The destructor reports the end on whichever way the thread's function is left. It may
        // touch the members after that because the object joins the thread before it goes away.
        struct MarkDone {
            AIProcessor& self;
            ~MarkDone() {
                {
                    std::lock_guard state(self.state_mutex_);
                    self.scheduler_done_ = true;
                }
                self.done_cv_.notify_all();
            }
        } mark_done{*this};
        _scheduler_loop();
    });
    _log("AI processing scheduler started");
}

void AIProcessor::_cancel_all() {
    // Set first, so that whatever the cancel or the wake-up releases already sees the flag.
    cancelled_ = true;
    if (client_) client_->cancel();
    // The run flag changes outside this mutex. Taking it before notifying means a sleeper that has
    // tested the flag but not yet begun to wait cannot miss the wake-up.
    std::lock_guard lock(state_mutex_);
    state_cv_.notify_all();
}

void AIProcessor::stop_scheduler() {
    std::lock_guard lock(lifecycle_mutex_);
    // On a stopped scheduler nothing happens: cancelling here would fail the next run.
    if (!scheduler_running_.exchange(false)) return;
    _log("AI processing scheduler stopped");
    _cancel_all();
    // A stop from the scheduler thread itself, for example out of the sink, must not wait for its
    // own end. The thread stays joinable for the next start or the destructor.
    if (!scheduler_thread_.joinable() || scheduler_thread_.get_id() == std::this_thread::get_id())
        return;
    // Every wait of the thread takes the stop; the bound is for a call that does not.
    std::unique_lock state(state_mutex_);
    const bool ended =
        done_cv_.wait_for(state, SCHEDULER_STOP_WAIT, [this] { return scheduler_done_; });
    state.unlock();
    // Once the end is reported the thread has almost nothing left to do, so this join is short. In
    // the other case the next start_scheduler joins it and waits as long as it takes.
    if (ended) {
        scheduler_thread_.join();
    } else {
        zuxa::log("The AI processing scheduler did not end within " +
                      std::to_string(SCHEDULER_STOP_WAIT.count()) + " ms; it is left to end",
                  "WARNING");
    }
}

void AIProcessor::_sleep(microseconds duration) {
    std::unique_lock lock(state_mutex_);
    // The predicate ends the sleep early when the run flag is cleared, and it also covers a stop
    // that came before the wait began.
    clock_->wait_for(lock, state_cv_, duration, [this] { return !scheduler_running_.load(); });
}

void AIProcessor::_scheduler_loop() {
    while (scheduler_running_) {
        try {
            _scheduler_pass();
        } catch (const std::exception& e) {
            _log(std::string("Error in scheduler loop: ") + e.what());
            _log_trace(e, "scheduler loop");
            // Keeps a lasting error from repeating in a tight loop; a stop still ends this wait
            // early.
            _sleep(seconds(30));
        }
    }
}

void AIProcessor::_scheduler_pass() {
    // 1. A slot of the last five minutes that has not run yet.
    LocalTime now = clock_->now();
    // Covers a start shortly after a slot: at 09:03 the 09:00 slot is still run here. At most one
    // slot is run per pass.
    for (const auto& slot : scheduled_times_) {
        if (!in_window(now, slot)) continue;
        const std::string text = _slot_text(now, slot);
        if (database_.is_scheduled_run_processed(text)) continue;
        _process_slot_once(text, {"Current time matches scheduled time: " + text,
                                  "Starting scheduled AI processing - processing ALL unprocessed "
                                  "logs..."});
        break;
    }

    // 2. The next slot's row, ahead of time.
    const LocalTime next = get_next_scheduled_time();
    // With the row in place, a slot that comes while the program is closed is found as a missed
    // run at the next start.
    ensure_scheduled_run_exists(next);

    // 3. Sleep towards it in steps.
    double remaining = seconds_between(clock_->now(), next);
    if (remaining > 0) {
        const std::string next_text = tt::format_datetime(next);
        if (remaining < 3600) {
            _log("Next AI processing scheduled for " + next_text + " (in " +
                 std::to_string(static_cast<long long>(remaining / 60.0)) + " minutes)");
        } else {
            _log("Next AI processing scheduled for " + next_text + " (in " +
                 number_text::fixed(remaining / 3600.0, 1) + " hours)");
        }
        // The nearer the slot, the shorter the step: 2 hours away gives 60 seconds, 40 minutes 30,
        // and 4 minutes 10.
        double step = remaining < 300 ? 10 : remaining < 3600 ? 30 : 60;
        if (remaining < step) step = remaining;
        while (remaining > 0 && scheduler_running_) {
            _sleep(duration_cast<microseconds>(duration<double>(step)));
            // Read from the clock rather than counted down, so a changed clock is noticed after
            // one step.
            remaining = seconds_between(clock_->now(), next);
            // Steps only get shorter: with 310 seconds left a 30-second sleep leaves 280, and from
            // there it goes by 10. The last sleep can thus end a few seconds past the slot, still
            // within the minute tested below.
            if (remaining < 300 && step > 10) {
                step = 10;
            } else if (remaining < 3600 && step > 30) {
                step = 30;
            }
        }
    }

    // 4.
    if (!scheduler_running_) return;

    // 5. The slot of this very minute.
    now = clock_->now();
    // Only the exact minute counts here. If the thread wakes later than that, the five-minute
    // window at the top of the next pass can still pick the slot up.
    for (const auto& slot : scheduled_times_) {
        if (slot.first != tt::hour_of(now) || slot.second != tt::minute_of(now)) continue;
        const std::string text = _slot_text(now, slot);
        if (!database_.is_scheduled_run_processed(text)) {
            _process_slot_once(text, {"Starting scheduled AI processing at " + text +
                                      " - processing ALL unprocessed logs..."});
        }
        break;
    }
}

}  // namespace zuxa
