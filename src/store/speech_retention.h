#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/database.h"
#include "store/retention_clock.h"
#include "store/speech_deletion.h"

namespace zuxa {

// Keeps the speech log to its last `keep_days` days: a thread of its own deletes the older
// utterances (with their search entries; tasks and actions stay) as soon as it starts, and again
// on each new local day. The day is looked at every CHECK_INTERVAL rather than slept towards,
// so a computer that slept through midnight, or a clock set anew, is caught up within it.
class SpeechRetention {
  public:
    using Report = std::function<void(const std::string&)>;

    static constexpr std::chrono::minutes CHECK_INTERVAL{10};

    // `report` gets the line for the user after a run that deleted rows, and after the first
    // failed run of a day; it is called from the retention thread, and is to log the line too
    // (the program's message sink does). Every other run is logged here.
    SpeechRetention(const Database& database, int keep_days, std::shared_ptr<RetentionClock> clock,
                    Report report);
    // Stops the thread; a deletion under way is given up (it deletes nothing) and joined.
    ~SpeechRetention();
    SpeechRetention(const SpeechRetention&) = delete;
    SpeechRetention& operator=(const SpeechRetention&) = delete;

    // The first day kept on `today` ("YYYY-MM-DD"): rows of earlier days go.
    static std::string first_kept_day(std::chrono::local_days today, int keep_days);
    // Runs done so far (each new day one).
    int runs() const;

  private:
    void _run();
    // False when the run failed or was stopped; a failure goes to `report_` if `tell_failure`.
    bool _delete_for(std::chrono::local_days today, bool tell_failure);

    Database database_;
    int keep_days_;
    std::shared_ptr<RetentionClock> clock_;
    Report report_;
    std::atomic<bool> stopping_{false};  // also ends the store's wait for a lock
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int runs_ = 0;
    std::thread thread_;
};

}  // namespace zuxa
