#pragma once

#include <QStringList>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zuxa {

class DictoroGUI;

// Shared between the window and every thread that reports to it. Lines from other threads wait
// in one queue that the window thread drains in slices, so a flood of lines neither blocks the
// callers nor starves the window's own events; the queue keeps the call order.
class LogPort : public std::enable_shared_from_this<LogPort> {
  public:
    explicit LogPort(DictoroGUI* window) : window_(window) {}

    void log(const std::string& message);
    // The panel only: the file log never sees the line.
    void show(const std::string& message);
    void detach();
    // Window thread: drops the lines other threads logged before now that the panel has not
    // shown yet (the file log has them).
    void discard_pending();
    // Shows lines at the panel's end and keeps the end in view.
    std::function<void(const QStringList&)> display_;

  private:
    static constexpr std::size_t SLICE_LINES = 256;
    static constexpr auto SLICE_TIME = std::chrono::milliseconds(8);

    // Called with mutex_ held.
    void _post_drain();
    void _drain();

    std::mutex mutex_;
    DictoroGUI* window_;
    std::deque<std::string> pending_;
    bool drain_posted_ = false;
};

}  // namespace zuxa
