/*
 * Turns the usage counters and a time span into display text; format_usage_block uses
 * format_duration for its total.
 */
#include "speech/usage_stats.h"

#include <cstdio>

namespace zuxa {

std::string format_duration(std::chrono::system_clock::duration duration) {
    // The fraction is dropped, not rounded; a negative span (clock set back) reads as zero.
    std::int64_t total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (total < 0) total = 0;
    // For 90061 seconds, days is 1 and rest 3661, which gives "1 day, 1:01:01".
    const std::int64_t days = total / 86400;
    const std::int64_t rest = total % 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 ? " day, " : " days, ") + clock;
}

std::string format_usage_block(const UsageStats& stats) {
    return "\n--- Usage Statistics ---\nCharacters typed: " +
           std::to_string(stats.characters_typed) +
           "\nWords typed: " + std::to_string(stats.words_typed) +
           "\nAPI calls: " + std::to_string(stats.api_calls) +
           "\nTotal time: " + format_duration(stats.total_time) + "\n----------------------";
}

}  // namespace zuxa
