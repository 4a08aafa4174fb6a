/*
 * Runs list searches one at a time on a thread that the first search starts, and hands their
 * results to the window thread through relay_'s event queue. Both threads meet under mutex_:
 * callers queue and supersede jobs there, while the worker takes the front job, runs it unlocked,
 * and looks again under the lock before it posts the result.
 */
#include "ui/details/list_reader.h"

#include <exception>
#include <utility>

#include "shell/file_logger.h"

namespace zuxa {

ListReader::ListReader(const Database& store)
    : store_(store), here_(store), relay_(std::make_unique<QObject>()) {}

ListReader::~ListReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ListReader::search(QObject* list, Search search) {
    {
        std::lock_guard lock(mutex_);
        _supersede_locked(list);
        waiting_.push_back(Job{list, QPointer<QObject>(list), std::move(search)});
        if (!thread_.joinable()) thread_ = std::thread([this] { _run(); });
    }
    wake_.notify_all();
}

void ListReader::supersede(const QObject* list) {
    std::lock_guard lock(mutex_);
    _supersede_locked(list);
}

void ListReader::_supersede_locked(const QObject* list) {
    std::erase_if(waiting_, [list](const Job& job) { return job.list == list; });
    if (running_ == list) running_superseded_ = true;
}

void ListReader::_run() {
    // Made, used and closed on this thread.
    Database::Reader reader(store_);
    // The predicate reads both flags without mutex_, which is why they are atomic.
    reader.interrupt_when([this] { return stopping_.load() || running_superseded_.load(); });
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            running_ = job.list;
            // Reset in the same locked step that sets running_, or a flag left by the previous job
            // would end this one.
            running_superseded_ = false;
        }
        ++started_;
        // Stays empty when the search throws, so nothing is posted for it.
        std::function<void()> done;
        try {
            done = job.search(reader);
        } catch (...) {
            log_exception(std::current_exception(), "searching the details window's list");
        }
        bool superseded = false;
        {
            std::lock_guard lock(mutex_);
            running_ = nullptr;
            superseded = running_superseded_ || stopping_;
        }
        if (superseded || !done) continue;
        // An answer superseded after the check above is still posted; PagedListPane drops it by
        // its load number.
        QMetaObject::invokeMethod(
            relay_.get(),
            [receiver = std::move(job.receiver), done = std::move(done)] {
                if (receiver) done();
            },
            Qt::QueuedConnection);
        ++sent_;
    }
}

}  // namespace zuxa
