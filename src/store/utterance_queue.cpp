/*
 * Saves utterances to the database in order and holds those it cannot take yet. save() tries the
 * database at once when nothing waits; otherwise the utterance joins the list in memory and a
 * journal file, beside the database or in the fallback folder. A thread offers the whole list in
 * batches, and after a success drops the batch, applies postponed scratch marks and shortens the
 * journals. The mutex guards the list and its flags, and is released while the thread stores a
 * batch or reports. The constructor loads journals of earlier runs before the thread starts.
 */
#include "store/utterance_queue.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "shell/file_logger.h"
#include "store/database.h"
#include "store/utterance_text.h"

namespace zuxa {
namespace fs = std::filesystem;

namespace {

fs::path journal_beside(const std::string& db_path) {
    return fs::path(db_path + ".pending");
}

// One fallback file per database, so that two working folders never share one.
fs::path journal_in(const fs::path& dir, const std::string& db_path) {
    // An empty path stands for "no fallback" throughout the queue.
    if (dir.empty()) return {};
    std::error_code ec;
    // Made absolute and normalised first, so that "a/../b.db" and "b.db" opened from one folder
    // lead to the same file.
    const std::string key = fs::absolute(db_path, ec).lexically_normal().string();
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char* HEX = "0123456789abcdef";
    std::string hex;
    // Writes sixteen digits, highest four bits first, as the shift goes 60, 56 and so on down to
    // 0.
    for (int shift = 60; shift >= 0; shift -= 4) hex += HEX[(hash >> shift) & 0xF];
    return dir / (fs::path(db_path).filename().string() + "-" + hex + ".pending");
}

}  // namespace

UtteranceQueue::UtteranceQueue(std::shared_ptr<Database> database, Report report,
                               UtteranceQueueOptions options)
    : database_(std::move(database)),
      report_(std::move(report)),
      options_(std::move(options)),
      journal_(journal_beside(database_->db_path())),
      fallback_(journal_in(options_.fallback_dir, database_->db_path())) {
    std::vector<PendingUtterance> earlier;
    for (const UtteranceJournal* journal : {&journal_, &fallback_}) {
        if (journal->path().empty()) continue;
        std::size_t skipped = 0;
        std::string error;
        auto entries = journal->load(&skipped, &error);
        // The file is marked unusable, and from then on it is neither appended to, rewritten nor
        // removed, so the entries in it survive this run.
        if (!error.empty()) {
            (journal == &journal_ ? journal_usable_ : fallback_usable_) = false;
            log("Waiting utterances of an earlier run cannot be read (" + error +
                    "); the file is left as it is",
                "WARNING");
            unreadable_.push_back(
                "Utterances kept by an earlier run cannot be read (" + error +
                "). The file is left as it is: make it readable and start Zuxa again to save "
                "them.");
            continue;
        }
        if (skipped > 0) {
            log("Skipped " + std::to_string(skipped) + " unreadable line(s) of " +
                    journal->path().string(),
                "WARNING");
        }
        earlier.insert(earlier.end(), entries.begin(), entries.end());
    }
    // Both files may hold entries (the folder changed between runs): oldest first.
    std::stable_sort(earlier.begin(), earlier.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    // std::unique compares neighbours only, so it depends on the sort to bring equal entries of
    // the two files together.
    earlier.erase(std::unique(earlier.begin(), earlier.end()), earlier.end());
    waiting_.assign(earlier.begin(), earlier.end());
    from_earlier_run_ = !waiting_.empty();
    kept_in_ = journal_.path();
    thread_ = std::thread([this] { _run(); });
}

std::vector<fs::path> UtteranceQueue::journal_paths(const std::string& db_path,
                                                    const fs::path& fallback_dir) {
    std::vector<fs::path> paths{journal_beside(db_path)};
    if (fs::path fallback = journal_in(fallback_dir, db_path); !fallback.empty())
        paths.push_back(std::move(fallback));
    return paths;
}

UtteranceQueue::~UtteranceQueue() {
    {
        std::lock_guard lock(mutex_);
        // Whatever still waits is not stored here; entries that reached a journal are loaded by
        // the next queue for this database. The join lasts until a store attempt under way
        // returns.
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<PendingUtterance> UtteranceQueue::save(
    const std::optional<std::string>& speech_text,
    const std::vector<std::string>& application_names) {
    // No value is returned when there is nothing to save: no text, or text that is empty once
    // trimmed. A returned utterance may be stored or still waiting, and serves as the key for
    // mark_scratched().
    if (!speech_text) return std::nullopt;
    PendingUtterance utterance;
    utterance.speech_text = trimmed_speech_text(*speech_text);
    if (utterance.speech_text.empty()) return std::nullopt;
    utterance.application_text = joined_application_names(application_names);
    utterance.timestamp = database_->speech_timestamp();

    std::unique_lock lock(mutex_);
    // The mutex stays held during the try, so no other save can get in between. With others
    // waiting, the new one goes behind them without a try.
    if (waiting_.empty() && !offering_) {
        // Nothing waits, so order is kept: one try that never waits for a lock.
        if (!database_->store_utterances({utterance}, std::chrono::milliseconds(0)))
            return utterance;
    }
    _keep(utterance);
    lock.unlock();
    changed_.notify_all();
    return utterance;
}

bool UtteranceQueue::mark_scratched(const PendingUtterance& utterance) {
    {
        std::lock_guard lock(mutex_);
        // A batch being offered may or may not be stored: marked after the offer either way.
        if (std::find(waiting_.begin(), waiting_.end(), utterance) != waiting_.end()) {
            // The row may not exist yet, so the mark is put off until the thread has stored the
            // utterance. True here means accepted, not yet written.
            scratch_when_stored_.push_back(utterance);
            return true;
        }
    }
    return database_->mark_speech_scratched(utterance.timestamp, utterance.speech_text);
}

// Called with the mutex held. The utterance enters the list first, so it is offered to the
// database even if neither file can take it.
void UtteranceQueue::_keep(const PendingUtterance& utterance) {
    waiting_.push_back(utterance);
    std::string error;
    kept_in_ = journal_.path();
    if (journal_usable_) {
        if (journal_.append(utterance, &error)) return;
    } else {
        error = journal_.path().string() + " is left alone (it could not be read)";
    }
    if (!fallback_.path().empty()) {
        std::string fallback_error;
        if (fallback_usable_) {
            std::error_code ec;
            // The error code is not looked at, because a folder that could not be made shows up as
            // a failed append.
            fs::create_directories(options_.fallback_dir, ec);
            kept_in_ = fallback_.path();
            if (fallback_.append(utterance, &fallback_error)) return;
        } else {
            fallback_error = fallback_.path().string() + " is left alone (it could not be read)";
        }
        error += "; " + fallback_error;
    }
    // Logged once, not for each utterance; the flag is cleared when the list has emptied, and
    // until then it also changes what the user is told.
    if (!kept_in_memory_only_) {
        log("Waiting utterances cannot be kept on disk: " + error, "ERROR");
        kept_in_memory_only_ = true;
    }
}

// Makes the files match the list, with the mutex held by the caller. One file ends up with all
// that waits; an empty list removes the file.
void UtteranceQueue::_rewrite_journals_locked() {
    const std::vector<PendingUtterance> rest(waiting_.begin(), waiting_.end());
    const bool fallback = !fallback_.path().empty() && fallback_usable_;
    std::string error;
    if (journal_usable_ && journal_.rewrite(rest, &error)) {
        // The journal beside the database now holds everything that waits, so the copies in the
        // fallback can go.
        if (fallback) fallback_.rewrite({}, &error);
        return;
    }
    if (fallback && fallback_.rewrite(rest, &error)) {
        // What is left beside the database is stored already; reading it again stores nothing
        // twice, but it should go.
        std::error_code ec;
        if (journal_usable_) fs::remove(journal_.path(), ec);
        return;
    }
    if (rest.empty() && !journal_usable_) return;  // nothing to keep, and no file of ours
    if (error.empty()) error = "no journal can be written";
    log("Waiting utterances cannot be kept on disk: " + error, "ERROR");
}

void UtteranceQueue::_run() {
    for (const std::string& line : unreadable_) _report(line);
    std::unique_lock lock(mutex_);
    bool retry_later = false;
    while (!stop_) {
        if (waiting_.empty()) {
            changed_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            continue;
        }
        if (retry_later) {
            // Only a stop ends this wait early. A newly saved utterance also notifies, but the
            // predicate ignores it, and it simply joins the next batch.
            changed_.wait_for(lock, options_.retry_interval, [this] { return stop_; });
            if (stop_) break;
        }
        // A copy, since save() may add to the list while the mutex is released for the database
        // call.
        const std::vector<PendingUtterance> batch(waiting_.begin(), waiting_.end());
        offering_ = true;
        lock.unlock();
        const std::optional<std::string> failure =
            database_->store_utterances(batch, options_.retry_busy_timeout);
        lock.lock();
        offering_ = false;
        if (failure) {
            retry_later = true;
            // One failure is told per spell of waiting; later ones stay silent until the list has
            // been emptied.
            if (!announced_) {
                announced_ = true;
                log("Utterances wait for the database: " + *failure, "WARNING");
                const std::string line =
                    "Utterances are waiting to be saved: the database cannot be written (" +
                    *failure +
                    (kept_in_memory_only_
                         ? "), and no file can hold them: they are lost if Zuxa ends before the "
                           "database accepts them."
                         : "). They are kept in " + kept_in_.string() +
                               " and saved as soon as the database accepts them.");
                // Released so that a callback which asks the queue something does not block on its
                // mutex.
                lock.unlock();
                _report(line);
                lock.lock();
            }
            continue;
        }
        retry_later = false;
        // New utterances are only added at the back, so the first ones are still the batch: with
        // three offered and one added meanwhile, three go and one stays.
        waiting_.erase(waiting_.begin(),
                       waiting_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        if (!scratch_when_stored_.empty()) {
            std::vector<PendingUtterance> scratched;
            std::vector<PendingUtterance> still_waiting;
            for (PendingUtterance& u : scratch_when_stored_) {
                // Marks for utterances that arrived during the offer must wait for a later batch,
                // as those rows are not stored yet.
                const bool waits = std::find(waiting_.begin(), waiting_.end(), u) != waiting_.end();
                (waits ? still_waiting : scratched).push_back(std::move(u));
            }
            scratch_when_stored_ = std::move(still_waiting);
            lock.unlock();
            for (const PendingUtterance& u : scratched)
                database_->mark_speech_scratched(u.timestamp, u.speech_text);
            lock.lock();
        }
        saved_since_announced_ += batch.size();
        // Comes after the store, so a crash in between leaves stored entries in a file instead of
        // losing unstored ones.
        _rewrite_journals_locked();
        if (waiting_.empty()) {
            kept_in_memory_only_ = false;
            const bool tell = announced_ || from_earlier_run_;
            // The count runs over all batches since the list was last empty: a batch of three and
            // then one of one are told as 4.
            const std::size_t saved = saved_since_announced_;
            announced_ = false;
            from_earlier_run_ = false;
            saved_since_announced_ = 0;
            // Wakes wait_until_saved(), whose condition can hold now.
            changed_.notify_all();
            if (tell) {
                lock.unlock();
                _report("Saved " + std::to_string(saved) + " waiting utterance(s) to the database");
                lock.lock();
            }
        }
    }
}

std::size_t UtteranceQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

bool UtteranceQueue::wait_until_saved(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Tested before any waiting, so an empty queue gives true at once; false means that the time
    // ran out first.
    return changed_.wait_for(lock, timeout, [this] { return waiting_.empty() && !offering_; });
}

// Must not throw: an exception that left the thread's function would end the program.
void UtteranceQueue::_report(const std::string& line) noexcept {
    try {
        if (report_) report_(line);
    } catch (const std::exception& e) {
        log_exception(e, "reporting waiting utterances");
    } catch (...) {
    }
}

}  // namespace zuxa
