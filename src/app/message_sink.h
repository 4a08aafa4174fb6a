#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zuxa {

// The session's callback. Until the main window exists it keeps the lines in order; `attach`
// replays them into the window and from then on every line goes straight there, on the caller's
// thread.
class MessageSink {
  public:
    using Target = std::function<void(const std::string&)>;

    void operator()(const std::string& line);
    // A line for the window only, kept out of the file log (what was said off the record).
    void show_unlogged(const std::string& line);
    // Replays the buffered lines in arrival order, those that arrive during the replay
    // included, then delivers directly: lines to `target`, window-only lines to `show`.
    // Called once.
    void attach(Target target, Target show);
    // Lines that belong before everything buffered so far (they were known to come first when
    // the others arrived); after the attach they are delivered at once.
    void put_first(const std::vector<std::string>& lines);
    std::size_t buffered() const;

  private:
    struct Line {
        std::string text;
        bool logged;
    };
    void _deliver(Line line);

    mutable std::mutex mutex_;
    Target target_, show_;
    std::vector<Line> buffer_;
};

}  // namespace zuxa
