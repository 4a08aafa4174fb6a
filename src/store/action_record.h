#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuxa {

// One action item as the action reads return it, with the read-side defaults applied.
struct ActionRecord {
    std::int64_t id = 0;
    std::optional<std::int64_t> speech_log_id;
    std::string title;
    std::string status = "todo";
    std::string due;  // column due_date; "" when null or empty
    bool completed = false;
    std::string created_at;  // UTC, as stamped by the engine

    bool operator==(const ActionRecord&) const = default;
};

}  // namespace zuxa
