#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zuxa {

// The usage counters of one run of the program; a stop does not reset them.
struct UsageStats {
    std::int64_t characters_typed = 0;
    std::int64_t words_typed = 0;
    // Start of the current listening period; empty while not listening.
    std::optional<std::chrono::system_clock::time_point> session_start;
    // Sum of the completed listening periods.
    std::chrono::system_clock::duration total_time{};
    std::int64_t api_calls = 0;
};

// "H:MM:SS" of the whole seconds, preceded by "N day, " or "N days, " from one day on.
std::string format_duration(std::chrono::system_clock::duration duration);

// The seven-line usage block that the main window shows and reads (lines 4 and 5).
std::string format_usage_block(const UsageStats& stats);

}  // namespace zuxa
