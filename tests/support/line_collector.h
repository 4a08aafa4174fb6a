#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zuxa::test {

// Collects the lines given to a sink (a message sink, a report callback, an event log), from any
// thread, in the order they came.
class LineCollector {
  public:
    void operator()(const std::string& line) { add(line); }
    void add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    // Waits (with a deadline) until a line equal to `line` has arrived.
    bool wait_for(const std::string& line, std::chrono::milliseconds deadline) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (const auto& l : lines_) {
                if (l == line) return true;
            }
            return false;
        });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    bool contains(const std::string& line) const { return index_of(line) >= 0; }
    // The index of the first line equal to `line`, or -1.
    int index_of(const std::string& line) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i] == line) return static_cast<int>(i);
        }
        return -1;
    }
    int count_starting(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool any_starts_with(const std::string& prefix) const { return count_starting(prefix) > 0; }
    // Every line followed by a line break, for failure messages.
    std::string joined() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace zuxa::test
