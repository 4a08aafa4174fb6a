/*
 * Carries log lines from the calling thread to display_ on the window thread. A line from the
 * window thread is shown at once, behind those still waiting; a line from another thread joins
 * pending_ and, if needed, posts a _drain. The mutex guards window_, pending_ and drain_posted_.
 * After detach, nothing more is taken for display.
 */
#include "ui/main/log_port.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <iterator>
#include <vector>

#include "shell/file_logger.h"
#include "ui/main/dictoro_gui.h"

namespace zuxa {

void LogPort::log(const std::string& message) {
    // The file-log line first, on the calling thread.
    zuxa::log(message, "INFO");
    show(message);
}

void LogPort::show(const std::string& message) {
    std::unique_lock lock(mutex_);
    if (!window_) return;
    if (QThread::currentThread() == window_->thread()) {
        // Lines of other threads still waiting were logged first: they go first.
        QStringList lines;
        for (const std::string& earlier : pending_) lines << QString::fromStdString(earlier);
        pending_.clear();
        lines << QString::fromStdString(message);
        // Unlocked first, because the mutex is not recursive and a display_ that logs would
        // deadlock.
        lock.unlock();
        display_(lines);
        return;
    }
    pending_.push_back(message);
    // One posted drain serves all lines added until it finds the queue empty.
    if (drain_posted_) return;
    drain_posted_ = true;
    _post_drain();
}

void LogPort::detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    pending_.clear();
}

void LogPort::discard_pending() {
    std::lock_guard lock(mutex_);
    // drain_posted_ is left alone: a drain already posted finds the queue empty and clears it.
    pending_.clear();
}

void LogPort::_post_drain() {
    QMetaObject::invokeMethod(
        window_, [port = shared_from_this()] { port->_drain(); }, Qt::QueuedConnection);
}

void LogPort::_drain() {
    const auto deadline = std::chrono::steady_clock::now() + SLICE_TIME;
    std::vector<std::string> batch;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (!window_) return;
            if (pending_.empty()) {
                drain_posted_ = false;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                // drain_posted_ stays true, so other threads do not post a second drain.
                _post_drain();  // let the window's other events run first
                return;
            }
            // With time enough, 600 waiting lines go out as 256, 256 and 88.
            const std::size_t n = std::min(SLICE_LINES, pending_.size());
            batch.assign(std::make_move_iterator(pending_.begin()),
                         std::make_move_iterator(pending_.begin() + static_cast<long>(n)));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        }
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(batch.size()));
        for (const std::string& line : batch) lines << QString::fromStdString(line);
        display_(lines);
    }
}

}  // namespace zuxa
