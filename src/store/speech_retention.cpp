/*
 * Deletes utterances older than a set number of days, on a thread of its own and once per local
 * day. The loop asks the clock for today, works out the first day to keep, has the database delete
 * what is older and then waits for the next look. The mutex guards the run counter and the wait
 * but is released during the deletion, so runs() is not held up by the database. The stop flag
 * ends both the wait and, through the stoppable database handle, a deletion under way.
 */
#include "store/speech_retention.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "shell/file_logger.h"

namespace zuxa {

SpeechRetention::SpeechRetention(const Database& database, int keep_days,
                                 std::shared_ptr<RetentionClock> clock, Report report)
    : database_(database.stoppable([this] { return stopping_.load(); })),
      keep_days_(keep_days),
      clock_(std::move(clock)),
      report_(std::move(report)) {
    // Started in the constructor's body, once the members the loop reads are initialised.
    thread_ = std::thread([this] { _run(); });
}

SpeechRetention::~SpeechRetention() {
    {
        // Set under the mutex, so the loop cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::string SpeechRetention::first_kept_day(std::chrono::local_days today, int keep_days) {
    // The subtraction works on a day count and so crosses month ends: 2024-03-01 less 7 days gives
    // 2024-02-23.
    const std::chrono::year_month_day day{today - std::chrono::days(keep_days)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

int SpeechRetention::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

void SpeechRetention::_run() {
    try {
        std::optional<std::chrono::local_days> done;
        std::optional<std::chrono::local_days> failed;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const std::chrono::local_days today = clock_->today();
            // Any other day than the last one done, also one the clock was set back to.
            if (!done || today != *done) {
                lock.unlock();
                // A failure is told once a day; the log has each one.
                const bool deleted = _delete_for(today, failed != today);
                lock.lock();
                if (stopping_) break;
                ++runs_;
                // A failed run (a lock held elsewhere, say) is tried again at the next look.
                if (deleted) {
                    done = today;
                } else {
                    failed = today;
                }
            }
            clock_->wait_for(lock, wake_, CHECK_INTERVAL, [this] { return stopping_.load(); });
        }
    } catch (...) {
        log_exception(std::current_exception(), "deleting utterances past their keeping time");
    }
}

bool SpeechRetention::_delete_for(std::chrono::local_days today, bool tell_failure) {
    const std::string first_kept = first_kept_day(today, keep_days_);
    const SpeechDeletion deleted = database_.delete_speech_before(first_kept);
    // Tested before the failure, so a deletion given up because of the stop is not reported as a
    // failed one.
    if (stopping_) return false;
    if (!deleted.ok()) {
        const std::string line = "Utterances older than " + std::to_string(keep_days_) +
                                 " days could not be deleted (" + *deleted.failure +
                                 "); they are tried again later";
        if (report_ && tell_failure) {
            report_(line);
        } else {
            log(line, "WARNING");
        }
        return false;
    }
    std::string line = "Keeping utterances for " + std::to_string(keep_days_) + " days: deleted " +
                       std::to_string(deleted.rows) + " from before " + first_kept;
    if (deleted.unprocessed > 0)
        line += " (" + std::to_string(deleted.unprocessed) +
                " of them not yet sent to the language model)";
    if (deleted.rows > 0 && report_) {
        report_(line);
    } else {
        log(line, "INFO");
    }
    return true;
}

}  // namespace zuxa
