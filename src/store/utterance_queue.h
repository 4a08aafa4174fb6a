#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/pending_utterance.h"
#include "store/utterance_journal.h"

namespace zuxa {

class Database;

struct UtteranceQueueOptions {
    // Where waiting utterances are kept when the database's folder takes no file; empty: only
    // next to the database.
    std::filesystem::path fallback_dir;
    // How often a waiting utterance is offered to the database again.
    std::chrono::milliseconds retry_interval{2000};
    // How long one such offer waits for a lock held elsewhere; also bounds how long the
    // destructor waits.
    std::chrono::milliseconds retry_busy_timeout{250};
};

// The speech log's way in for recognised utterances. An utterance the database does not take at
// once (locked by another program, a folder that became read-only) is kept in a journal next to
// the database, or in the fallback folder, and a thread of its own offers the waiting ones
// again, oldest first, with their original times, until the database takes them; after a
// restart too. The caller never waits for the database. A journal that is there but cannot be
// read (no permission, not a regular file) is reported and left exactly as it is: never read
// again in this run, written or removed.
class UtteranceQueue {
  public:
    using Report = std::function<void(const std::string&)>;

    // Loads what an earlier run left waiting. `report` gets the two lines for the user: when
    // utterances start waiting, and when they are saved; it is called from the queue's thread.
    UtteranceQueue(std::shared_ptr<Database> database, Report report,
                   UtteranceQueueOptions options = {});
    ~UtteranceQueue();
    UtteranceQueue(const UtteranceQueue&) = delete;
    UtteranceQueue& operator=(const UtteranceQueue&) = delete;

    // Stores one utterance (text trimmed; blank text stores nothing), stamped now. Gives the
    // utterance as it is stored, nullopt when nothing is.
    std::optional<PendingUtterance> save(const std::optional<std::string>& speech_text,
                                         const std::vector<std::string>& application_names);
    // Marks a saved utterance as taken back (Database::mark_speech_scratched); one that still
    // waits is marked as soon as the database takes it. False when it is neither stored nor
    // waiting.
    bool mark_scratched(const PendingUtterance& utterance);

    // The journals a queue for `db_path` keeps its waiting utterances in: beside the database,
    // then in `fallback_dir` (none when that is empty).
    static std::vector<std::filesystem::path> journal_paths(
        const std::string& db_path, const std::filesystem::path& fallback_dir);

    std::size_t waiting() const;
    // True once nothing waits any more; false when `timeout` passed first.
    bool wait_until_saved(std::chrono::milliseconds timeout) const;

    const UtteranceJournal& journal() const { return journal_; }
    // Empty path when there is no fallback folder.
    const UtteranceJournal& fallback_journal() const { return fallback_; }

  private:
    void _keep(const PendingUtterance& utterance);
    void _run();
    void _report(const std::string& line) noexcept;
    void _rewrite_journals_locked();

    std::shared_ptr<Database> database_;
    Report report_;
    UtteranceQueueOptions options_;
    UtteranceJournal journal_;
    UtteranceJournal fallback_;
    bool journal_usable_ = true;
    bool fallback_usable_ = true;
    std::vector<std::string> unreadable_;  // reported by the thread when it starts

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<PendingUtterance> waiting_;
    std::vector<PendingUtterance> scratch_when_stored_;  // waiting ones taken back meanwhile
    bool offering_ = false;  // the thread is offering a batch to the database
    bool kept_in_memory_only_ = false;
    std::filesystem::path kept_in_;  // the journal that took the last one
    bool announced_ = false;         // the user was told that utterances wait
    bool from_earlier_run_ = false;
    std::size_t saved_since_announced_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zuxa
