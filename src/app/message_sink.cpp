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
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(buffer_);
    }
    // Replay before delivering directly; start-up attaches before any other thread reports.
    for (const std::string& line : lines) target(line);
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

std::size_t MessageSink::buffered() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

}  // namespace zuxa
