#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "store/database.h"
#include "store/database_reader.h"

namespace zuxa {

// The store reads of one details window's lists, each thread over a connection of its own kept
// for the window's life. A page without search words is read at once, on the window thread
// (`here`); a search runs on the reader's own thread, so that no text typed or pasted can hold
// the window, and the newest search of each list wins: a later one drops an older one that has
// not started, interrupts one under way, and an older result is never delivered.
class ListReader {
  public:
    // The work of one search: it runs on the search thread with that thread's reader and reads
    // nothing else of the window; what it returns is then run on the window thread.
    using Search = std::function<std::function<void()>(Database::Reader&)>;

    explicit ListReader(const Database& store);
    // Abandons the search under way, drops those waiting and joins the thread.
    ~ListReader();
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // The window thread's reader.
    Database::Reader& here() { return here_; }
    // Starts `search` for `list` (only its address is used here), superseding that list's
    // earlier ones. What the search returns is run on the window thread while `list` exists.
    void search(QObject* list, Search search);
    // Supersedes the list's searches without a new one (its page was read here instead).
    void supersede(const QObject* list);

    // Searches begun on the thread so far, and answers sent to the window thread.
    std::size_t searches_started() const { return started_.load(); }
    std::size_t answers_sent() const { return sent_.load(); }

  private:
    struct Job {
        const QObject* list = nullptr;
        QPointer<QObject> receiver;
        Search search;
    };

    void _run();
    // Under mutex_.
    void _supersede_locked(const QObject* list);

    Database store_;
    Database::Reader here_;
    // Where results are posted: it lives on the window thread and dies after the join.
    std::unique_ptr<QObject> relay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    const QObject* running_ = nullptr;
    std::atomic<bool> running_superseded_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> started_{0};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;  // started with the first search
};

}  // namespace zuxa
