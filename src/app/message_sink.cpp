#include "app/message_sink.h"

namespace zuxa {

void MessageSink::operator()(const std::string& line) {
    Target target;
    {
        std::lock_guard lock(mutex_);
        if (!target_) {
            buffer_.push_back(line);
            return;
        }
        target = target_;
    }
    target(line);
}

void MessageSink::attach(Target target) {
    // The replay runs without the lock (the target may take its time, or report itself), so
    // lines keep arriving meanwhile from other threads: they are buffered and replayed in turn,
    // and only a buffer found empty under the lock hands over to direct delivery.
    for (;;) {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            if (buffer_.empty()) {
                target_ = std::move(target);
                return;
            }
            lines.swap(buffer_);
        }
        for (const std::string& line : lines) target(line);
    }
}

void MessageSink::put_first(const std::vector<std::string>& lines) {
    {
        std::lock_guard lock(mutex_);
        if (!target_) {
            buffer_.insert(buffer_.begin(), lines.begin(), lines.end());
            return;
        }
    }
    for (const std::string& line : lines) (*this)(line);
}

std::size_t MessageSink::buffered() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

}  // namespace zuxa
