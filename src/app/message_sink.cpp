#include "app/message_sink.h"

namespace zuxa {

void MessageSink::operator()(const std::string& line) {
    _deliver({line, true});
}

void MessageSink::show_unlogged(const std::string& line) {
    _deliver({line, false});
}

void MessageSink::_deliver(Line line) {
    Target target;
    {
        std::lock_guard lock(mutex_);
        if (!target_) {
            buffer_.push_back(std::move(line));
            return;
        }
        target = line.logged ? target_ : show_;
    }
    target(line.text);
}

void MessageSink::attach(Target target, Target show) {
    // The replay runs without the lock (the target may take its time, or report itself), so
    // lines keep arriving meanwhile from other threads: they are buffered and replayed in turn,
    // and only a buffer found empty under the lock hands over to direct delivery.
    for (;;) {
        std::vector<Line> lines;
        {
            std::lock_guard lock(mutex_);
            if (buffer_.empty()) {
                target_ = std::move(target);
                show_ = std::move(show);
                return;
            }
            lines.swap(buffer_);
        }
        for (const Line& line : lines) (line.logged ? target : show)(line.text);
    }
}

void MessageSink::put_first(const std::vector<std::string>& lines) {
    {
        std::lock_guard lock(mutex_);
        if (!target_) {
            std::vector<Line> first;
            for (const std::string& line : lines) first.push_back({line, true});
            buffer_.insert(buffer_.begin(), first.begin(), first.end());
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
